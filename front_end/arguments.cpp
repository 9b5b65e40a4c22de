/*
 * Turns command-line arguments and typed answers into run settings. apply_argument takes the kind
 * from classify_argument, then passes the text behind the prefix on to set_name or width_of, or
 * prompts and calls read_name. Each setting is simply overwritten, so the last argument for it
 * wins. Prompts read from the keyboard stream as they come up, so typed words are used in the
 * order of the questions.
 */
#include "front_end/arguments.h"

#include "front_end/usage.h"
#include "streams/console.h"
#include "streams/decimal_value.h"
#include "streams/words.h"

namespace {

constexpr const char* ask_input_prompt = "Read from what file?\n";
constexpr const char* ask_output_prompt = "Write to what file?\n";

// The whole of a typed name too long for the settings, one for each name,
// as the process has one settings record.
std::string typed_input_name;
// Kept apart from the input name's string, because the settings still point into both after
// read_name returns.
std::string typed_output_name;

// An empty text fails on its terminator, so text[1] is read only behind a matching first
// character.
bool starts_with(const char* text, char first, char second) {
  return text[0] == first && text[1] == second;
}

}  // namespace

argument_kind classify_argument(const char* argument) {
  if (argument[0] == '.') return argument_kind::output_name;
  if (argument[0] == ',') return argument_kind::input_name;
  if (same_keyword(argument, "/if")) return argument_kind::ask_input;
  // Only these two exact prefixes: "/s" with another case of the slash or
  // letter is no width.
  if (starts_with(argument, '/', 's') || starts_with(argument, '/', 'S')) {
    return argument_kind::width;
  }
  if (same_keyword(argument, "-usage") || same_keyword(argument, "-help") ||
      same_keyword(argument, "-?")) {
    return argument_kind::usage;
  }
  return argument_kind::unknown;
}

std::int8_t width_of(const char* argument) {
  // Going through unsigned types keeps just the low byte: "/s260" is 0x104 and gives 4, while
  // "/s200" gives -56.
  auto low_bits =
      static_cast<std::uint8_t>(static_cast<std::uint32_t>(decimal_value(argument + 2)));
  return static_cast<std::int8_t>(low_bits);
}

void read_name(text_stream& keyboard, file_name& name, std::string& whole) {
  word_buffer buffer{name.text, name_capacity, false, nullptr, &whole};
  if (read_word(keyboard, buffer) == end_of_input) return;
  name.too_long = buffer.cut;
  name.whole = buffer.cut ? whole.c_str() : nullptr;
}

void apply_argument(const char* argument, run_settings& settings, text_stream& keyboard) {
  switch (classify_argument(argument)) {
    case argument_kind::output_name:
      set_name(settings.output_name, argument + 1);
      break;
    case argument_kind::input_name:
      // A bare "," stores an empty name, which run_program treats as no input file.
      set_name(settings.input_name, argument + 1);
      break;
    case argument_kind::ask_input:
      show(ask_input_prompt);
      read_name(keyboard, settings.input_name, typed_input_name);
      break;
    case argument_kind::width:
      settings.element_width = width_of(argument);
      break;
    case argument_kind::usage:
      show_usage();
      break;
    case argument_kind::unknown:
      break;
  }
}

void ask_output_name(run_settings& settings, text_stream& keyboard) {
  show(ask_output_prompt);
  read_name(keyboard, settings.output_name, typed_output_name);
}
