// The byte classes of the input, the same for words and numbers: six
// whitespace bytes, ten digits, and every other byte value a word character.
#pragma once

// Tab, line feed, vertical tab, form feed, carriage return and space.
inline bool is_whitespace(int byte) {
  return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

inline bool is_decimal_digit(int byte) {
  return byte >= '0' && byte <= '9';
}
