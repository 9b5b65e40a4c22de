// The portable kernel: a word at a time, its digits eight bytes at a time.
#include "fast_path/plain_digits.h"
#include "fast_path/plain_kernels.h"
#include "streams/byte_classes.h"
#include "streams/decimal_value.h"

namespace {

// A blank ends a word, and so does a carriage return right before a blank:
// the return is dropped and the blank read as it is. The byte at `end`
// itself is never taken.
inline bool ends_word_at(const unsigned char* at, const unsigned char* end) {
  return is_plain_blank(at[0]) || (at[0] == '\r' && at + 1 < end && is_plain_blank(at[1]));
}

// How many digits from `digits` on, up to 16, and their value when they
// are at most ten.
struct digit_run {
  int count;
  std::uint64_t magnitude;
};

inline digit_run digits_from(const unsigned char* digits) {
  const std::uint64_t first = load_eight(digits);
  const int count = leading_digits(first);
  if (count < 8) return {count, count == 0 ? 0 : digits_value(first, count)};
  const int long_count = 8 + leading_digits(load_eight(digits + 8));
  if (long_count > most_plain_digits) return {long_count, 0};
  return {long_count, eight_at_a_time(digits, long_count)};
}

template <std::size_t width>
std::size_t convert(const unsigned char* block, std::size_t next, std::size_t end_at,
                    output_stream& output) {
  element_writer<width> elements(output);
  const unsigned char* at = block + next;
  const unsigned char* const end = block + end_at;
  while (at < end) {
    if (ends_word_at(at, end)) {
      at += at[0] == '\r' ? 2 : 1;
      continue;
    }
    const unsigned char* const word = at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    // The block has room behind its end for these loads; bytes read past
    // the end are never taken, as a word reaching it is left to read_word.
    digit_run run = digits_from(at);
    if (run.count > most_plain_digits && *at == '0') {
      // Leading zeros add nothing; the last digit stays even when it is one.
      while (at[0] == '0' && at + 1 < end && is_decimal_digit(at[1])) ++at;
      run = digits_from(at);
    }
    at += run.count;
    if (run.count == 0 || run.count > most_plain_digits || at >= end || !ends_word_at(at, end)) {
      return static_cast<std::size_t>(word - block);
    }
    // A full buffer is the caller's to write out.
    if (!elements.has_room_for(1)) return static_cast<std::size_t>(word - block);
    // Ten digits fit 64 bits with room to spare: clamping once afterwards
    // gives what clamping at every digit gives.
    elements.put(signed_value(negative, run.magnitude));
    at += at[0] == '\r' ? 2 : 1;
  }
  return end_at;
}

}  // namespace

const plain_kernel portable_kernel = {"portable", {convert<0>, convert<1>, convert<2>, convert<4>}};
