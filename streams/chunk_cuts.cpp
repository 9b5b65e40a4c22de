#include "streams/chunk_cuts.h"

#include <cstring>

std::size_t first_cut(const unsigned char* bytes, std::size_t size, std::size_t from) {
  // The blank in front of a cut decides it. A chunk that runs on looks
  // through every block it reads for one: a search for each blank, nearer
  // each time, takes a fraction of a byte loop's time there.
  const std::size_t first_blank = (from > 0 ? from : 1) - 1;
  if (first_blank >= size) return no_cut;
  std::size_t blank = size;
  static const unsigned char blanks[] = {' ', '\t', '\n'};
  for (const unsigned char kind : blanks) {
    const void* found = std::memchr(bytes + first_blank, kind, blank - first_blank);
    if (found != nullptr)
      blank = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
  }
  return blank == size ? no_cut : blank + 1;
}
