/*
 * Puts functions of its own in the read and write entries of the system-call table, so that a
 * stream reads from a string and an output lands in another. The state behind them is shared by
 * the whole program: one input and one output at a time, and each serve starts the position and
 * the count of reads again.
 */
#include "tests/stream_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_calls.h"
#include "streams/words.h"

namespace {

constexpr int served_fd = 1000;
constexpr int captured_fd = 1001;
std::string written;
served_input current;
std::size_t position = 0;
int reads = 0;

ssize_t read_served(int fd, void* bytes, std::size_t capacity) {
  if (fd != served_fd) return platform::real_system_calls().read(fd, bytes, capacity);
  // The failing read is counted but leaves the position alone, so the next read gives the bytes
  // this one held back.
  if (reads++ == current.failing_read) {
    errno = EIO;
    return -1;
  }
  // Behind the last byte the count is 0, which is how read reports the end of a file.
  std::size_t count = std::min({capacity, current.piece, current.bytes.size() - position});
  std::memcpy(bytes, current.bytes.data() + position, count);
  position += count;
  return static_cast<ssize_t>(count);
}

ssize_t write_captured(int fd, const void* bytes, std::size_t count) {
  if (fd != captured_fd) return platform::real_system_calls().write(fd, bytes, count);
  written.append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

}  // namespace

void serve(text_stream& stream, const served_input& input) {
  current = input;
  position = 0;
  reads = 0;
  platform::system_calls().read = read_served;
  attach_text_stream(stream, served_fd);
}

void reset_served_input() {
  // Puts back the whole table, so a capture ends here too.
  platform::system_calls() = platform::real_system_calls();
}

int reads_served() {
  return reads;
}

void capture(output_stream& output) {
  written.clear();
  platform::system_calls().write = write_captured;
  output.file = captured_fd;
  output.failed = false;
  output.used = 0;
}

const std::string& captured() {
  return written;
}

std::vector<std::string> all_words(text_stream& stream) {
  std::vector<std::string> words;
  char text[256];
  word_buffer buffer{text, sizeof text, false, nullptr};
  while (read_word(stream, buffer) == 1) {
    words.emplace_back(text);
  }
  return words;
}
