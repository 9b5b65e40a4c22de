#include "streams/run_settings.h"

#include <cstring>

void set_name(file_name& name, const char* text) {
  std::size_t length = std::strlen(text);
  name.too_long = length >= name_capacity;
  name.whole = name.too_long ? text : nullptr;
  // Only `whole` is shown of a name too long; the part kept here is never
  // opened.
  if (name.too_long) length = name_capacity - 1;
  std::memcpy(name.text, text, length);
  name.text[length] = '\0';
}
