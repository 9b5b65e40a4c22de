// The NEON kernel of 64-bit ARM: the byte masks of a window made from its
// 64 bytes loaded four ways interleaved, and the window's words converted
// four or two to a register, each loaded from where it ends. NEON is part of
// every 64-bit ARM processor, so it needs no check at run time. The masks
// are read as little-endian 64-bit numbers: the build takes this kernel only
// on little-endian processors.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_path/plain_kernels.h"
#include "fast_path/plain_scan.h"

namespace {

// A window loaded so that lane i of part k holds byte 4 i + k: then the
// lanes of four compares fold into a 64-bit mask in the bytes' order with
// four inserts and one narrowing shift, where a window loaded straight
// would need each lane weighted and the parts summed pairwise three times.
using window_lanes = uint8x16x4_t;

inline window_lanes load_window(const unsigned char* window) {
  return vld4q_u8(window);
}

// Bit 4 i + k of the mask is lane i of part k, each lane all ones or none.
inline std::uint64_t mask_of(const window_lanes& lanes) {
  // The top four bits of each lane: parts 3, 2, 1 and 0 from the top down.
  const uint8x16_t one_and_zero = vsriq_n_u8(lanes.val[1], lanes.val[0], 1);
  const uint8x16_t three_and_two = vsriq_n_u8(lanes.val[3], lanes.val[2], 1);
  const uint8x16_t four = vsriq_n_u8(three_and_two, one_and_zero, 2);
  // The same four bits in the bottom half too, so that the narrowing shift
  // takes those of an even lane from its top and of an odd lane from its
  // bottom.
  const uint8x16_t both_halves = vsriq_n_u8(four, four, 4);
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both_halves), 4)), 0);
}

template <typename Test>
[[gnu::always_inline]] inline std::uint64_t mask_where(const window_lanes& bytes, Test test) {
  // Written out part by part: a loop over the parts keeps them in memory.
  return mask_of(
      {{test(bytes.val[0]), test(bytes.val[1]), test(bytes.val[2]), test(bytes.val[3])}});
}

inline uint8x16_t each(unsigned char byte) {
  return vdupq_n_u8(byte);
}

// The masks of a window but those of 0s, carriage returns and plus signs.
[[gnu::always_inline]] inline byte_masks classify_common(const window_lanes& bytes) {
  byte_masks masks{0, 0, 0, 0, 0, 0};
  masks.digit = mask_where(
      bytes, [](uint8x16_t lanes) { return vcltq_u8(vsubq_u8(lanes, each('0')), each(10)); });
  // The blank whose low four bits a byte has, if any: a byte is a blank
  // when it is that one.
  masks.blank = mask_where(bytes, [](uint8x16_t lanes) {
    const uint8x16_t blank_by_low_bits = {' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, 0, 0, 0};
    return vceqq_u8(vqtbl1q_u8(blank_by_low_bits, vandq_u8(lanes, each(15))), lanes);
  });
  masks.minus = mask_where(bytes, [](uint8x16_t lanes) { return vceqq_u8(lanes, each('-')); });
  return masks;
}

[[gnu::always_inline]] inline std::uint64_t zeros_of(const window_lanes& bytes) {
  return mask_where(bytes, [](uint8x16_t lanes) { return vceqq_u8(lanes, each('0')); });
}

[[gnu::always_inline]] inline byte_masks classify(const unsigned char* window) {
  const window_lanes bytes = load_window(window);
  byte_masks masks = classify_common(bytes);
  masks.zero = zeros_of(bytes);
  masks.carriage_return =
      mask_where(bytes, [](uint8x16_t lanes) { return vceqq_u8(lanes, each('\r')); });
  masks.plus = mask_where(bytes, [](uint8x16_t lanes) { return vceqq_u8(lanes, each('+')); });
  return masks;
}

// The masks of a window of tidy text, with no carriage return and no plus
// sign, or false for any other window. Only a run of eleven digits asks
// which digits are 0s.
[[gnu::always_inline]] inline bool classify_tidy(const unsigned char* window, byte_masks& masks) {
  const window_lanes bytes = load_window(window);
  masks = classify_common(bytes);
  if ((masks.digit | masks.blank | masks.minus) != ~std::uint64_t{0}) return false;
  if (runs_of(masks.digit).eleven != 0) masks.zero = zeros_of(bytes);
  return true;
}

// The end of the next word, and that word taken off `ends`. With no word
// left it is the window's last byte, whose bytes are loaded and stored but
// never counted: bit 63 kept set in the question spares a check for none.
[[gnu::always_inline]] inline std::uint64_t next_end(std::uint64_t& ends) {
  const auto stop = static_cast<unsigned>(__builtin_ctzll(ends | std::uint64_t{1} << 63));
  ends &= ends - 1;
  return stop;
}

// The words of a window walked from the first on: where each ends and
// where its digits begin, the k-th first digit being the k-th word's.
struct word_walk {
  const unsigned char* window;
  std::uint64_t ends;
  std::uint64_t first_digits;
};

// The end of the next word, with its first digit's place in `first` and
// bit `rank` of `signs` set when the byte before that digit is a minus
// sign. The byte before the window is neither, so it may be read.
[[gnu::always_inline]] inline const unsigned char* next_word_end(word_walk& walk,
                                                                 std::uint32_t& signs, int rank,
                                                                 std::uint64_t& first) {
  const std::uint64_t stop = next_end(walk.ends);
  first = next_end(walk.first_digits);
  const unsigned char before = walk.window[static_cast<std::ptrdiff_t>(first) - 1];
  signs |= static_cast<std::uint32_t>(before == '-') << rank;
  return walk.window + stop;
}

// The end of the next word, for words whose signs are found in their lanes.
[[gnu::always_inline]] inline const unsigned char* next_word_end(word_walk& walk) {
  return walk.window + next_end(walk.ends);
}

[[gnu::always_inline]] inline uint32x4_t with_signs(uint32x4_t magnitudes, uint32x4_t minus) {
  return vsubq_u32(veorq_u32(magnitudes, minus), minus);
}

// Stores the low `width` bytes of each of the first `count` (2 or 4)
// 32-bit lanes of `values`, one element after the other; nothing for any
// other width.
template <std::size_t width, std::size_t count = 4>
[[gnu::always_inline]] inline void store_low_bytes(uint32x4_t values, unsigned char* out) {
  constexpr std::size_t size = width == 1 || width == 2 || width == 4 ? width * count : 0;
  if constexpr (size == 16) {
    vst1q_u8(out, vreinterpretq_u8_u32(values));
  } else if constexpr (size == 8) {
    vst1_u8(out, vreinterpret_u8_u32(width == 4 ? vget_low_u32(values)
                                                : vreinterpret_u32_u16(vmovn_u32(values))));
  } else if constexpr (size == 4 || size == 2) {
    const uint16x4_t halves = vmovn_u32(values);
    const uint32x2_t bytes = width == 1
                                 ? vreinterpret_u32_u8(vmovn_u16(vcombine_u16(halves, halves)))
                                 : vreinterpret_u32_u16(halves);
    if constexpr (size == 4) {
      const std::uint32_t four = vget_lane_u32(bytes, 0);
      std::memcpy(out, &four, sizeof four);
    } else {
      const auto two = static_cast<std::uint16_t>(vget_lane_u32(bytes, 0));
      std::memcpy(out, &two, sizeof two);
    }
  }
}

// The digits of lanes that each end at a word's last digit and hold its
// sign, if any, as well: their values, whatever lies before them cleared,
// and all ones at a minus sign right before them.
struct lane_words {
  uint8x16_t digits;
  uint8x16_t minus;
};

// For lanes of `lane_bits` (32 or 64): each byte below one that is not a
// digit is taken as not one either. A byte is counted with those above it
// as a one, which no sum of eight carries out; the byte right before the
// digits is the only one counted one that is not a digit itself.
template <int lane_bits>
[[gnu::always_inline]] inline lane_words digits_of_words(uint8x16_t lanes) {
  const uint8x16_t values = vsubq_u8(lanes, each('0'));
  const uint8x16_t not_digit = vshrq_n_u8(vcgtq_u8(values, each(9)), 7);
  uint8x16_t before;
  if constexpr (lane_bits == 64) {
    uint64x2_t counts = vreinterpretq_u64_u8(not_digit);
    counts = vsraq_n_u64(counts, counts, 8);
    counts = vsraq_n_u64(counts, counts, 16);
    counts = vsraq_n_u64(counts, counts, 32);
    before = vreinterpretq_u8_u64(counts);
  } else {
    uint32x4_t counts = vreinterpretq_u32_u8(not_digit);
    counts = vsraq_n_u32(counts, counts, 8);
    counts = vsraq_n_u32(counts, counts, 16);
    before = vreinterpretq_u8_u32(counts);
  }
  return {vandq_u8(values, vceqzq_u8(before)),
          vandq_u8(vceqq_u8(lanes, each('-')), vceqq_u8(before, each(1)))};
}

// Digits combined pairwise, the earlier one the higher: each pair of bytes
// to 10 a + b, and each pair of those to 100 a + b, four digits in each
// 32-bit lane.
[[gnu::always_inline]] inline uint32x4_t fours_of_digits(uint8x16_t digits) {
  const uint8x16_t tens = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
  const uint16x8_t hundreds = {100, 1, 100, 1, 100, 1, 100, 1};
  return vpaddlq_u16(vmulq_u16(vpaddlq_u8(vmulq_u8(digits, tens)), hundreds));
}

[[gnu::always_inline]] inline std::uint32_t four_before(const unsigned char* end) {
  std::uint32_t bytes;
  std::memcpy(&bytes, end - 4, sizeof bytes);
  return bytes;
}

// Four words of up to three digits, each lane the four bytes that end at
// its word's last digit.
template <std::size_t width>
[[gnu::always_inline]] inline void convert_four_short(word_walk& walk, unsigned char* out) {
  uint32x4_t lanes = vdupq_n_u32(four_before(next_word_end(walk)));
  lanes = vsetq_lane_u32(four_before(next_word_end(walk)), lanes, 1);
  lanes = vsetq_lane_u32(four_before(next_word_end(walk)), lanes, 2);
  lanes = vsetq_lane_u32(four_before(next_word_end(walk)), lanes, 3);
  const lane_words words = digits_of_words<32>(vreinterpretq_u8_u32(lanes));
  const uint32x4_t minus = vreinterpretq_u32_u8(words.minus);
  store_low_bytes<width>(with_signs(fours_of_digits(words.digits), vtstq_u32(minus, minus)), out);
}

// Two words of up to seven digits, each half the eight bytes that end at
// its word's last digit.
[[gnu::always_inline]] inline lane_words two_words_of_eight(word_walk& walk) {
  const uint8x8_t first = vld1_u8(next_word_end(walk) - 8);
  return digits_of_words<64>(vcombine_u8(first, vld1_u8(next_word_end(walk) - 8)));
}

// All ones in the 64-bit lanes that hold a minus sign, narrowed to 32 bits.
[[gnu::always_inline]] inline uint32x2_t negative_halves(uint8x16_t minus) {
  const uint64x2_t lanes = vreinterpretq_u64_u8(minus);
  return vmovn_u64(vtstq_u64(lanes, lanes));
}

// Four words of up to seven digits: each pair's groups of four digits
// packed to 16 bits and combined into eights, all four in one register.
template <std::size_t width>
[[gnu::always_inline]] inline void convert_four_medium(word_walk& walk, unsigned char* out) {
  const lane_words low = two_words_of_eight(walk);
  const lane_words high = two_words_of_eight(walk);
  const uint16x8_t groups =
      vcombine_u16(vmovn_u32(fours_of_digits(low.digits)), vmovn_u32(fours_of_digits(high.digits)));
  const uint16x8_t ten_thousands = {10000, 1, 10000, 1, 10000, 1, 10000, 1};
  const uint32x4_t value = vpaddq_u32(vmull_u16(vget_low_u16(groups), vget_low_u16(ten_thousands)),
                                      vmull_high_u16(groups, ten_thousands));
  const uint32x4_t minus = vcombine_u32(negative_halves(low.minus), negative_halves(high.minus));
  store_low_bytes<width>(with_signs(value, minus), out);
}

// The digit values of the next word of up to fifteen digits: the 16 bytes
// that end at its last digit, those before its first digit cleared.
[[gnu::always_inline]] inline uint8x16_t long_word(word_walk& walk, std::uint32_t& signs,
                                                   int rank) {
  std::uint64_t first;
  const unsigned char* const end = next_word_end(walk, signs, rank, first);
  const std::uint64_t length = static_cast<std::uint64_t>(end - walk.window) - first;
  return vandq_u8(vsubq_u8(vld1q_u8(end - 16), each('0')), vld1q_u8(keep_last + length));
}

// The magnitudes of two words of up to fifteen digits, in the two 64-bit
// lanes: each step combines the two words' groups at once, the first's in
// the low half, with room to widen.
[[gnu::always_inline]] inline uint64x2_t two_magnitudes(uint8x16_t first, uint8x16_t second) {
  const uint8x16_t tens = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
  const uint8x16_t pairs = vpaddq_u8(vmulq_u8(first, tens), vmulq_u8(second, tens));
  const uint8x16_t hundreds = {100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1};
  const uint16x8_t fours = vpaddq_u16(vmull_u8(vget_low_u8(pairs), vget_low_u8(hundreds)),
                                      vmull_high_u8(pairs, hundreds));
  const uint16x8_t ten_thousands = {10000, 1, 10000, 1, 10000, 1, 10000, 1};
  const uint32x4_t eights = vpaddq_u32(vmull_u16(vget_low_u16(fours), vget_low_u16(ten_thousands)),
                                       vmull_high_u16(fours, ten_thousands));
  const uint32x4_t hundred_millions = {100000000, 1, 100000000, 1};
  return vpaddq_u64(vmull_u32(vget_low_u32(eights), vget_low_u32(hundred_millions)),
                    vmull_high_u32(eights, hundred_millions));
}

// The values of two words from their magnitudes, the k-th negative when bit
// k of `signs` is set, each held at the limit of its sign by the narrowing.
[[gnu::always_inline]] inline int32x2_t two_values(uint64x2_t magnitudes, std::uint32_t signs) {
  const uint64x2_t bits = {1, 2};
  const uint64x2_t minus = vtstq_u64(vdupq_n_u64(signs), bits);
  return vqmovn_s64(vreinterpretq_s64_u64(vsubq_u64(veorq_u64(magnitudes, minus), minus)));
}

// Four words of up to fifteen digits, two to a register.
template <std::size_t width>
[[gnu::always_inline]] inline void convert_four_long(word_walk& walk, unsigned char* out) {
  std::uint32_t first_signs = 0, second_signs = 0;
  const uint8x16_t first = long_word(walk, first_signs, 0);
  const uint8x16_t second = long_word(walk, first_signs, 1);
  const uint8x16_t third = long_word(walk, second_signs, 0);
  const uint8x16_t fourth = long_word(walk, second_signs, 1);
  const int32x4_t values = vcombine_s32(two_values(two_magnitudes(first, second), first_signs),
                                        two_values(two_magnitudes(third, fourth), second_signs));
  store_low_bytes<width>(vreinterpretq_u32_s32(values), out);
}

template <std::size_t width>
[[gnu::always_inline]] inline void convert_two_long(word_walk& walk, unsigned char* out) {
  std::uint32_t signs = 0;
  const uint8x16_t first = long_word(walk, signs, 0);
  const int32x2_t values = two_values(two_magnitudes(first, long_word(walk, signs, 1)), signs);
  store_low_bytes<width, 2>(vreinterpretq_u32_s32(vcombine_s32(values, values)), out);
}

// Always inlined: each of the scan's loops that take windows in bulk has
// its own copy. The words are taken four at a time however many there are,
// some registers' worth whatever the count, so that how many words a window
// has, which varies, costs no branch while it is that many at most.
template <std::size_t width>
[[gnu::always_inline]] inline std::size_t convert_bulk(const unsigned char* window,
                                                       std::uint64_t ends,
                                                       std::uint64_t first_digits,
                                                       std::uint64_t /*negative*/, bool long_words,
                                                       bool tiny_words, unsigned char* out) {
  const auto count = static_cast<std::size_t>(__builtin_popcountll(ends));
  word_walk walk = {window, ends, first_digits};
  std::size_t i = 0;
  if (long_words) {
    // Four words and then two whatever the count, the words a window of
    // 32-bit values mostly has.
    convert_four_long<width>(walk, out);
    convert_two_long<width>(walk, out + width * 4);
    for (i = 6; i < count; i += 2) convert_two_long<width>(walk, out + width * i);
  } else if (!tiny_words) {
    // About nine for 16-bit values.
    for (; i < 12; i += 4) convert_four_medium<width>(walk, out + width * i);
    for (; i < count; i += 4) convert_four_medium<width>(walk, out + width * i);
  } else {
    // The sixteen words of about four bytes a window of 8-bit values has.
    for (; i < 16; i += 4) convert_four_short<width>(walk, out + width * i);
    for (; i < count; i += 4) convert_four_short<width>(walk, out + width * i);
  }
  return count;
}

// The block has room behind its end for a window's bytes.
template <std::size_t width>
std::size_t convert(const unsigned char* block, std::size_t next, std::size_t end,
                    output_stream& output) {
  return scan_plain_words<width, classify, convert_bulk<width>, classify_tidy>(block, next, end,
                                                                               output);
}

}  // namespace

const plain_kernel neon_kernel = {"neon", {convert<0>, convert<1>, convert<2>, convert<4>}};
