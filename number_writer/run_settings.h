// The one record that the command line fills and a conversion run reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for a name as long as a path may be on the platforms we run on,
// terminator included. A longer name is never cut into another one: it is
// marked too long and refused where it would be opened.
constexpr std::size_t name_capacity = 4096;

struct file_name {
  char text[name_capacity] = {};
  bool too_long = false;
};

struct run_settings {
  file_name output_name;
  file_name input_name;  // empty: the numbers are typed at the keyboard
  std::int8_t element_width = 1;
};

// Stores `text` as the name, or marks the name too long.
void set_name(file_name& name, const char* text);
