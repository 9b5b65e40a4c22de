// Words: runs of bytes other than the six whitespace bytes.
#pragma once

#include <cstddef>
#include <string>

#include "streams/byte_classes.h"
#include "streams/decimal_value.h"
#include "streams/text_stream.h"

// A word read by the conversion runs; longer words are read whole but only
// this much of them is kept.
constexpr std::size_t word_capacity = 32;

// Where read_word puts a word.
struct word_buffer {
  char* bytes;             // the caller's storage
  std::size_t capacity;    // its size, terminator included
  bool cut;                // the word did not fit: its rest was read and dropped
  decimal_reader* number;  // when set, fed every byte of the word
  // When set, a word that does not fit is kept here too, whole; left as it
  // was by a word that fits.
  std::string* whole = nullptr;
};

// Skips whitespace and stores the next word, zero-terminated: 1 when a word
// came, end_of_input (-1) when the input ended or a read failed first, which
// leaves the buffer as it was. The whitespace byte that ends a word is taken
// with it, so that no byte behind the word is asked for.
int read_word(text_stream& stream, word_buffer& word);

// Equal once the letters A to Z are mapped to a to z; nothing else is mapped.
bool same_keyword(const char* text, const char* keyword);
