// The output file: a flat run of elements, each the low `element_width`
// bytes of a value, least significant byte first, with nothing between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "number_writer/run_settings.h"
#include "platform/platform.h"

constexpr std::size_t output_capacity = 64 * 1024;

struct output_stream {
  platform::file_handle file = platform::no_file;
  const char* name = "";
  bool failed = false;  // a write was refused; later elements are dropped
  std::size_t used = 0;
  unsigned char buffer[output_capacity];
};

// Creates or empties the file named by `output_name`. On failure the message
// is on standard error and the result is false.
bool open_output(const run_settings& settings, output_stream& output);

// Only the widths 1, 2 and 4 make elements; any other width writes nothing.
inline bool writes_elements(std::int8_t element_width) {
  return element_width == 1 || element_width == 2 || element_width == 4;
}

void write_buffered(output_stream& output);

inline void write_element(std::int32_t value, std::int8_t element_width, output_stream& output) {
  if (!writes_elements(element_width)) return;
  if (output.used + 4 > output_capacity) write_buffered(output);
  auto bits = static_cast<std::uint32_t>(value);
  unsigned char* at = output.buffer + output.used;
  for (int i = 0; i < element_width; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
  output.used += static_cast<std::size_t>(element_width);
}

// Writes out what is left and closes the file; false, with the message on
// standard error, when any write or the close failed.
bool close_output(output_stream& output);
