// The loop that both runs, and each thread of the threaded file run, share:
// words from a text stream, elements into an output stream.
#pragma once

#include <cstdint>

#include "fast_path/plain_words.h"
#include "streams/element_output.h"
#include "streams/text_stream.h"

enum class words_end { input_ended, stop_word, read_failed, write_failed };

// Every word of `input` becomes an element, until the input ends or, when
// `stop_word` is set, the stop word comes. Plain words go through `kernel`.
words_end convert_words(text_stream& input, std::int8_t element_width, bool stop_word,
                        output_stream& output, const plain_kernel& kernel = chosen_plain_kernel());
