// An input source read a block at a time under the text rules: a carriage
// return is dropped and the byte behind it delivered as it is, the first
// 0x1A ends the data, and a UTF-8 byte-order mark at the very start is
// skipped.
#pragma once

#include <cstddef>

#include "platform/platform.h"

constexpr std::size_t block_capacity = 256 * 1024;
constexpr std::size_t block_slack = 16;
constexpr int end_of_input = -1;

struct text_stream {
  platform::file_handle source = platform::no_file;
  bool is_standard_input = false;
  // Set once a read of the source finds no more data; never cleared.
  bool end_of_file = false;
  // Set when the source reports a failed read; never cleared, and the next
  // request reads again.
  bool read_error = false;
  // The source has nothing more to give: a 0x1A was met, or the end came
  // while looking for a byte-order mark.
  bool data_ended = false;
  bool at_start = true;
  std::size_t next = 0;
  std::size_t end = 0;
  // With room behind the data for the wide loads of the plain-word path.
  unsigned char block[block_capacity + block_slack] = {};
};

// The process's one standard input stream.
text_stream& standard_input_stream();

// Opens `name` for reading; false when it cannot be opened or is a directory.
bool open_text_stream(text_stream& stream, const char* name);
void close_text_stream(text_stream& stream);
// Makes `stream` read from `source` as if freshly opened.
void attach_text_stream(text_stream& stream, platform::file_handle source, bool is_standard_input);

// Reads the next block into the stream; false, with the indicators set as
// they should be, when no byte came.
bool refill(text_stream& stream);

// The next raw byte, before the carriage-return rule, or end_of_input.
inline int next_raw_byte(text_stream& stream) {
  if (stream.next == stream.end && !refill(stream)) return end_of_input;
  return stream.block[stream.next++];
}

// The next byte under the text rules, or end_of_input.
inline int next_byte(text_stream& stream) {
  int byte = next_raw_byte(stream);
  if (byte == '\r') byte = next_raw_byte(stream);
  return byte;
}
