#include "number_writer/chunk_cuts.h"

std::size_t first_cut(const unsigned char* bytes, std::size_t size, std::size_t from, int before) {
  // A cut at 0 would lie behind the byte in front, which is not here to test.
  for (std::size_t cut = from > 0 ? from : 1; cut <= size; ++cut) {
    const int blank = bytes[cut - 1];
    const int in_front = cut >= 2 ? bytes[cut - 2] : before;
    if (is_cut_blank(blank) && in_front != '\r') return cut;
  }
  return no_cut;
}
