/*
 * Gathers elements in a buffer and writes it out when full, recording a refused write in the
 * stream for close_output to report. From open_output to close_output, open_stream points at the
 * stream so that an interrupt can flush and close the file; it holds one stream at a time.
 */
#include "number_writer/element_output.h"

#include <cstring>

#include "number_writer/console.h"

namespace {

constexpr const char* cannot_open = "Could not open \"%s\" for writing!\n";
constexpr const char* cannot_write = "Could not write to \"%s\"!\n";

// The stream an interrupt must finish before the program dies.
output_stream* open_stream = nullptr;

void finish_after_interrupt() {
  if (open_stream == nullptr) return;
  write_buffered(*open_stream);
  platform::close_file(open_stream->file);
  open_stream = nullptr;
}

}  // namespace

bool open_output(const run_settings& settings, output_stream& output) {
  output.name = settings.output_name.text;
  output.failed = false;
  output.used = 0;
  output.file = settings.output_name.too_long
                    ? platform::no_file
                    : platform::create_for_writing(settings.output_name.text);
  if (output.file == platform::no_file) {
    report(cannot_open, output.name);
    return false;
  }
  open_stream = &output;
  platform::set_interrupt_action(finish_after_interrupt);
  return true;
}

void write_buffered(output_stream& output) {
  if (!output.failed && output.used > 0) {
    if (output.hand_over != nullptr) {
      output.hand_over(output);
    } else {
      output.failed = !platform::write_all(output.file, output.buffer, output.used);
    }
  }
  // Emptied after a failure too, so that callers that go on adding elements do not run past the
  // buffer.
  output.used = 0;
}

void append_elements(output_stream& output, const unsigned char* bytes, std::size_t count,
                     bool more_follow) {
  while (count > 0 && !output.failed) {
    if (output.used >= output_capacity) write_buffered(output);
    // With an empty buffer and 600 KiB given, two pieces of 256 KiB go out directly and the last
    // 88 KiB is copied.
    if (output.used == 0 && count > output_capacity) {
      // A whole piece with more behind it goes out from where it is.
      output.failed = !platform::write_all(output.file, bytes, output_capacity);
      bytes += output_capacity;
      count -= output_capacity;
      continue;
    }
    const std::size_t room = output_capacity - output.used;
    const std::size_t taken = count < room ? count : room;
    std::memcpy(output.buffer + output.used, bytes, taken);
    output.used += taken;
    bytes += taken;
    count -= taken;
  }
  // Without more to follow, a full buffer stays for the next append or the close to write.
  if (more_follow && output.used >= output_capacity) write_buffered(output);
}

bool close_output(output_stream& output) {
  write_buffered(output);
  // Taken away before the file is closed, so that the interrupt action cannot close the same
  // handle again.
  platform::set_interrupt_action(nullptr);
  open_stream = nullptr;
  bool closed = platform::close_file(output.file);
  output.file = platform::no_file;
  if (output.failed || !closed) {
    report(cannot_write, output.name);
    return false;
  }
  return true;
}
