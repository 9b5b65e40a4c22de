// The AVX-512 kernel: a window of 64 bytes in one register, each class of
// byte a mask register in one compare, and a window's words gathered into
// lanes by byte permutes rather than loaded one by one; run only where the
// processor has AVX-512 F, BW, VL, VBMI and VBMI2 (and BMI2) and the system
// saves the mask registers and all of the ZMM ones.

// g++ 12 warns, in its own header, that the undefined register behind
// AVX-512's unmasked intrinsics may be used uninitialized: it is not, as
// every lane is written. The warning is off for this file.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "fast_path/plain_kernels.h"
#include "streams/decimal_value.h"
#include "streams/element_output.h"

// Only what follows is compiled for AVX-512, as in the AVX2 kernel's file:
// the functions of the headers above keep the common instruction set, and
// are inlined here for being marked always inline. No tuning for one
// processor.
#if defined(__clang__)
#pragma clang attribute push(                                                                     \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,lzcnt," \
                          "popcnt"))),                                                            \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt")
#endif

#include "fast_path/plain_scan.h"

namespace {

inline __m512i each(char byte) {
  return _mm512_set1_epi8(byte);
}

inline __m512i load_window(const unsigned char* window) {
  return _mm512_loadu_si512(window);
}

// The masks of a window but those of 0s, carriage returns and plus signs.
[[gnu::always_inline]] inline byte_masks classify_common(__m512i bytes) {
  // The blank whose low four bits a byte has, if any: a byte is a blank
  // when it is that one. Bytes from 0x80 on look up 0, which they are not.
  const __m512i blank_by_low_bits =
      _mm512_broadcast_i32x4(_mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, 0, 0, 0));
  byte_masks masks{0, 0, 0, 0, 0, 0};
  masks.digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, each('0')), each(10));
  masks.blank = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(blank_by_low_bits, bytes), bytes);
  masks.minus = _mm512_cmpeq_epi8_mask(bytes, each('-'));
  return masks;
}

[[gnu::always_inline]] inline byte_masks classify(const unsigned char* window) {
  const __m512i bytes = load_window(window);
  byte_masks masks = classify_common(bytes);
  masks.zero = _mm512_cmpeq_epi8_mask(bytes, each('0'));
  masks.carriage_return = _mm512_cmpeq_epi8_mask(bytes, each('\r'));
  masks.plus = _mm512_cmpeq_epi8_mask(bytes, each('+'));
  return masks;
}

// The masks of a window of tidy text, with no carriage return and no plus
// sign, or false for any other window. Only a run of eleven digits asks
// which digits are 0s.
[[gnu::always_inline]] inline bool classify_tidy(const unsigned char* window, byte_masks& masks) {
  const __m512i bytes = load_window(window);
  masks = classify_common(bytes);
  if (!only_tidy_bytes(masks)) return false;
  if (runs_of(masks.digit).eleven != 0) masks.zero = _mm512_cmpeq_epi8_mask(bytes, each('0'));
  return true;
}

// Tables of bytes for the permutes that gather words into lanes. For lanes
// of `lane` bytes: `spread` gives each byte of a lane the rank of the lane's
// word, and `from_end` and `keeps_at` the byte's place in its lane counted
// from the lane's end, as the offset of the byte it takes from its word's
// end, and as the shortest length of a word that has a digit there.
struct lane_tables {
  alignas(64) unsigned char spread[2][64];
  alignas(64) unsigned char from_end[64];
  alignas(64) unsigned char keeps_at[64];
};

// Two registers of words, the first and the second; `rank` gives a lane's
// word in each from the lane's place.
template <int lane, typename rank_of>
constexpr lane_tables tables_of(rank_of rank) {
  lane_tables tables{};
  for (int byte = 0; byte < 64; ++byte) {
    const int place = byte / lane;
    const int in_lane = byte % lane;
    tables.spread[0][byte] = static_cast<unsigned char>(rank(place, 0));
    tables.spread[1][byte] = static_cast<unsigned char>(rank(place, 1));
    tables.from_end[byte] = static_cast<unsigned char>(in_lane - lane);
    tables.keeps_at[byte] = static_cast<unsigned char>(lane - 1 - in_lane);
  }
  return tables;
}

// The words of long numbers, 16 bytes a lane, and the two registers' lanes
// so that packing them leaves the words in order (eights_of): the even
// words in the first, the odd ones in the second.
constexpr int long_rank(int place, int second) {
  return 2 * place + second;
}
// Short words, 8 bytes a lane: packing two registers' 32-bit lanes takes
// two lanes of each in turn.
constexpr int short_rank(int place, int second) {
  return 4 * (place / 2) + place % 2 + 2 * second;
}
// Tiny words, 4 bytes a lane, one register of sixteen.
constexpr int tiny_rank(int place, int second) {
  return place + 16 * second;
}

constexpr lane_tables long_lanes = tables_of<16>(long_rank);
constexpr lane_tables short_lanes = tables_of<8>(short_rank);
constexpr lane_tables tiny_lanes = tables_of<4>(tiny_rank);

inline __m512i table(const unsigned char* bytes) {
  return _mm512_load_si512(bytes);
}

// The bytes 0 to 63, each its place in the window.
alignas(64) constexpr unsigned char places[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// Byte k of `ends` is where the k-th word of the window ends, and byte k of
// `lengths` its count of digits, by compressing the places of the words'
// ends and first digits. Past the last word, the lanes filled are never
// counted.
struct word_places {
  __m512i ends;
  __m512i lengths;
};

inline word_places places_of(std::uint64_t ends, std::uint64_t first_digits) {
  const __m512i place = table(places);
  const __m512i end_at = _mm512_maskz_compress_epi8(ends, place);
  return {end_at, _mm512_sub_epi8(end_at, _mm512_maskz_compress_epi8(first_digits, place))};
}

// The words from the `first`-th on, in lanes of the tables' size, the
// `which` register of the two: each lane the digit values of the bytes that
// end at its word's end, the bytes before its first digit cleared.
inline __m512i words_in_lanes(__m512i values, const word_places& at, const lane_tables& tables,
                              int which, std::size_t first) {
  const __m512i rank =
      _mm512_add_epi8(table(tables.spread[which]), _mm512_set1_epi8(static_cast<char>(first)));
  const __m512i end = _mm512_permutexvar_epi8(rank, at.ends);
  const __mmask64 digits =
      _mm512_cmpgt_epu8_mask(_mm512_permutexvar_epi8(rank, at.lengths), table(tables.keeps_at));
  return _mm512_maskz_permutexvar_epi8(digits, _mm512_add_epi8(end, table(tables.from_end)),
                                       values);
}

// Digits combined by multiply-add steps: each pair of bytes, the earlier
// one the higher digit, to 10 a + b, and each pair of those to 100 a + b,
// four digits in each 32-bit lane.
inline __m512i fours_of_digits(__m512i digits) {
  digits = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));
  return _mm512_madd_epi16(digits, _mm512_set1_epi32(0x00010064));
}

// Pairs of groups of four digits, each below 10000, packed to 16 bits and
// combined to eight digits in each 32-bit lane: in each 128-bit lane, two
// lanes' pairs of `first`, then two of `second`.
inline __m512i eights_of(__m512i first, __m512i second) {
  return _mm512_madd_epi16(_mm512_packus_epi32(first, second), _mm512_set1_epi32(0x00012710));
}

// The values stored one element after the other, the low `width` bytes of
// each lane; nothing for the widths that write none.
template <std::size_t width>
inline void store_64_bit_lanes(__m512i values, unsigned char* out) {
  if constexpr (width == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(values));
  } else if constexpr (width == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi16(values));
  } else if constexpr (width == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8(values));
  }
}

template <std::size_t width>
inline void store_32_bit_lanes(__m512i values, unsigned char* out) {
  if constexpr (width == 4) {
    _mm512_storeu_si512(out, values);
  } else if constexpr (width == 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(values));
  } else if constexpr (width == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(values));
  }
}

// Eight words of up to fifteen digits from the `first`-th on, with their
// signs in the low bits of `signs`: magnitudes in 64-bit lanes, held at
// the limit of their sign (the most negative value is one further from
// zero), the signs applied, and their low bytes stored.
template <std::size_t width>
inline void convert_eight_long(__m512i values, const word_places& at, std::size_t first,
                               std::uint64_t signs, unsigned char* out) {
  const __m512i eights =
      eights_of(fours_of_digits(words_in_lanes(values, at, long_lanes, 0, first)),
                fours_of_digits(words_in_lanes(values, at, long_lanes, 1, first)));
  const __m512i magnitude = _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)),
                                             _mm512_srli_epi64(eights, 32));
  const auto negative = static_cast<__mmask8>(signs);
  const __m512i limit =
      _mm512_mask_add_epi64(_mm512_set1_epi64(largest_magnitude), negative,
                            _mm512_set1_epi64(largest_magnitude), _mm512_set1_epi64(1));
  const __m512i held = _mm512_min_epu64(magnitude, limit);
  store_64_bit_lanes<width>(_mm512_mask_sub_epi64(held, negative, _mm512_setzero_si512(), held),
                            out);
}

// Sixteen words of up to seven digits from the `first`-th on, with their
// signs in the low bits of `signs`.
template <std::size_t width>
inline void convert_sixteen_short(__m512i values, const word_places& at, std::size_t first,
                                  std::uint64_t signs, unsigned char* out) {
  const __m512i magnitude =
      eights_of(fours_of_digits(words_in_lanes(values, at, short_lanes, 0, first)),
                fours_of_digits(words_in_lanes(values, at, short_lanes, 1, first)));
  store_32_bit_lanes<width>(_mm512_mask_sub_epi32(magnitude, static_cast<__mmask16>(signs),
                                                  _mm512_setzero_si512(), magnitude),
                            out);
}

// Sixteen words of up to three digits from the `first`-th on.
template <std::size_t width>
inline void convert_sixteen_tiny(__m512i values, const word_places& at, std::size_t first,
                                 std::uint64_t signs, unsigned char* out) {
  const __m512i magnitude = fours_of_digits(words_in_lanes(values, at, tiny_lanes, 0, first));
  store_32_bit_lanes<width>(_mm512_mask_sub_epi32(magnitude, static_cast<__mmask16>(signs),
                                                  _mm512_setzero_si512(), magnitude),
                            out);
}

// Always inlined: each of the scan's loops that take windows in bulk has
// its own copy.
template <std::size_t width>
[[gnu::always_inline]] inline std::size_t convert_bulk(const unsigned char* window,
                                                       std::uint64_t ends,
                                                       std::uint64_t first_digits,
                                                       std::uint64_t negative, bool long_words,
                                                       bool tiny_words, unsigned char* out) {
  const auto count = static_cast<std::size_t>(_mm_popcnt_u64(ends));
  // The k-th word's sign in bit k; PEXT is fast on every processor with
  // AVX-512.
  const std::uint64_t signs = _pext_u64(negative, first_digits);
  const __m512i values = _mm512_sub_epi8(load_window(window), each('0'));
  const word_places at = places_of(ends, first_digits);
  // A fixed number of registers whatever the count, as many as most
  // windows of each kind need, and a loop beyond (docs/kernels.md).
  if (long_words) {
    convert_eight_long<width>(values, at, 0, signs, out);
    for (std::size_t i = 8; i < count; i += 8) {
      convert_eight_long<width>(values, at, i, signs >> i, out + width * i);
    }
  } else if (!tiny_words) {
    convert_sixteen_short<width>(values, at, 0, signs, out);
    for (std::size_t i = 16; i < count; i += 16) {
      convert_sixteen_short<width>(values, at, i, signs >> i, out + width * i);
    }
  } else {
    convert_sixteen_tiny<width>(values, at, 0, signs, out);
    for (std::size_t i = 16; i < count; i += 16) {
      convert_sixteen_tiny<width>(values, at, i, signs >> i, out + width * i);
    }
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

const plain_kernel avx512_kernel = {"avx512", {convert<0>, convert<1>, convert<2>, convert<4>}};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
