// The output file: a flat run of elements, each the low `element_width`
// bytes of a value, least significant byte first, with nothing between them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"
#include "streams/run_settings.h"

constexpr std::size_t output_capacity = 256 * 1024;

struct output_stream;

// Where full buffers go instead of to the file: the elements are a part of
// the output made apart, which whoever set the sink writes out in its turn.
struct output_sink {
  void* context = nullptr;
  void (*take_full_buffer)(void* context, output_stream& output) = nullptr;
  // How many bytes of whole elements the buffer holds, told to the sink's
  // owner, which may have to take them before the part is finished; stored
  // only where the stream's count is up to date.
  std::atomic<std::size_t>* published = nullptr;
};

struct output_stream {
  platform::file_handle file = platform::no_file;
  const char* name = "";
  bool failed = false;  // a write was refused; later elements are dropped
  std::size_t used = 0;
  // Bytes written to `file`, and how far disk space was set aside for them,
  // while the system does that; only a regular file is given space.
  std::uint64_t written = 0;
  std::uint64_t reserved = 0;
  bool reserving = false;
  // The bytes the pipe that `file` is holds, 0 when it is none: a write
  // goes to it in pieces of at most that many.
  std::size_t pipe_holds = 0;
  // When set, a full buffer goes to it instead of to `file`.
  output_sink sink;
  // Room for one 4-byte store beyond the capacity, whatever the width. Left
  // uninitialised, as the text stream's block is: a small output touches
  // only its first page.
  unsigned char buffer[output_capacity + 3];
};

// Creates or empties the file named by `output_name`. On failure the message
// is on standard error and the result is false.
bool open_output(const run_settings& settings, output_stream& output);

void write_buffered(output_stream& output);

// Tells the sink's owner how far the buffer holds whole elements; a word
// before an input that may take long to read, such as a very long word, is
// thus never lost to an interrupt.
inline void publish_elements(output_stream& output) {
  if (output.sink.published != nullptr) {
    output.sink.published->store(output.used, std::memory_order_release);
  }
}

// The host's byte order, which the kernels' loads of text ask as well: an
// element's bytes, and a word's, must come out the same on every host.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool host_is_little_endian = false;
#else
constexpr bool host_is_little_endian = true;
#endif

// Adds `count` bytes of whole elements made elsewhere, written out in the
// very pieces that write_element writes: a full buffer goes out when a byte
// more comes, or at once when `more_follow` says that one is on its way.
void append_elements(output_stream& output, const unsigned char* bytes, std::size_t count,
                     bool more_follow);
// Writes a piece of the output that lies in `count` places elsewhere, of
// output_capacity bytes as write_element writes them, in one write; the
// stream's own buffer must be empty.
void write_gathered(output_stream& output, const platform::piece* pieces, std::size_t count);

// Stores all four bytes of `value`, least significant first, at `at`; the
// caller keeps only the element's own: one store on any host, the same
// bytes on all. On a little-endian host the value is copied as it is held,
// as not every compiler sees that the four byte stores are one. Always
// inlined, as are the writer's steps: a kernel built for a wider
// instruction set must leave no copy of its own of them for the rest of
// the program to call.
[[gnu::always_inline]] inline void store_element(std::int32_t value, unsigned char* at) {
  const auto bits = static_cast<std::uint32_t>(value);
  if (host_is_little_endian) {
    std::memcpy(at, &bits, sizeof bits);
  } else {
    at[0] = static_cast<unsigned char>(bits);
    at[1] = static_cast<unsigned char>(bits >> 8);
    at[2] = static_cast<unsigned char>(bits >> 16);
    at[3] = static_cast<unsigned char>(bits >> 24);
  }
}

// Elements of `width` bytes go straight into the output's buffer through a
// count of its own: a store of a byte may alias anything, so a count kept
// in the stream itself would be reloaded after every element. The stream's
// count is brought up to date when the writer goes, and must be before the
// input is read again, as an interrupt writes out what the stream holds.
// A width of 0 stands for every width that writes nothing.
template <std::size_t width>
struct element_writer {
  output_stream& output;
  std::size_t used;

  [[gnu::always_inline]] explicit element_writer(output_stream& into)
      : output(into), used(into.used) {}
  element_writer(const element_writer&) = delete;
  element_writer& operator=(const element_writer&) = delete;
  [[gnu::always_inline]] ~element_writer() { output.used = used; }

  [[gnu::always_inline]] void add(std::int32_t value) {
    if constexpr (width == 0) return;
    if (used >= output_capacity) {
      output.used = used;
      write_buffered(output);
      used = output.used;
    }
    store_element(value, output.buffer + used);
    used += width;
  }

  // Stores an element that has room (has_room_for): the kernels never write
  // the buffer out themselves, so that none waits in the middle of its scan
  // for a full buffer's turn to be written.
  [[gnu::always_inline]] void put(std::int32_t value) {
    if constexpr (width == 0) return;
    store_element(value, output.buffer + used);
    used += width;
  }

  // Whether `count` elements can be stored at once, from `at_end` on, and
  // counted by `added`. Such stores never write the buffer out: it is
  // written out only when it is full, element by element, so that the
  // writes are the same whichever way the elements came.
  [[gnu::always_inline]] bool has_room_for(std::size_t count) const {
    return used + count * width <= output_capacity;
  }

  [[gnu::always_inline]] unsigned char* at_end() { return output.buffer + used; }

  [[gnu::always_inline]] void added(std::size_t count) { used += count * width; }
};

// Calls `convert` with the element width as a constant: 1, 2 and 4 make
// elements of that many bytes, any other width makes none, which 0 stands
// for. This is the one place that knows which widths write.
template <typename Convert>
decltype(auto) at_element_width(std::int8_t element_width, Convert&& convert) {
  switch (element_width) {
    case 1:
      return convert(std::integral_constant<std::size_t, 1>{});
    case 2:
      return convert(std::integral_constant<std::size_t, 2>{});
    case 4:
      return convert(std::integral_constant<std::size_t, 4>{});
    default:
      return convert(std::integral_constant<std::size_t, 0>{});
  }
}

// Writes out what is left and closes the file; false, with the message on
// standard error, when any write or the close failed.
bool close_output(output_stream& output);
