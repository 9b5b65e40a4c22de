#include "number_writer/word_loop.h"

#include "streams/words.h"

namespace {

constexpr const char* the_stop_word = "end";

struct word_read {
  char text[word_capacity];
  decimal_reader number;
};

int next_word(text_stream& stream, word_read& word) {
  word.number = decimal_reader{};
  word_buffer buffer{word.text, word_capacity, false, &word.number};
  return read_word(stream, buffer);
}

template <std::size_t width>
words_end convert_words_at(text_stream& input, bool stop_word, output_stream& output,
                           const plain_kernel& kernel) {
  word_read word;
  while (!output.failed) {
    convert_plain_words<width>(input, output, kernel);
    if (output.failed) break;
    // The kernel stopped at a full buffer, which goes out here, between
    // words: the kernel then goes on where it stopped.
    if (width != 0 && output.used == output_capacity && input.next < input.end) {
      write_buffered(output);
      continue;
    }
    // The next word may be long in coming, from a slow source or behind
    // gigabytes of its own digits.
    publish_elements(output);
    int result = next_word(input, word);
    // A word cut short by a failed read is not converted.
    if (input.read_error) return words_end::read_failed;
    // The last word counts even when no blank follows it.
    if (result == end_of_input) return words_end::input_ended;
    // A word typed after the stop word is never read.
    if (stop_word && same_keyword(word.text, the_stop_word)) return words_end::stop_word;
    element_writer<width>(output).add(decimal_result(word.number));
  }
  return words_end::write_failed;
}

}  // namespace

words_end convert_words(text_stream& input, std::int8_t element_width, bool stop_word,
                        output_stream& output, const plain_kernel& kernel) {
  return at_element_width(element_width, [&](auto width) {
    return convert_words_at<width>(input, stop_word, output, kernel);
  });
}
