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
  std::uint64_t plus;
  std::uint64_t minus;
};

inline int lowest_bit(std::uint64_t bits) {
  return __builtin_ctzll(bits);
}

inline int highest_bit(std::uint64_t bits) {
  return 63 - __builtin_clzll(bits);
}

// The magnitude of 1 to 10 digits from `first` on, with no branch on their
// count: numbers of every length come mixed, in no order a branch could
// guess. The two bytes behind the eighth are read whatever the count.
inline std::uint64_t digits_magnitude(const unsigned char* first, int digits) {
  const int head = digits < 8 ? digits : 8;
  const int tail = digits - head;
  const std::uint64_t ninth = static_cast<unsigned char>(first[8] - '0');
  const std::uint64_t tenth = static_cast<unsigned char>(first[9] - '0');
  std::uint64_t rest = tail == 2 ? ninth * 10 + tenth : ninth;
  rest = tail == 0 ? 0 : rest;
  return digits_value(load_eight(first), head) * power_of_ten[tail] + rest;
}

// The digits of a word that has more than ten, from `first` on, without
// their leading zeros (`zeros` has a bit for each 0 from `first` on); false
// when more than ten remain.
inline bool drop_leading_zeros(const unsigned char*& first, int& digits, std::uint64_t zeros) {
  int leading = lowest_bit(~zeros);
  // The last digit stays even when it is a zero.
  if (leading >= digits) leading = digits - 1;
  first += leading;
  digits -= leading;
  return digits <= most_plain_digits;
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
    const std::uint64_t digit = masks.digit & inside;
    // A carriage return before a blank ends a word as the blank does. One
    // in the last byte has an unknown byte behind it: it stays in its word,
    // which is then taken again from the next window.
    const std::uint64_t separator = blank | (masks.carriage_return & (blank >> 1));
    const std::uint64_t in_word = inside & ~separator;
    const std::uint64_t starts = in_word & ((separator << 1) | 1);
    std::uint64_t ends = separator & (in_word << 1);
    // A sign counts only as a word's first byte with a digit behind it.
    const std::uint64_t good_sign = (masks.plus | masks.minus) & starts & (digit >> 1);
    const std::uint64_t unusual = in_word & ~digit & ~good_sign;
    const int first_unusual = unusual == 0 ? 64 : lowest_bit(unusual);
    // Each word before the first unusual byte is a sign and one run of
    // digits, so the k-th run of digits belongs to the k-th word end.
    std::uint64_t first_digits = digit & ~(digit << 1);
    const std::uint64_t negative_words = (masks.minus & good_sign) << 1;
    // The words that run on past the window's last word end.
    const std::uint64_t unended =
        ends == 0 ? starts : starts & ~((std::uint64_t{2} << highest_bit(ends)) - 1);
    while (ends != 0) {
      const int stop = lowest_bit(ends);
      if (stop > first_unusual) {
        // The word that holds the unusual byte.
        const std::uint64_t before = ~std::uint64_t{0} >> (63 - first_unusual);
        return at + static_cast<std::size_t>(highest_bit(starts & before));
      }
      const int first = lowest_bit(first_digits);
      int digits = stop - first;
      const bool negative = (negative_words >> first & 1) != 0;
      const unsigned char* digits_at = window + first;
      if (digits <= 8) {
        // Eight digits are far from any limit. The sign by arithmetic, as
        // g++ would branch on it here, and signs come in no order a branch
        // could guess.
        const auto magnitude =
            static_cast<std::uint32_t>(digits_value(load_eight(digits_at), digits));
        const std::uint32_t minus = negative ? 1 : 0;
        elements.add(static_cast<std::int32_t>((magnitude ^ (0u - minus)) + minus));
      } else {
        if (digits > most_plain_digits &&
            !drop_leading_zeros(digits_at, digits, masks.zero >> first)) {
          return at + static_cast<std::size_t>(first - (good_sign << 1 >> first & 1));
        }
        elements.add(signed_value(negative, digits_magnitude(digits_at, digits)));
      }
      first_digits &= first_digits - 1;
      ends &= ends - 1;
    }
    if (unended == 0) {
      at += window_size;
      continue;
    }
    // A word runs on past the window: taken again from its start, unless
    // the block ends within the window or no plain word is that long.
    const int start = lowest_bit(unended);
    if (left <= window_size || start == 0) return at + static_cast<std::size_t>(start);
    at += static_cast<std::size_t>(start);
  }
  return end;
}

}  // namespace
