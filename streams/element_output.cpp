#include "streams/element_output.h"

#include <cstring>

#include "streams/console.h"

namespace {

constexpr const char* cannot_open = "Could not open \"%s\" for writing!\n";
constexpr const char* cannot_write = "Could not write to \"%s\"!\n";

// Disk space is set aside this far ahead of the writes, in one step, so that
// the file system need not find it page by page as they come: on ext4 that
// is a third of the time of writing a new file.
constexpr std::uint64_t reserve_step = 2 * 1024 * 1024;
static_assert(reserve_step >= output_capacity, "one step ahead holds any piece");

// The stream an interrupt must finish before the program dies.
output_stream* open_stream = nullptr;

// Nothing is set aside for the first piece: most outputs are small and are
// that one piece, written at the close, and giving back the rest of a step
// would cost them more than the file system's finding room for one write.
void reserve_for(output_stream& output, std::size_t count) {
  if (output.reserving && output.written > 0 && output.written + count > output.reserved) {
    output.reserving = platform::reserve_space(output.file, output.reserved, reserve_step);
    output.reserved += reserve_step;
  }
  output.written += count;
}

bool write_piece(output_stream& output, const unsigned char* bytes, std::size_t count) {
  reserve_for(output, count);
  return platform::write_all(output.file, bytes, count);
}

// Space set aside past the last write would stay with the file.
void release_reserve(const output_stream& output) {
  if (output.reserved > 0) platform::release_unused_space(output.file);
}

void finish_after_interrupt() {
  if (open_stream == nullptr) return;
  write_buffered(*open_stream);
  release_reserve(*open_stream);
  platform::close_file(open_stream->file);
  open_stream = nullptr;
}

}  // namespace

bool open_output(const run_settings& settings, output_stream& output) {
  output.name = given_name(settings.output_name);
  output.failed = false;
  output.used = 0;
  output.written = 0;
  output.reserved = 0;
  output.reserving = true;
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
    if (output.sink.take_full_buffer != nullptr) {
      output.sink.take_full_buffer(output.sink.context, output);
    } else {
      output.failed = !write_piece(output, output.buffer, output.used);
    }
  }
  output.used = 0;
}

void append_elements(output_stream& output, const unsigned char* bytes, std::size_t count,
                     bool more_follow) {
  while (count > 0 && !output.failed) {
    if (output.used >= output_capacity) write_buffered(output);
    if (output.used == 0 && count > output_capacity) {
      // A whole piece with more behind it goes out from where it is.
      output.failed = !write_piece(output, bytes, output_capacity);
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
  if (more_follow && output.used >= output_capacity) write_buffered(output);
}

void write_gathered(output_stream& output, const platform::piece* pieces, std::size_t count) {
  if (output.failed) return;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].count;
  reserve_for(output, total);
  output.failed = !platform::write_all_pieces(output.file, pieces, count);
}

bool close_output(output_stream& output) {
  write_buffered(output);
  platform::set_interrupt_action(nullptr);
  open_stream = nullptr;
  release_reserve(output);
  bool closed = platform::close_file(output.file);
  output.file = platform::no_file;
  if (output.failed || !closed) {
    report(cannot_write, output.name);
    return false;
  }
  return true;
}
