#include "streams/element_output.h"

#include <cstring>

#include "streams/console.h"

namespace {

constexpr const char* cannot_open = "Could not open \"%s\" for writing!\n";
constexpr const char* cannot_write = "Could not write to \"%s\"!\n";

// Disk space is set aside before the writes, so that the file system need
// not find it page by page as they come: on ext4 that is a third of the
// time of writing a new file. Most outputs are one piece, written at the
// close, which gains too little to be worth the call. From the second piece
// on, up to reserve_step, the room is set aside exactly as far as the piece
// reaches, and nothing lies behind the end at the close; from there on a
// step is set aside at once, and what the close finds unused behind the end
// is given back. That cut costs as much as writing a few hundred kB, which
// only a large output makes up for.
constexpr std::uint64_t reserve_step = 2 * 1024 * 1024;
static_assert(reserve_step >= output_capacity, "one step ahead holds any piece");

// The stream an interrupt must finish before the program dies.
output_stream* open_stream = nullptr;

void reserve_for(output_stream& output, std::size_t count) {
  const std::uint64_t end = output.written + count;
  if (output.reserving && output.written > 0 && end > output.reserved) {
    const std::uint64_t length = end <= reserve_step ? end - output.reserved : reserve_step;
    output.reserving = platform::reserve_space(output.file, output.reserved, length);
    // Counted even when refused: the system may have set a part aside.
    output.reserved += length;
  }
  output.written = end;
}

// A pipe narrower than the piece takes it in pieces that each fit, so that
// every write hands the reader a full pipe rather than a page at a time.
bool write_in_pieces(const output_stream& output, const unsigned char* bytes, std::size_t count) {
  const std::size_t most = output.pipe_holds > 0 ? output.pipe_holds : count;
  for (std::size_t done = 0; done < count; done += most) {
    const std::size_t piece = count - done < most ? count - done : most;
    if (!platform::write_all(output.file, bytes + done, piece)) return false;
  }
  return true;
}

bool write_piece(output_stream& output, const unsigned char* bytes, std::size_t count) {
  reserve_for(output, count);
  return write_in_pieces(output, bytes, count);
}

// Space set aside behind the last byte written would stay with the file; a
// write that failed may have left the file shorter than was counted.
void release_reserve(const output_stream& output) {
  if (output.reserved > output.written || (output.failed && output.reserved > 0)) {
    platform::release_unused_space(output.file);
  }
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
  output.reserving = false;
  output.pipe_holds = 0;
  output.file = settings.output_name.too_long
                    ? platform::no_file
                    : platform::create_for_writing(settings.output_name.text);
  if (output.file == platform::no_file) {
    report(cannot_open, output.name);
    return false;
  }
  output.pipe_holds = platform::widen_pipe(output.file);
  output.reserving = output.pipe_holds == 0 && platform::is_regular_file(output.file);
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
  if (output.pipe_holds == 0 || total <= output.pipe_holds) {
    output.failed = !platform::write_all_pieces(output.file, pieces, count);
    return;
  }
  for (std::size_t i = 0; i < count && !output.failed; ++i) {
    output.failed = !write_in_pieces(output, static_cast<const unsigned char*>(pieces[i].bytes),
                                     pieces[i].count);
  }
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
