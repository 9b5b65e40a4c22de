// The value of a run of up to ten decimal digits, taken eight bytes at a
// time with no loop over the digits. Shared by every plain-word kernel;
// its functions have internal linkage, so that each kernel's file gets a
// copy of its own, compiled for that file's instruction set, and no copy
// made with wider instructions can stand in for another.
#pragma once

#include <cstdint>
#include <cstring>

#include "streams/element_output.h"

namespace {

constexpr int most_plain_digits = 10;

inline bool is_plain_blank(unsigned char byte) {
  return byte == ' ' || byte == '\n' || byte == '\t';
}

// Eight bytes with the first at the lowest end, on any host.
inline std::uint64_t load_eight(const unsigned char* at) {
  std::uint64_t bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return host_is_little_endian ? bytes : __builtin_bswap64(bytes);
}

constexpr std::uint64_t each_byte(std::uint64_t byte) {
  return byte * 0x0101010101010101u;
}

// How many of the eight bytes, from the first on, are decimal digits. A
// byte is a digit when its high nibble is 3 and adding 6 keeps it so; a
// carry out of a byte of 0xFA or above can only spoil the bytes after it,
// which no longer count.
inline int leading_digits(std::uint64_t bytes) {
  std::uint64_t high = (bytes & each_byte(0xF0)) ^ each_byte(0x30);
  std::uint64_t raised = ((bytes + each_byte(0x06)) & each_byte(0xF0)) ^ each_byte(0x30);
  std::uint64_t not_digit = high | raised;
  return not_digit == 0 ? 8 : __builtin_ctzll(not_digit) / 8;
}

// The value of the first `count` (1 to 8) digits: they are moved to the
// top, which leaves zero digits in front, and combined pairwise.
inline std::uint64_t digits_value(std::uint64_t bytes, int count) {
  std::uint64_t digits = (bytes & each_byte(0x0F)) << (8 * (8 - count));
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFu;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFu;
  return (digits * 10000 + (digits >> 32)) & 0xFFFFFFFFu;
}

constexpr std::uint64_t power_of_ten[] = {1, 10, 100};

// The value of `count` (1 to 10) digits, eight bytes at a time.
inline std::uint64_t eight_at_a_time(const unsigned char* digits, int count) {
  if (count <= 8) return digits_value(load_eight(digits), count);
  return digits_value(load_eight(digits), 8) * power_of_ten[count - 8] +
         digits_value(load_eight(digits + 8), count - 8);
}

}  // namespace
