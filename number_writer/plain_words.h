// The shortcut through the common case: words that are an optional sign and
// up to ten decimal digits, between spaces, tabs and line feeds, converted
// straight from the stream's block with no call per byte. Whatever else the
// block holds (a carriage return, a zero byte, a letter, a byte 0x80 or
// above, a longer digit run, a word cut by the end of the block) is left
// for read_word and decimal_value, which hold the rules in full.
#pragma once

#include <cstdint>

#include "number_writer/element_output.h"
#include "number_writer/text_stream.h"

// Converts the plain words at the front of the block and stops where the
// block ends or where the first word that is not plain begins. Such a word
// is never the stop word, so both runs may take this way. Elements are
// `width` bytes, 0 for the widths that write none.
template <std::size_t width>
void convert_plain_words(text_stream& input, output_stream& output);
