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
  // Set with `too_long`: the whole name as it was given, which the messages
  // show; its owner keeps it for as long as the settings live.
  const char* whole = nullptr;
};

struct run_settings {
  file_name output_name;
  file_name input_name;  // empty: the numbers are typed at the keyboard
  std::int8_t element_width = 1;
};

// Stores `text` as the name, or marks the name too long and keeps a pointer
// to `text`, which must then outlive the settings.
void set_name(file_name& name, const char* text);

// The name as it was given, whole, for a message.
inline const char* given_name(const file_name& name) {
  return name.too_long && name.whole != nullptr ? name.whole : name.text;
}
