#include "number_writer/conversion_runs.h"

#include "number_writer/console.h"
#include "number_writer/element_output.h"
#include "number_writer/words.h"

namespace {

constexpr const char* banner = "Enter your numbers. Type in \"end\" to stop.\n";
constexpr const char* stop_word = "end";
constexpr const char* cannot_load = "Could not load \"%s\" for input!\n";
constexpr const char* cannot_read_file = "Could not read \"%s\"!\n";
constexpr const char* cannot_read_keyboard = "Could not read standard input!\n";
constexpr const char* output_is_input =
    "Could not open \"%s\" for writing: it is the input file!\n";

// Far too large for the stack of some systems, and there is only ever one.
output_stream output;
text_stream input;

struct word_read {
  char text[word_capacity];
  decimal_reader number;
};

int next_word(text_stream& stream, word_read& word) {
  word.number = decimal_reader{};
  word_buffer buffer{word.text, word_capacity, false, &word.number};
  return read_word(stream, buffer);
}

// Closes the output after a failed read: what was converted before stays.
int fail_reading(const char* message, const char* name) {
  close_output(output);
  if (name == nullptr) {
    report(message);
  } else {
    report(message, name);
  }
  return -1;
}

int finish(int result) {
  return close_output(output) ? result : -1;
}

}  // namespace

int convert_keyboard(const run_settings& settings, text_stream& keyboard) {
  if (!open_output(settings, output)) return -1;
  show(banner);
  word_read word;
  // The end of the input stops the run like the stop word; a word typed
  // after the stop word is never read.
  while (!output.failed) {
    int result = next_word(keyboard, word);
    if (keyboard.read_error) return fail_reading(cannot_read_keyboard, nullptr);
    if (result == end_of_input || same_keyword(word.text, stop_word)) break;
    write_element(decimal_result(word.number), settings.element_width, output);
  }
  return finish(0);
}

int convert_file(const run_settings& settings) {
  const char* input_name = settings.input_name.text;
  if (settings.input_name.too_long || !open_text_stream(input, input_name)) {
    report(cannot_load, input_name);
    return -1;
  }
  // Opening the output empties it, so it must not be the file being read.
  if (!settings.output_name.too_long &&
      platform::same_file(platform::identity_of(input.source),
                          platform::identity_of_path(settings.output_name.text))) {
    close_text_stream(input);
    report(output_is_input, settings.output_name.text);
    return -1;
  }
  if (!open_output(settings, output)) {
    close_text_stream(input);
    return -1;
  }
  word_read word;
  while (!output.failed) {
    int result = next_word(input, word);
    if (input.read_error) {
      close_text_stream(input);
      return fail_reading(cannot_read_file, input_name);
    }
    // The last word of the input is written even when no blank follows it.
    if (result == end_of_input) break;
    write_element(decimal_result(word.number), settings.element_width, output);
  }
  int result = finish(0);
  close_text_stream(input);
  return result;
}
