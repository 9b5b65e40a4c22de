#include "front_end/program.h"

#include "front_end/arguments.h"
#include "front_end/usage.h"
#include "number_writer/conversion_runs.h"
#include "platform/platform.h"
#include "streams/console.h"

namespace {

constexpr const char* out_of_memory = "Not enough memory!\n";
constexpr unsigned pause_after_usage_ms = 250;

int run_steps(int argc, char** argv, run_settings& settings, text_stream& keyboard) {
  platform::utf8_arguments(argc, argv);
  platform::use_utf8_console();
  platform::catch_interrupts();
  for (int i = 1; i < argc; ++i) apply_argument(argv[i], settings, keyboard);
  if (argc <= 1) {
    show_usage();
    show("\n");
    platform::wait_milliseconds(pause_after_usage_ms);
  }
  // Asked once: an empty answer is left to the run to refuse.
  if (settings.output_name.text[0] == '\0') ask_output_name(settings, keyboard);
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

}  // namespace

int run_program(int argc, char** argv, run_settings& settings, text_stream& keyboard) {
  try {
    return run_steps(argc, argv, settings, keyboard);
  } catch (...) {
    // Nothing the program calls throws anything but std::bad_alloc: the
    // arguments' conversion, a run's buffers, a long name's room.
    report(out_of_memory);
    return -1;
  }
}
