#include "streams/words.h"

namespace {

int skip_whitespace(text_stream& stream) {
  int byte;
  do {
    byte = next_byte(stream);
  } while (byte != end_of_input && is_whitespace(byte));
  return byte;
}

char lower_case(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int read_word(text_stream& stream, word_buffer& word) {
  // The blank behind the word before is taken now.
  stream.blank_to = no_blank;
  int byte = skip_whitespace(stream);
  if (byte == end_of_input) return end_of_input;
  std::size_t stored = 0;
  word.cut = false;
  std::uint64_t before_byte;
  // Fed a copy of its own: the reader's stores, to memory every byte, made
  // the loop's reloads of the stream's counts wait where their addresses
  // looked alike to the processor, a tenth of a long word's time.
  decimal_reader number = word.number != nullptr ? *word.number : decimal_reader{};
  do {
    if (stored + 1 < word.capacity) {
      word.bytes[stored++] = static_cast<char>(byte);
    } else {
      if (word.whole != nullptr) {
        if (!word.cut) word.whole->assign(word.bytes, stored);
        word.whole->push_back(static_cast<char>(byte));
      }
      word.cut = true;
    }
    feed_decimal(number, static_cast<unsigned char>(byte));
    before_byte = bytes_taken(stream);
    byte = next_byte(stream);
  } while (byte != end_of_input && !is_whitespace(byte));
  word.bytes[stored] = '\0';
  if (word.number != nullptr) *word.number = number;
  // The blank that ended the word counts as unread until something behind
  // it is taken.
  if (byte != end_of_input) {
    stream.blank_from = before_byte;
    stream.blank_to = bytes_taken(stream);
  }
  return 1;
}

bool same_keyword(const char* text, const char* keyword) {
  for (;; ++text, ++keyword) {
    if (lower_case(*text) != lower_case(*keyword)) return false;
    if (*text == '\0') return true;
  }
}
