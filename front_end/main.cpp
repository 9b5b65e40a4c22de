// zorbel: decimal numbers written as text, turned into a binary file of
// fixed-width little-endian integers.
#include "front_end/arguments.h"
#include "front_end/usage.h"
#include "number_writer/console.h"
#include "number_writer/conversion_runs.h"
#include "number_writer/run_settings.h"
#include "number_writer/text_stream.h"
#include "platform/platform.h"

namespace {

constexpr const char* ask_output_prompt = "Write to what file?\n";
constexpr unsigned pause_after_usage_ms = 250;

// Two names of a path's length each: kept out of the stack.
run_settings settings;

}  // namespace

int main(int argc, char** argv) {
  platform::utf8_arguments(argc, argv);
  platform::use_utf8_console();
  platform::catch_interrupts();
  text_stream& keyboard = standard_input_stream();
  for (int i = 1; i < argc; ++i) apply_argument(argv[i], settings, keyboard);
  if (argc <= 1) {
    show_usage();
    show("\n");
    platform::wait_milliseconds(pause_after_usage_ms);
  }
  // Asked once: an empty answer is left to the run to refuse.
  if (settings.output_name.text[0] == '\0') {
    show(ask_output_prompt);
    read_name(keyboard, settings.output_name);
  }
  int result = settings.input_name.text[0] != '\0' ? convert_file(settings)
                                                   : convert_keyboard(settings, keyboard);
  // A program run after this one on the same file goes on where this one
  // stopped: behind the stop word or an answer, or on the 0x1A.
  give_back_untaken_bytes(keyboard);
  // A signal that came after the last read still ends the program by that
  // signal, now that the output is complete.
  platform::check_for_interrupt();
  return result;
}
