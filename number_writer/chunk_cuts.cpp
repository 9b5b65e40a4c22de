/*
 * Scans byte by byte for the next place to cut.
 */
#include "number_writer/chunk_cuts.h"

std::size_t first_cut(const unsigned char* bytes, std::size_t size, std::size_t from) {
  // A cut at 0 would test bytes[-1], so the scan starts at 1.
  for (std::size_t cut = from > 0 ? from : 1; cut <= size; ++cut) {
    if (is_cut_blank(bytes[cut - 1])) return cut;
  }
  return no_cut;
}
