// The AVX2 kernel: the byte masks of a window made 32 bytes at a time. Its
// code is compiled for AVX2 (with BMI1 and BMI2 for the bit work), and it
// runs only where the processor says it has them (plain_words.cpp).
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "number_writer/decimal_value.h"
#include "number_writer/element_output.h"
#include "number_writer/plain_kernels.h"

// Only what follows is compiled for AVX2: the functions of the headers above,
// which the rest of the program shares, keep the common instruction set, so
// that no copy of theirs made here can stand in for the program's own. Theirs
// are inlined into the code below all the same.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif

#include "number_writer/plain_scan.h"

namespace {

inline __m256i each(char byte) {
  return _mm256_set1_epi8(byte);
}

inline std::uint64_t mask_of(__m256i lanes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

// Inlined, or g++ would hand the masks back through memory.
[[gnu::always_inline]] inline byte_masks classify(const unsigned char* window) {
  byte_masks masks{0, 0, 0, 0, 0, 0};
  for (int part = 0; part < 2; ++part) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32 * part));
    const __m256i from_zero = _mm256_sub_epi8(bytes, each('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, each(9)), from_zero);
    const __m256i blank = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, each(' ')), _mm256_cmpeq_epi8(bytes, each('\n'))),
        _mm256_cmpeq_epi8(bytes, each('\t')));
    const int shift = 32 * part;
    masks.digit |= mask_of(digit) << shift;
    masks.zero |= mask_of(_mm256_cmpeq_epi8(bytes, each('0'))) << shift;
    masks.blank |= mask_of(blank) << shift;
    masks.carriage_return |= mask_of(_mm256_cmpeq_epi8(bytes, each('\r'))) << shift;
    masks.plus |= mask_of(_mm256_cmpeq_epi8(bytes, each('+'))) << shift;
    masks.minus |= mask_of(_mm256_cmpeq_epi8(bytes, each('-'))) << shift;
  }
  return masks;
}

// Four words at a time: their digits combined in pairs, fours and eights by
// multiply-add steps, the sign applied, and the low bytes of the four
// values stored together.
template <std::size_t width>
void convert_short(const short_words& words, int count, unsigned char* out) {
  for (int i = 0; i < count; i += 4) {
    __m256i digits = _mm256_load_si256(reinterpret_cast<const __m256i*>(words.digits + i));
    // Each pair of bytes, the earlier one the higher digit: 10 a + b.
    digits = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
    // Each pair of those: 100 a + b, four digits in each half of a word.
    digits = _mm256_madd_epi16(digits, _mm256_set1_epi32(0x00010064));
    const __m256i value = _mm256_add_epi64(_mm256_mul_epu32(digits, _mm256_set1_epi64x(10000)),
                                           _mm256_srli_epi64(digits, 32));
    const __m256i minus = _mm256_load_si256(reinterpret_cast<const __m256i*>(words.minus + i));
    const __m256i signed_value = _mm256_sub_epi64(_mm256_xor_si256(value, minus), minus);
    const __m128i four = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(signed_value, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    unsigned char* const at = out + width * static_cast<std::size_t>(i);
    if constexpr (width == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), four);
    } else if constexpr (width == 2) {
      const __m128i low = _mm_shuffle_epi8(
          four, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low);
    } else if constexpr (width == 1) {
      const __m128i low = _mm_shuffle_epi8(
          four, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
      const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low));
      std::memcpy(at, &bytes, sizeof bytes);
    }
  }
}

// Two words at a time, one in each half of a register: their digits
// combined in pairs, fours and eights by multiply-add steps, the two groups
// of eight in 64 bits, the magnitude held at the limit of its sign, the sign
// applied, and the low bytes of the two values stored together.
template <std::size_t width>
void convert_long(const long_words& words, int count, unsigned char* out) {
  for (int i = 0; i < count; i += 2) {
    __m256i digits = _mm256_load_si256(reinterpret_cast<const __m256i*>(words.digits[i]));
    digits = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
    digits = _mm256_madd_epi16(digits, _mm256_set1_epi32(0x00010064));
    // Four groups of four digits, each below 10000: packed to 16 bits and
    // combined into two groups of eight.
    digits = _mm256_madd_epi16(_mm256_packus_epi32(digits, digits), _mm256_set1_epi32(0x00012710));
    const __m256i magnitude = _mm256_add_epi64(
        _mm256_mul_epu32(digits, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(digits, 32));
    // Each word's sign in both 64-bit halves of its half of the register.
    const __m256i minus = _mm256_permute4x64_epi64(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(words.minus + i))),
        0x50);
    const __m256i limit = _mm256_sub_epi64(_mm256_set1_epi64x(largest_magnitude), minus);
    const __m256i held = _mm256_blendv_epi8(magnitude, limit, _mm256_cmpgt_epi64(magnitude, limit));
    const __m256i value = _mm256_sub_epi64(_mm256_xor_si256(held, minus), minus);
    const __m128i two = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(value, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4)));
    unsigned char* const at = out + width * static_cast<std::size_t>(i);
    if constexpr (width == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), two);
    } else if constexpr (width == 2) {
      const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(
          two, _mm_setr_epi8(0, 1, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
      std::memcpy(at, &bytes, sizeof bytes);
    } else if constexpr (width == 1) {
      const auto bytes = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(
          two, _mm_setr_epi8(0, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
      std::memcpy(at, &bytes, sizeof bytes);
    }
  }
}

template <std::size_t width>
std::size_t convert(const unsigned char* block, std::size_t next, std::size_t end,
                    output_stream& output) {
  return scan_plain_words<width, classify, convert_short<width>, convert_long<width>>(block, next,
                                                                                      end, output);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const plain_kernel avx2_kernel = {"avx2", {convert<0>, convert<1>, convert<2>, convert<4>}};
