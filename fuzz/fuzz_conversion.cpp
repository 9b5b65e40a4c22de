// The input side under arbitrary bytes: the text stream, the word and number
// readers, the plain-number shortcut and the element output, in both runs'
// shapes, with the input cut into reads of uneven sizes. Every result is
// checked against the byte-at-a-time model; any difference is a trap.
//
// The first six bytes of an input steer the run, the rest is the text:
//   0     the width: low two bits 0, 1, 2 choose 1, 2, 4; 3 keeps the whole
//         byte as a width that writes nothing
//   1     bit 0 the keyboard run's shape (stop word on), bit 1 one read fails,
//         bit 2 reads are interrupted now and then, bits 3 and 7 both set put
//         the text behind nearly a whole block of filler, bits 4-5 the
//         filler's kind
//   2-5   the seed of the read sizes; byte 2 also trims the filler, the low
//         nibble of byte 5 is the read that fails, its high nibble picks the
//         plain-word kernel among those the processor can run
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fast_path/plain_words.h"
#include "fuzz/read_sizes.h"
#include "fuzz/text_model.h"
#include "number_writer/conversion_runs.h"
#include "number_writer/word_loop.h"
#include "platform/posix_calls.h"
#include "streams/element_output.h"
#include "streams/text_stream.h"

namespace {

constexpr int source_fd = 3000;
constexpr int output_fd = 3001;
constexpr std::size_t head_size = 6;

enum : unsigned char {
  keyboard_shape = 1u << 0,
  fail_one_read = 1u << 1,
  interrupt_reads = 1u << 2,
  fill_a_block = 1u << 3,
  fill_a_block_too = 1u << 7,  // both bits: a quarter of all inputs, as such a run is slow
};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

struct source {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  read_sizes sizes{0};
  int reads = 0;
  int failing_read = -1;
  bool interrupts = false;
  bool first_read_whole = false;
  bool ended = false;  // a read has answered that there is no more data
  bool failed = false;
  std::size_t failed_at = 0;     // the bytes served before the read that failed
  std::size_t last_read_at = 0;  // the bytes served before the last read was asked for
};

source served;
std::string written;

ssize_t read_served(int fd, void* bytes, std::size_t capacity) {
  if (fd != source_fd) return platform::real_system_calls().read(fd, bytes, capacity);
  // A terminal that has answered "no more" would wait for more typing if
  // asked again, so asking again is a fault, not a harmless extra call.
  require(!served.ended);
  served.last_read_at = served.position;
  const int read = served.reads++;
  if (read == served.failing_read) {
    served.failed = true;
    served.failed_at = served.position;
    errno = EIO;
    return -1;
  }
  if (served.interrupts && (served.sizes.next() & 7u) == 0) {
    errno = EINTR;
    return -1;
  }
  std::size_t count = read == 0 && served.first_read_whole ? capacity : served.sizes.size(capacity);
  const std::size_t left = served.size - served.position;
  if (count > left) count = left;
  if (count == 0) served.ended = true;
  if (count > 0) std::memcpy(bytes, served.bytes + served.position, count);
  served.position += count;
  return static_cast<ssize_t>(count);
}

ssize_t write_captured(int fd, const void* bytes, std::size_t count) {
  if (fd != output_fd) return platform::real_system_calls().write(fd, bytes, count);
  written.append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

std::int8_t width_from(unsigned char byte) {
  switch (byte & 3u) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return static_cast<std::int8_t>(byte);
  }
}

// A block's worth of filler to put the text behind, so that the plain-number
// shortcut meets the block's very end and the output fills its buffer. Made
// once per kind: the fuzzer should spend its time on the tool.
const std::vector<unsigned char>& filler(unsigned kind) {
  static const char* const units[] = {" ", "1 ", "-2147483648\n", "12\r\n"};
  static std::vector<unsigned char> made[4];
  std::vector<unsigned char>& bytes = made[kind & 3u];
  if (bytes.empty()) {
    const char* unit = units[kind & 3u];
    const std::size_t unit_length = std::strlen(unit);
    while (bytes.size() + unit_length <= block_capacity) {
      bytes.insert(bytes.end(), unit, unit + unit_length);
    }
    bytes.resize(block_capacity, ' ');
  }
  return bytes;
}

// What the tool may not have read past when it asked for more: the first
// 0x1A, and in the keyboard run the stop word with a blank behind it.
void require_no_needless_read(const std::vector<unsigned char>& text, bool keyboard) {
  if (served.reads == 0) return;
  const std::size_t before = served.last_read_at;
  require(before == 0 || std::memchr(text.data(), 0x1A, before) == nullptr);
  if (!keyboard) return;
  bool stopped = false;
  text_model::for_each_word(text_model::delivered(text.data(), before),
                            [&](const text_model::word& word) {
                              stopped = word.ended_by_blank && text_model::is_stop_word(word.bytes);
                              return !stopped;
                            });
  require(!stopped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char head[head_size] = {};
  const std::size_t head_used = size < head_size ? size : head_size;
  std::memcpy(head, data, head_used);
  const std::int8_t width = width_from(head[0]);
  const unsigned flags = head[1];
  const bool keyboard = (flags & keyboard_shape) != 0;

  std::vector<unsigned char> text;
  const bool filled = (flags & fill_a_block) != 0 && (flags & fill_a_block_too) != 0;
  if (filled) {
    // Cut from the front, which may leave a part of a word there: it is a
    // word like any other to both readers.
    const std::vector<unsigned char>& bytes = filler(flags >> 4);
    text.assign(bytes.begin() + (head[2] & 63u), bytes.end());
  }
  text.insert(text.end(), data + head_used, data + size);

  served = source{};
  served.bytes = text.data();
  served.size = text.size();
  served.sizes = read_sizes(static_cast<std::uint32_t>(head[2]) | head[3] << 8 | head[4] << 16 |
                            static_cast<std::uint32_t>(head[5]) << 24);
  served.interrupts = (flags & interrupt_reads) != 0;
  served.first_read_whole = filled;
  if ((flags & fail_one_read) != 0) served.failing_read = head[5] & 15;
  written.clear();
  platform::system_calls().read = read_served;
  platform::system_calls().write = write_captured;

  // Each over 256 KiB: made once, on the heap so that a step past either
  // end is caught.
  static text_stream* const stream = new text_stream;
  static output_stream* const output = new output_stream;
  attach_text_stream(*stream, source_fd);
  output->file = output_fd;
  output->name = "output";
  output->failed = false;
  output->used = 0;

  const plain_kernel& kernel = runnable_kernel((head[5] >> 4) % runnable_kernel_count());
  const words_end end = convert_words(*stream, width, keyboard, *output, kernel);
  write_buffered(*output);
  require(!output->failed);

  std::string expected;
  words_end expected_end = words_end::input_ended;
  const std::size_t seen = served.failed ? served.failed_at : text.size();
  text_model::for_each_word(
      text_model::delivered(text.data(), seen), [&](const text_model::word& word) {
        // A word cut short by the failed read is not converted.
        if (served.failed && !word.ended_by_blank) return false;
        if (keyboard && text_model::is_stop_word(word.bytes)) {
          expected_end = words_end::stop_word;
          return false;
        }
        text_model::append_element(expected, text_model::value_of(text_model::text_of(word.bytes)),
                                   width);
        return true;
      });
  if (served.failed) {
    // A failed read can only have been asked for before the stop word.
    require(expected_end != words_end::stop_word);
    // The output then holds exactly the elements of the words completed
    // before the failure: a prefix of the whole input's, in whole elements.
    expected_end = words_end::read_failed;
  }
  require(end == expected_end);
  require(written == expected);
  require(stream->read_error == served.failed);
  require(end != words_end::input_ended || end_of_file(*stream));
  require_no_needless_read(text, keyboard);
  return 0;
}
