#include "streams/console.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "streams/run_settings.h"

namespace {

void write_text(platform::file_handle stream, const char* text, std::size_t length) {
  // Nothing useful can be said when the console itself refuses a message.
  (void)platform::write_all(stream, text, length);
}

void write_text(platform::file_handle stream, const char* text) {
  write_text(stream, text, std::strlen(text));
}

}  // namespace

void show(const char* text) {
  write_text(platform::standard_output(), text);
}

void report(const char* text) {
  write_text(platform::standard_error(), text);
}

void report(const char* format, const char* name) {
  // Any name that can be opened fits here; only a longer one, which is
  // refused, needs room of its own.
  static char common[name_capacity + 128];
  const char* hole = std::strstr(format, "%s");
  const std::size_t before = static_cast<std::size_t>(hole - format);
  const std::size_t name_length = std::strlen(name);
  const std::size_t after = std::strlen(hole + 2);
  const std::size_t length = before + name_length + after;
  std::unique_ptr<char[]> own;
  char* message = common;
  if (length >= sizeof common) {
    own.reset(new (std::nothrow) char[length]);
    message = own.get();
  }
  const platform::file_handle error = platform::standard_error();
  if (message == nullptr) {
    // Without the room, the message still comes whole, in three writes.
    write_text(error, format, before);
    write_text(error, name, name_length);
    write_text(error, hole + 2, after);
    return;
  }
  std::memcpy(message, format, before);
  std::memcpy(message + before, name, name_length);
  std::memcpy(message + before + name_length, hole + 2, after);
  write_text(error, message, length);
}
