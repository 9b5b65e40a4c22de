// The shortcut through the common case: words that are an optional sign and
// up to ten decimal digits, between spaces, tabs and line feeds (a carriage
// return right before one of them included), converted straight from the
// stream's block with no call per byte. Whatever else the block holds (a
// lone carriage return, a zero byte, a letter, a byte 0x80 or above, a
// longer digit run, a word cut by the end of the block) is left for
// read_word and decimal_value, which hold the rules in full.
//
// Several kernels do this work, each for an instruction set; all give the
// same elements and stop at the same place. One is chosen at start-up from
// what the processor reports; nothing else knows which one runs.
#pragma once

#include <cstddef>

#include "streams/element_output.h"
#include "streams/text_stream.h"

// Converts the plain words of block[next, end) and gives where it stopped:
// `end`, the start of the first word that is not plain, or that of the
// first word whose element the output's buffer has no room for, which the
// caller writes out. The block has room behind `end` for loads of a whole
// window.
using plain_converter = std::size_t (*)(const unsigned char* block, std::size_t next,
                                        std::size_t end, output_stream& output);

struct plain_kernel {
  const char* name;
  // For elements of 0 (the widths that write none), 1, 2 and 4 bytes.
  plain_converter at_width[4];
};

// The slot of `at_width` for elements of `width` bytes.
template <std::size_t width>
constexpr std::size_t converter_index() {
  static_assert(width == 0 || width == 1 || width == 2 || width == 4,
                "elements are 1, 2 or 4 bytes, or 0 for the widths that write none");
  return width == 4 ? 3 : width;
}

// Every kernel of this build that the processor can run, the fastest first
// and the portable one, which runs anywhere, last.
std::size_t runnable_kernel_count();
const plain_kernel& runnable_kernel(std::size_t index);

// The fastest of them, chosen once.
const plain_kernel& chosen_plain_kernel();

// Converts the plain words at the front of the block and stops where the
// block ends, where the first word that is not plain begins, or where the
// output's buffer is full. A plain word is never the stop word, so both
// runs may take this way. Elements are `width` bytes, 0 for the widths that
// write none.
template <std::size_t width>
void convert_plain_words(text_stream& input, output_stream& output, const plain_kernel& kernel) {
  input.next =
      kernel.at_width[converter_index<width>()](input.block, input.next, input.end, output);
}
