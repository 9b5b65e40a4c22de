// Where a file may be cut into chunks that convert on their own: just after a
// space, tab or line feed that does not follow a carriage return. No word
// spans such a place, and the carriage-return rule never joins the bytes on
// its two sides, so each side reads as it reads in the whole.
#pragma once

#include <cstddef>

constexpr std::size_t no_cut = static_cast<std::size_t>(-1);
// Stands for the byte in front of the first one when there is none.
constexpr int no_byte = -1;

inline bool is_cut_blank(int byte) {
  return byte == ' ' || byte == '\t' || byte == '\n';
}

// The first place from `from` to `size` at which `bytes` may be cut, that is
// the place just behind such a blank; `before` is the byte in front of
// bytes[0], or no_byte. no_cut when there is no such place.
std::size_t first_cut(const unsigned char* bytes, std::size_t size, std::size_t from, int before);
