/*
 * Sends messages to the console and ignores failed writes; a message with a name is first joined
 * in one static buffer, so that a single write carries it.
 */
#include "number_writer/console.h"

#include <cstring>

#include "number_writer/run_settings.h"
#include "platform/platform.h"

namespace {

void write_text(platform::file_handle stream, const char* text) {
  // Nothing useful can be said when the console itself refuses a message.
  (void)platform::write_all(stream, text, std::strlen(text));
}

}  // namespace

void show(const char* text) {
  write_text(platform::standard_output(), text);
}

void report(const char* text) {
  write_text(platform::standard_error(), text);
}

void report(const char* format, const char* name) {
  static char message[name_capacity + 128];
  // The format must hold "%s", as the result is used unchecked.
  const char* hole = std::strstr(format, "%s");
  std::size_t before = static_cast<std::size_t>(hole - format);
  std::size_t name_length = std::strlen(name);
  std::size_t after = std::strlen(hole + 2);
  // A name that leaves no room for the closing zero is dropped whole, not cut.
  if (before + name_length + after >= sizeof message) name_length = 0;
  std::memcpy(message, format, before);
  std::memcpy(message + before, name, name_length);
  // The extra byte is the closing zero, which write_text needs for strlen.
  std::memcpy(message + before + name_length, hole + 2, after + 1);
  write_text(platform::standard_error(), message);
}
