// The SSE2 kernel: the byte masks of a window made 16 bytes at a time. SSE2
// is part of every x86-64 processor, so it needs no check at run time.
#include <emmintrin.h>

#include "fast_path/plain_kernels.h"
#include "fast_path/plain_scan.h"

namespace {

inline __m128i each(char byte) {
  return _mm_set1_epi8(byte);
}

inline std::uint64_t mask_of(__m128i lanes) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(lanes));
}

// Inlined, or g++ would hand the masks back through memory.
[[gnu::always_inline]] inline byte_masks classify(const unsigned char* window) {
  byte_masks masks{0, 0, 0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part));
    const __m128i from_zero = _mm_sub_epi8(bytes, each('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, each(9)), from_zero);
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, each(' ')), _mm_cmpeq_epi8(bytes, each('\n'))),
        _mm_cmpeq_epi8(bytes, each('\t')));
    const int shift = 16 * part;
    masks.digit |= mask_of(digit) << shift;
    masks.zero |= mask_of(_mm_cmpeq_epi8(from_zero, _mm_setzero_si128())) << shift;
    masks.blank |= mask_of(blank) << shift;
    masks.carriage_return |= mask_of(_mm_cmpeq_epi8(bytes, each('\r'))) << shift;
    masks.plus |= mask_of(_mm_cmpeq_epi8(bytes, each('+'))) << shift;
    masks.minus |= mask_of(_mm_cmpeq_epi8(bytes, each('-'))) << shift;
  }
  return masks;
}

template <std::size_t width>
std::size_t convert(const unsigned char* block, std::size_t next, std::size_t end,
                    output_stream& output) {
  return scan_plain_words<width, classify>(block, next, end, output);
}

}  // namespace

const plain_kernel sse2_kernel = {"sse2", {convert<0>, convert<1>, convert<2>, convert<4>}};
