#include "number_writer/plain_words.h"

#include <cstring>

#include "number_writer/decimal_value.h"

namespace {

constexpr int most_plain_digits = 10;

inline bool is_plain_blank(unsigned char byte) {
  return byte == ' ' || byte == '\n' || byte == '\t';
}

// Eight bytes with the first at the lowest end, on any host.
inline std::uint64_t load_eight(const unsigned char* at) {
  std::uint64_t bytes;
  std::memcpy(&bytes, at, sizeof bytes);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  bytes = __builtin_bswap64(bytes);
#endif
  return bytes;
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

// Elements go straight into the output's buffer through a local count: a
// store of a byte may alias anything, so a count kept in the stream itself
// would be reloaded after every element.
template <std::size_t width>
struct element_writer {
  output_stream& output;
  std::size_t used;

  void add(std::int32_t value) {
    if (used >= output_capacity) {
      output.used = used;
      write_buffered(output);
      used = output.used;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    unsigned char* at = output.buffer + used;
    at[0] = static_cast<unsigned char>(bits);
    at[1] = static_cast<unsigned char>(bits >> 8);
    at[2] = static_cast<unsigned char>(bits >> 16);
    at[3] = static_cast<unsigned char>(bits >> 24);
    used += width;
  }
};

// Converts plain words from `input.next` on and gives where it stopped.
template <std::size_t width>
std::size_t convert_from(const text_stream& input, element_writer<width>& elements) {
  const unsigned char* at = input.block + input.next;
  const unsigned char* const end = input.block + input.end;
  while (at < end) {
    const unsigned char byte = *at;
    if (is_plain_blank(byte)) {
      ++at;
      continue;
    }
    const unsigned char* const word = at;
    const bool negative = byte == '-';
    if (byte == '-' || byte == '+') ++at;
    // The block has room behind its end for these loads; bytes read past
    // the end are never taken, as a word reaching it is left to read_word.
    const std::uint64_t first = load_eight(at);
    int count = leading_digits(first);
    std::uint64_t magnitude = count == 0 ? 0 : digits_value(first, count);
    if (count == 8) {
      const std::uint64_t second = load_eight(at + 8);
      const int more = leading_digits(second);
      if (more > most_plain_digits - 8) count = most_plain_digits + 1;
      if (more > 0 && more <= most_plain_digits - 8) {
        magnitude = magnitude * power_of_ten[more] + digits_value(second, more);
      }
      count += more;
    }
    at += count;
    if (count == 0 || count > most_plain_digits || at >= end || !is_plain_blank(*at)) {
      return static_cast<std::size_t>(word - input.block);
    }
    // Ten digits fit 64 bits with room to spare: clamping once afterwards
    // gives what clamping at every digit gives. Signs come in no order a
    // branch could guess, so the sign is applied by arithmetic.
    const std::uint64_t minus = negative ? 1 : 0;
    const std::uint64_t limit = largest_magnitude + minus;
    if (magnitude > limit) magnitude = limit;
    const auto bits = static_cast<std::uint32_t>((magnitude ^ (0 - minus)) + minus);
    elements.add(static_cast<std::int32_t>(bits));
    ++at;
  }
  return input.end;
}

template <std::size_t width>
void convert_at_width(text_stream& input, output_stream& output) {
  element_writer<width> elements{output, output.used};
  input.next = convert_from(input, elements);
  output.used = elements.used;
}

}  // namespace

void convert_plain_words(text_stream& input, std::int8_t element_width, output_stream& output) {
  switch (element_width) {
    case 1:
      return convert_at_width<1>(input, output);
    case 2:
      return convert_at_width<2>(input, output);
    case 4:
      return convert_at_width<4>(input, output);
    default:
      // Other widths write nothing, as elements of no bytes do.
      return convert_at_width<0>(input, output);
  }
}
