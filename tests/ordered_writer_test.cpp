// The order of the threaded run's output, without threads: sequences of
// elements taken from chunks, copies, interrupts and ends, against the
// pieces one thread writes, which are the only ones the writer may write.
#include "number_writer/ordered_writer.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_calls.h"

namespace {

constexpr std::size_t piece = output_capacity;
constexpr int written_fd = 4242;
constexpr std::uint64_t none = UINT64_MAX;
constexpr std::uint64_t unchecked = UINT64_MAX - 1;

// The writes of the output, each whole, and the write that is refused.
std::vector<std::string> writes;
int refused_write = -1;

bool refused() {
  if (static_cast<int>(writes.size()) != refused_write) return false;
  errno = ENOSPC;
  return true;
}

ssize_t write_captured(int fd, const void* bytes, std::size_t count) {
  if (fd != written_fd) return platform::real_system_calls().write(fd, bytes, count);
  if (refused()) return -1;
  writes.emplace_back(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

ssize_t writev_captured(int fd, const struct iovec* pieces, int count) {
  if (fd != written_fd) return platform::real_system_calls().writev(fd, pieces, count);
  if (refused()) return -1;
  if (count > static_cast<int>(platform::most_pieces)) return -1;
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
  }
  writes.push_back(bytes);
  return static_cast<ssize_t>(bytes.size());
}

enum class step_kind {
  take,       // `count` bytes of chunk `chunk`, in a buffer of their own
  copy,       // the pending elements into the output's buffer, as at a hand-over
  far,        // copy_pending_far_behind(`chunk`, `count`)
  interrupt,  // the pending ones copied, `count` bytes published behind them, all written
  end,        // the pending ones copied, and the output closed
};

struct step {
  step_kind kind;
  std::uint64_t chunk = 0;
  std::size_t count = 0;
  // The first chunk pending after the step, none when nothing is.
  std::uint64_t pending_from = unchecked;
};

step take(std::uint64_t chunk, std::size_t count, std::uint64_t pending_from = unchecked) {
  return {step_kind::take, chunk, count, pending_from};
}

struct sequence {
  const char* what;
  std::vector<step> steps;
  std::vector<std::size_t> written;  // the sizes of the writes, in order
  int refused_write = -1;
};

const step copy{step_kind::copy};
const step end{step_kind::end};

step far(std::uint64_t chunk, std::size_t distance, std::uint64_t pending_from) {
  return {step_kind::far, chunk, distance, pending_from};
}

step interrupt(std::size_t published) {
  return {step_kind::interrupt, 0, published};
}

class OrderedWriter : public testing::Test {
 protected:
  void SetUp() override {
    platform::system_calls().write = write_captured;
    platform::system_calls().writev = writev_captured;
  }
  void TearDown() override { platform::system_calls() = platform::real_system_calls(); }

  // Bytes that differ from take to take, so that a piece out of order or
  // written twice shows.
  const unsigned char* new_source(std::size_t count) {
    sources.emplace_back(count);
    std::vector<unsigned char>& bytes = sources.back();
    for (std::size_t i = 0; i < count; ++i) {
      bytes[i] = static_cast<unsigned char>((sources.size() * 131 + i * 7 + i / 251) & 0xFF);
    }
    expected.append(bytes.begin(), bytes.end());
    return bytes.data();
  }

  bool is_pending(const std::vector<unsigned char>& source) const {
    for (std::size_t i = 0; i < writer.pending_count; ++i) {
      const unsigned char* at = writer.pending[i].bytes;
      if (at >= source.data() && at < source.data() + source.size()) return true;
    }
    return false;
  }

  // A chunk's buffers are used again as soon as nothing of them is pending.
  void scribble_over_the_sources_not_pending() {
    for (std::vector<unsigned char>& source : sources) {
      if (!is_pending(source)) std::fill(source.begin(), source.end(), 0xEE);
    }
  }

  void run(const step& s) {
    switch (s.kind) {
      case step_kind::take:
        take_elements(writer, s.chunk, new_source(s.count), s.count);
        break;
      case step_kind::copy:
        copy_pending_to_buffer(writer);
        break;
      case step_kind::far:
        copy_pending_far_behind(writer, s.chunk, s.count);
        break;
      case step_kind::interrupt:
        copy_pending_to_buffer(writer);
        append_elements(*writer.output, new_source(s.count), s.count, true);
        write_buffered(*writer.output);
        break;
      case step_kind::end:
        copy_pending_to_buffer(writer);
        write_buffered(*writer.output);
        break;
    }
    scribble_over_the_sources_not_pending();
  }

  std::unique_ptr<output_stream> output = std::make_unique<output_stream>();
  ordered_writer writer;
  std::list<std::vector<unsigned char>> sources;
  std::string expected;
};

TEST_F(OrderedWriter, WritesThePiecesOfOneThread) {
  const sequence sequences[] = {
      {"one small chunk", {take(0, 1000, 0), end}, {1000}},
      {"a chunk of one piece", {take(0, piece), end}, {piece}},
      {"a chunk of several pieces and a bit",
       {take(0, 3 * piece + 5, 0), take(1, piece - 5), end},
       {piece, piece, piece, piece}},
      {"pieces gathered from many chunks",
       {take(0, piece / 3, 0), take(1, piece / 3, 0), take(2, piece / 3, 0), take(3, piece / 3, 3),
        take(4, 7, 3), end},
       {piece, 4 * (piece / 3) + 7 - piece}},
      {"more small chunks than a write gathers",
       {take(0, 100), take(1, 100), take(2, 100), take(3, 100), take(4, 100), take(5, 100),
        take(6, 100), take(7, 100), take(8, 100), take(9, 100), take(10, 100), take(11, 100),
        take(12, 100), take(13, 100), take(14, 100), take(15, 100, 0), take(16, 100, none), end},
       {1700}},
      {"copied at a hand-over, then filled up to a piece",
       {take(0, 1000, 0), copy, take(0, piece, 0), take(1, 10, 0), end},
       {piece, 1010}},
      {"copied, then less than the room left",
       {take(0, 1000), copy, take(1, 500, none), take(2, 200), end},
       {1700}},
      {"an interrupt writes what was taken and what was published",
       {take(0, 5000), take(1, 7000), interrupt(300)},
       {12300}},
      {"an interrupt behind whole pieces",
       {take(0, piece + 10, 0), interrupt(piece)},
       {piece, piece, 10}},
      {"pending far behind is copied, nearer is not",
       {take(0, 100, 0), far(1, 2, 0), take(1, 100, 0), far(2, 2, none), take(2, 100, none),
        far(3, 2, none), end},
       {300}},
      {"nothing after a refused write",
       {take(0, 3 * piece), take(1, 100), interrupt(10)},
       {piece},
       1},
      {"the first write refused", {take(0, piece + 1), end}, {}, 0},
  };
  for (const sequence& s : sequences) {
    writes.clear();
    refused_write = s.refused_write;
    *output = output_stream{};
    output->file = written_fd;
    writer = ordered_writer{};
    writer.output = output.get();
    sources.clear();
    expected.clear();
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      run(s.steps[i]);
      if (s.steps[i].pending_from != unchecked) {
        EXPECT_EQ(first_pending_chunk(writer, none), s.steps[i].pending_from)
            << s.what << ", step " << i;
      }
    }
    std::vector<std::size_t> sizes;
    std::string bytes;
    for (const std::string& write : writes) {
      sizes.push_back(write.size());
      bytes += write;
    }
    EXPECT_EQ(sizes, s.written) << s.what;
    EXPECT_EQ(output->failed, s.refused_write >= 0) << s.what;
    EXPECT_TRUE(bytes == expected.substr(0, bytes.size())) << s.what;
    if (s.refused_write < 0) {
      EXPECT_EQ(bytes.size(), expected.size()) << s.what;
    }
  }
}

}  // namespace
