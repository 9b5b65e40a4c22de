// The file run on several threads under arbitrary bytes: the input cut into
// chunks of a size the fuzzer picks, converted by as many threads as it
// picks, read by offset through the system-call seam with short, interrupted
// and failing reads. The output and the way the run ended are checked
// against the byte-at-a-time model; any difference is a trap.
//
// The first seven bytes of an input steer the run, the rest is the text:
//   0     the width: low two bits 0, 1, 2 choose 1, 2, 4; 3 keeps the whole
//         byte as a width that writes nothing
//   1     bit 0 reads are short, bit 1 reads are interrupted now and then,
//         bit 2 no byte from the place that bytes 5-6 give on can be read,
//         bit 3 with it they begin at the start of the 4 KiB page that
//         holds that place, and a read that reaches any of them fails whole,
//         as a read over a disk's bad page does, rather than giving those
//         before; bit 4 the text is repeated to 384 KiB or more, so that
//         chunks fill whole output buffers and hand them over; bits 5-7,
//         when not 0, fail the write of the output that many less one
//   2-3   the chunk size, 1 to 4096 bytes, and for a repeated text no less
//         than makes 256 chunks of it
//   4     the count of worker threads, 1 to 8
//   5-6   where the unreadable bytes begin, within the text
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/text_model.h"
#include "number_writer/conversion_runs.h"
#include "number_writer/parallel_run.h"
#include "number_writer/word_loop.h"
#include "platform/posix_calls.h"
#include "streams/element_output.h"

namespace {

constexpr int source_fd = 3100;
constexpr int output_fd = 3101;
constexpr std::size_t head_size = 7;
constexpr std::size_t disk_page = 4096;

enum : unsigned char {
  short_reads = 1u << 0,
  interrupt_reads = 1u << 1,
  unreadable_tail = 1u << 2,
  fails_whole = 1u << 3,
  repeated = 1u << 4,
};
constexpr unsigned failing_write_shift = 5;
// Enough for a few pieces of output, little enough for many runs a second.
constexpr std::size_t repeated_size = 384 << 10;
constexpr std::size_t most_repeated_chunks = 256;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Read by every worker at once: set before the run, never changed in it.
struct source {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t unreadable_from = SIZE_MAX;
  bool fails_whole = false;
  bool short_reads = false;
  bool interrupts = false;
};

source served;
std::atomic<unsigned> read_count{0};
std::string written;
// The write of the output that fails, counted from 0, and the writes made.
unsigned failing_write = UINT_MAX;
unsigned write_count = 0;

bool write_refused() {
  if (write_count++ != failing_write) return false;
  errno = ENOSPC;
  return true;
}

ssize_t pread_served(int fd, void* bytes, std::size_t capacity, off_t offset) {
  if (fd != source_fd) return platform::real_system_calls().pread(fd, bytes, capacity, offset);
  const unsigned nth = read_count++;
  if (served.interrupts && nth % 5 == 2) {
    errno = EINTR;
    return -1;
  }
  const auto at = static_cast<std::size_t>(offset);
  const bool reaches =
      served.fails_whole ? at + capacity > served.unreadable_from : at >= served.unreadable_from;
  if (reaches) {
    errno = EIO;
    return -1;
  }
  std::size_t count = capacity;
  if (served.unreadable_from - at < count) count = served.unreadable_from - at;
  if (served.short_reads && count > 1) count = 1 + (at * 2654435761u + nth) % count;
  if (at >= served.size) return 0;
  if (count > served.size - at) count = served.size - at;
  std::memcpy(bytes, served.bytes + at, count);
  return static_cast<ssize_t>(count);
}

int open_output_file(const char*, int, mode_t) {
  return output_fd;
}

ssize_t write_captured(int fd, const void* bytes, std::size_t count) {
  if (fd != output_fd) return platform::real_system_calls().write(fd, bytes, count);
  if (write_refused()) return -1;
  written.append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

ssize_t writev_captured(int fd, const struct iovec* pieces, int count) {
  if (fd != output_fd) return platform::real_system_calls().writev(fd, pieces, count);
  if (write_refused()) return -1;
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    written.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    total += pieces[i].iov_len;
  }
  return static_cast<ssize_t>(total);
}

int close_nothing(int fd) {
  return fd == output_fd ? 0 : platform::real_system_calls().close(fd);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char head[head_size] = {};
  const std::size_t head_used = size < head_size ? size : head_size;
  std::memcpy(head, data, head_used);
  std::vector<unsigned char> text(data + head_used, data + size);
  if ((head[1] & repeated) != 0 && !text.empty()) {
    const std::size_t once = text.size();
    while (text.size() < repeated_size) text.insert(text.end(), text.begin(), text.begin() + once);
  }

  static const auto settings = std::make_unique<run_settings>();
  settings->element_width = width_from(head[0]);
  set_name(settings->output_name, "output");
  parallel_plan plan;
  plan.chunk_size = 1 + (head[2] | head[3] << 8) % 4096;
  // Chunks of a few bytes of a repeated text would be hundreds of thousands,
  // each handed from thread to thread: seconds a run on a busy machine.
  if ((head[1] & repeated) != 0 && text.size() / most_repeated_chunks > plan.chunk_size) {
    plan.chunk_size = text.size() / most_repeated_chunks;
  }
  plan.workers = 1 + head[4] % 8;

  served = source{};
  served.bytes = text.data();
  served.size = text.size();
  served.short_reads = (head[1] & short_reads) != 0;
  served.interrupts = (head[1] & interrupt_reads) != 0;
  if ((head[1] & unreadable_tail) != 0) {
    served.unreadable_from = (head[5] | head[6] << 8) % (text.size() + 1);
    served.fails_whole = (head[1] & fails_whole) != 0;
    if (served.fails_whole) served.unreadable_from = served.unreadable_from / disk_page * disk_page;
  }
  // A failed read as well would race the failed write to end the run.
  const unsigned failing = head[1] >> failing_write_shift;
  failing_write = failing == 0 ? UINT_MAX : failing - 1;
  if (failing != 0) served.unreadable_from = SIZE_MAX;
  write_count = 0;
  read_count = 0;
  written.clear();
  platform::posix_calls& calls = platform::system_calls();
  calls.pread = pread_served;
  calls.open = open_output_file;
  calls.write = write_captured;
  calls.writev = writev_captured;
  calls.close = close_nothing;

  static const auto output = std::make_unique<output_stream>();
  const parallel_result run = convert_in_parallel(source_fd, *settings, plan, *output);
  require(run.start == parallel_start::converted);
  const words_end end = run.end;
  write_buffered(*output);

  // A failed read leaves the elements of the words that ended before the
  // first byte that cannot be read, even where the read failed whole: what
  // it asked for is read again in pieces.
  const bool fails = served.unreadable_from <= text.size() &&
                     (served.unreadable_from == 0 ||
                      std::memchr(text.data(), 0x1A, served.unreadable_from) == nullptr);
  const std::size_t seen = fails ? served.unreadable_from : text.size();
  std::string expected;
  text_model::for_each_word(
      text_model::delivered(text.data(), seen), [&](const text_model::word& word) {
        if (fails && !word.ended_by_blank) return false;
        text_model::append_element(expected, text_model::value_of(text_model::text_of(word.bytes)),
                                   settings->element_width);
        return true;
      });
  // The elements go out in pieces of the output's capacity, each once it
  // is whole and a part of one after the run; a last whole one goes out in
  // the run or after it, as the last chunk was converted. After a failed
  // write only the pieces before it are in the file.
  const std::size_t writes = (expected.size() + output_capacity - 1) / output_capacity;
  if (failing_write < writes) {
    const bool last = failing_write + 1 == writes;
    const bool last_is_whole = expected.size() % output_capacity == 0;
    require(output->failed);
    require(end == words_end::write_failed || (last && end == words_end::input_ended));
    require(end == words_end::input_ended || !last || last_is_whole);
    require(written == expected.substr(0, failing_write * output_capacity));
    return 0;
  }
  require(!output->failed);
  require(end == (fails ? words_end::read_failed : words_end::input_ended));
  require(written == expected);
  return 0;
}
