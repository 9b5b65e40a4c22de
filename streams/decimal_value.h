// The number a text spells: blanks, one optional sign, decimal digits up to
// the first byte that is not one; clamped to the 32-bit signed range, never
// wrapped. A text without digits is 0.
#pragma once

#include <cstdint>

#include "streams/byte_classes.h"

constexpr std::uint32_t largest_magnitude = 2147483647u;

// The largest magnitude a number of this sign can have: the most negative
// value is one further from zero than the most positive.
inline std::uint32_t magnitude_limit(bool negative) {
  return largest_magnitude + (negative ? 1u : 0u);
}

// Reads a number a byte at a time, so that a word of any length, read in
// pieces, gets the value of its whole text.
struct decimal_reader {
  enum stage : unsigned char { before_sign, in_digits, ended };
  stage now = before_sign;
  bool negative = false;
  std::uint32_t magnitude = 0;
};

// One more digit, with the magnitude held at `limit` once it gets there.
inline std::uint32_t add_digit(std::uint32_t magnitude, unsigned digit, std::uint32_t limit) {
  std::uint64_t grown = std::uint64_t{magnitude} * 10u + digit;
  return grown > limit ? limit : static_cast<std::uint32_t>(grown);
}

// Takes the next byte of the text; inline, as read_word feeds every byte of
// every word that is not plain.
inline void feed_decimal(decimal_reader& reader, unsigned char byte) {
  switch (reader.now) {
    case decimal_reader::before_sign:
      if (is_whitespace(byte)) return;
      reader.now = decimal_reader::in_digits;
      if (byte == '-') {
        reader.negative = true;
        return;
      }
      if (byte == '+') return;
      [[fallthrough]];
    case decimal_reader::in_digits:
      if (!is_decimal_digit(byte)) {
        reader.now = decimal_reader::ended;
        return;
      }
      reader.magnitude = add_digit(reader.magnitude, byte - '0', magnitude_limit(reader.negative));
      return;
    case decimal_reader::ended:
      return;
  }
}

// The signed value of a magnitude, held at the limit of its sign. The
// magnitude 2^31, which has no positive 32-bit twin, comes out as the most
// negative value. With no branch, and always inlined into the kernels
// built with options of their own (docs/kernels.md).
[[gnu::always_inline]] inline std::int32_t signed_value(bool negative, std::uint64_t magnitude) {
  const std::uint64_t limit = largest_magnitude + std::uint64_t{negative};
  const auto held = static_cast<std::uint32_t>(magnitude < limit ? magnitude : limit);
  return static_cast<std::int32_t>(negative ? 0u - held : held);
}

std::int32_t decimal_result(const decimal_reader& reader);

std::int32_t decimal_value(const char* text);
