// Plain words found from byte masks: a window of 64 bytes is classified at
// once into a bit a byte for each class, words begin and end where the
// masks say, and each word's digits are taken eight bytes at a time. The
// kernel that includes this supplies the classification in the instruction
// set of its own file; like plain_digits.h, everything here has internal
// linkage so that each kernel keeps its own copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "number_writer/decimal_value.h"
#include "number_writer/element_output.h"
#include "number_writer/plain_digits.h"

namespace {

constexpr std::size_t window_size = 64;

// Bit i stands for byte i of the window.
struct byte_masks {
  std::uint64_t digit;
  std::uint64_t zero;   // the digit 0
  std::uint64_t blank;  // space, tab, line feed
  std::uint64_t carriage_return;
  std::uint64_t sign;  // plus or minus
};

inline int lowest_bit(std::uint64_t bits) {
  return __builtin_ctzll(bits);
}

// The value of `digits` digits (1 to 10) from `first` on.
inline std::int32_t word_value(bool negative, const unsigned char* first, int digits) {
  const std::uint64_t magnitude =
      digits <= 8 ? digits_value(load_eight(first), digits) : eight_at_a_time(first, digits);
  return signed_value(negative, magnitude);
}

// Converts the plain words of block[next, end) a window at a time, with
// `classify` giving the masks of the 64 bytes at a place, and gives where
// it stopped.
template <std::size_t width, byte_masks (*classify)(const unsigned char*)>
std::size_t scan_plain_words(const unsigned char* block, std::size_t next, std::size_t end,
                             output_stream& output) {
  element_writer<width> elements(output);
  std::size_t at = next;
  while (at < end) {
    const unsigned char* const window = block + at;
    const std::size_t left = end - at;
    // Bytes behind the block's end are neither blanks nor digits, so that
    // a word reaching the end is never taken as ended.
    const std::uint64_t inside =
        left >= window_size ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    const byte_masks masks = classify(window);
    const std::uint64_t blank = masks.blank & inside;
    // A carriage return before a blank ends a word as the blank does. One
    // in the last byte has an unknown byte behind it: it stays in its word,
    // which is then taken again from the next window.
    const std::uint64_t separator = blank | (masks.carriage_return & (blank >> 1));
    const std::uint64_t in_word = inside & ~separator;
    std::uint64_t starts = in_word & ((separator << 1) | 1);
    std::uint64_t ends = separator & (in_word << 1);
    // A sign counts only as a word's first byte with a digit behind it.
    const std::uint64_t good_sign = masks.sign & starts & (masks.digit >> 1);
    const std::uint64_t unusual = in_word & ~masks.digit & ~good_sign;
    const int first_unusual = unusual == 0 ? 64 : lowest_bit(unusual);
    // Each start pairs with the end after it, in order.
    while (starts != 0 && ends != 0) {
      const int start = lowest_bit(starts);
      const int stop = lowest_bit(ends);
      const int first_digit = start + static_cast<int>(good_sign >> start & 1);
      // Leading zeros add nothing; the last digit stays even when it is one.
      const int digits = stop - first_digit;
      int zeros = lowest_bit(~(masks.zero >> first_digit));
      if (zeros >= digits) zeros = digits - 1;
      if (stop > first_unusual || digits - zeros > most_plain_digits) return at + start;
      elements.add(word_value(window[start] == '-', window + first_digit + zeros, digits - zeros));
      starts &= starts - 1;
      ends &= ends - 1;
    }
    if (starts == 0) {
      at += window_size;
      continue;
    }
    // A word runs on past the window: taken again from its start, unless
    // the block ends within the window or no plain word is that long.
    const int start = lowest_bit(starts);
    if (left <= window_size || start == 0) return at + static_cast<std::size_t>(start);
    at += static_cast<std::size_t>(start);
  }
  return end;
}

}  // namespace
