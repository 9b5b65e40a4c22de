// The AVX2 kernel: the byte masks of a window made 32 bytes at a time. This
// file alone is compiled for AVX2 (with BMI1 and BMI2 for the bit work), and
// it runs only where the processor says it has them (plain_words.cpp).
#include <immintrin.h>

#include "number_writer/plain_kernels.h"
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

template <std::size_t width>
std::size_t convert(const unsigned char* block, std::size_t next, std::size_t end,
                    output_stream& output) {
  return scan_plain_words<width, classify>(block, next, end, output);
}

}  // namespace

const plain_kernel avx2_kernel = {"avx2", {convert<0>, convert<1>, convert<2>, convert<4>}};
