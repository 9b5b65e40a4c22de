// The output file: a flat run of elements, each the low `element_width`
// bytes of a value, least significant byte first, with nothing between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "number_writer/run_settings.h"
#include "platform/platform.h"

constexpr std::size_t output_capacity = 256 * 1024;

struct output_stream {
  platform::file_handle file = platform::no_file;
  const char* name = "";
  bool failed = false;  // a write was refused; later elements are dropped
  std::size_t used = 0;
  // Room for one 4-byte store beyond the capacity, whatever the width.
  unsigned char buffer[output_capacity + 3];
};

// Creates or empties the file named by `output_name`. On failure the message
// is on standard error and the result is false.
bool open_output(const run_settings& settings, output_stream& output);

// Only the widths 1, 2 and 4 make elements; any other width writes nothing.
inline bool writes_elements(std::int8_t element_width) {
  return element_width == 1 || element_width == 2 || element_width == 4;
}

void write_buffered(output_stream& output);

// Stores all four bytes of `value`, least significant first, at `at`; the
// caller keeps only the element's own: one store on any host, the same
// bytes on all.
inline void store_element(std::int32_t value, unsigned char* at) {
  const auto bits = static_cast<std::uint32_t>(value);
  at[0] = static_cast<unsigned char>(bits);
  at[1] = static_cast<unsigned char>(bits >> 8);
  at[2] = static_cast<unsigned char>(bits >> 16);
  at[3] = static_cast<unsigned char>(bits >> 24);
}

inline void write_element(std::int32_t value, std::int8_t element_width, output_stream& output) {
  if (!writes_elements(element_width)) return;
  if (output.used >= output_capacity) write_buffered(output);
  store_element(value, output.buffer + output.used);
  output.used += static_cast<std::size_t>(element_width);
}

// Writes out what is left and closes the file; false, with the message on
// standard error, when any write or the close failed.
bool close_output(output_stream& output);
