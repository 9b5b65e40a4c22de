// Where a file may be cut into chunks that convert on their own: just after
// a space, tab or line feed. No word spans such a place, and no carriage
// return is dropped there: the byte in front of the cut is delivered as it
// is, whether a carriage return came before it or not, so both sides read
// as they read in the whole.
#pragma once

#include <cstddef>

constexpr std::size_t no_cut = static_cast<std::size_t>(-1);

inline bool is_cut_blank(int byte) {
  return byte == ' ' || byte == '\t' || byte == '\n';
}

// The first place from `from` (at least 1) to `size` at which `bytes` may be
// cut, that is the place just behind such a blank; no_cut when there is none.
std::size_t first_cut(const unsigned char* bytes, std::size_t size, std::size_t from);
