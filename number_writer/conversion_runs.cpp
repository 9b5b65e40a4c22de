#include "number_writer/conversion_runs.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "number_writer/parallel_run.h"
#include "number_writer/word_loop.h"
#include "streams/console.h"
#include "streams/read_ahead.h"

namespace {

constexpr const char* banner = "Enter your numbers. Type in \"end\" to stop.\n";
constexpr const char* cannot_load = "Could not load \"%s\" for input!\n";
constexpr const char* cannot_read_file = "Could not read \"%s\"!\n";
constexpr const char* cannot_read_keyboard = "Could not read standard input!\n";
constexpr const char* output_is_input =
    "Could not open \"%s\" for writing: it is the input file!\n";
constexpr const char* no_memory_for_file = "Not enough memory to convert \"%s\"!\n";
constexpr const char* no_memory_for_keyboard = "Not enough memory to convert standard input!\n";

// Opening the output empties it: refused when that would empty the file
// being read. A device, such as the null device or a terminal, loses nothing.
bool output_is_the_input(const run_settings& settings, platform::file_handle source) {
  if (settings.output_name.too_long) return false;
  return platform::is_regular_file(source) &&
         platform::same_file(platform::identity_of(source),
                             platform::identity_of_path(settings.output_name.text));
}

// The output is closed in every case, so that what was converted stays.
int finish(output_stream& output, words_end end, const char* read_failure, const char* name) {
  bool written = close_output(output);
  if (end == words_end::read_failed) {
    if (name == nullptr) {
      report(read_failure);
    } else {
      report(read_failure, name);
    }
    return -1;
  }
  return written ? 0 : -1;
}

// A run's streams are each over 256 KiB, too large for the stack of some
// systems: they live on the heap for as long as the run. Their buffers are
// left as the system gives them: so large a block comes as pages that are
// only mapped once the run writes them, where make_unique would clear every
// one of them first.
struct file_streams {
  text_stream input;
  output_stream output;
};

struct freeing {
  void operator()(void* room) const { std::free(room); }
};
template <typename T>
using heap_room = std::unique_ptr<T, freeing>;

// Null when the memory cannot be had. Taken with malloc: even a nothrow new
// throws inside, and where the address space is that short the exception
// cannot be made either, which ends the program.
template <typename T>
heap_room<T> make_on_heap() {
  static_assert(std::is_trivially_destructible<T>::value, "freed without a destructor");
  void* room = std::malloc(sizeof(T));
  return heap_room<T>(room == nullptr ? nullptr : new (room) T);
}

// A pipe or FIFO is read as fast as its writer can fill it: a wider one
// lets the writer go on while the run converts. A refusal costs nothing
// but that speed. Whether the source is one.
bool widen_input_pipe(platform::file_handle source) {
  return platform::widen_pipe(source) > 0;
}

// The next block comes out of the pipe while this one is converted, where
// the pipe's writer, the reading and the converting each have a processor:
// with fewer, the thread only adds its own work.
bool read_pipe_ahead(text_stream& stream, bool ends_at_stop_word) {
  return platform::usable_processors() >= 3 && start_read_ahead(stream, ends_at_stop_word);
}

}  // namespace

int convert_keyboard(const run_settings& settings, text_stream& keyboard) {
  if (output_is_the_input(settings, keyboard.source)) {
    report(output_is_input, settings.output_name.text);
    return -1;
  }
  const heap_room<output_stream> output = make_on_heap<output_stream>();
  if (output == nullptr) {
    report(no_memory_for_keyboard);
    return -1;
  }
  if (!open_output(settings, *output)) return -1;
  const bool from_pipe = widen_input_pipe(keyboard.source);
  show(banner);
  const bool reading_ahead = from_pipe && read_pipe_ahead(keyboard, true);
  // The end of standard input stops the run as the stop word does.
  words_end end = convert_words(keyboard, settings.element_width, true, *output);
  if (reading_ahead) stop_read_ahead(keyboard);
  return finish(*output, end, cannot_read_keyboard, nullptr);
}

int convert_file(const run_settings& settings, const parallel_plan* plan) {
  // Without them no run can go on; the output is not touched.
  const heap_room<file_streams> streams = make_on_heap<file_streams>();
  if (streams == nullptr) {
    report(no_memory_for_file, settings.input_name.text);
    return -1;
  }
  text_stream& input = streams->input;
  output_stream& output = streams->output;
  const char* input_name = settings.input_name.text;
  if (settings.input_name.too_long || !open_text_stream(input, input_name)) {
    report(cannot_load, given_name(settings.input_name));
    return -1;
  }
  if (output_is_the_input(settings, input.source)) {
    close_text_stream(input);
    report(output_is_input, settings.output_name.text);
    return -1;
  }
  const bool from_pipe = widen_input_pipe(input.source);
  const parallel_plan chosen =
      plan != nullptr ? *plan : plan_for_file(platform::regular_file_size(input.source));
  // Where the memory or the threads of that run cannot be had, one thread
  // gives the same bytes.
  parallel_result run;
  if (chosen.workers > 0) run = convert_in_parallel(input.source, settings, chosen, output);
  if (run.start == parallel_start::output_failed) {
    close_text_stream(input);
    return -1;
  }
  if (run.start == parallel_start::not_started) {
    if (!open_output(settings, output)) {
      close_text_stream(input);
      return -1;
    }
    const bool reading_ahead = from_pipe && read_pipe_ahead(input, false);
    run.end = convert_words(input, settings.element_width, false, output);
    if (reading_ahead) stop_read_ahead(input);
  }
  int result = finish(output, run.end, cannot_read_file, input_name);
  close_text_stream(input);
  return result;
}
