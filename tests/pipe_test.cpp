// Runs whose output or input is a pipe, through the system-call seam: the
// tool asks for a wider pipe, and whether the system grants it, refuses it,
// or grants less, the elements and the messages are the same, for outputs
// that fill the pipe many times over and for a reader that is slow. The
// pipes are the system's own; only the answers to the resize are made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "number_writer/conversion_runs.h"
#include "number_writer/parallel_run.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "streams/text_stream.h"
#include "tests/fake_system.h"

// Only Linux tells and changes what a pipe holds.
#if defined(F_SETPIPE_SZ)

namespace {

// The pipe as the run finds it, and how the system answers a request to
// resize it.
struct pipe_answers {
  int made_with = 65536;     // what the pipe holds before the run asks
  bool refuses = false;      // as for a user past the system's limit on pipes
  long limit = 1024 * 1024;  // what the system tells a user's pipe may hold
};

pipe_answers answers;
int resize_requests = 0;
int largest_request = 0;
// The most bytes one write (or gathered write) handed to a pipe, and the
// least the pipe held at any write.
std::size_t largest_write = 0;
std::size_t narrowest_pipe = SIZE_MAX;
platform::posix_calls beneath;

int resize_as_told(int fd, int size) {
  ++resize_requests;
  largest_request = std::max(largest_request, size);
  if (!answers.refuses) return beneath.set_pipe_size(fd, size);
  errno = EPERM;
  return -1;
}

long limit_as_told() {
  return answers.limit;
}

bool is_pipe(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

void note_write(int fd, std::size_t count) {
  if (!is_pipe(fd)) return;
  largest_write = std::max(largest_write, count);
  const int holds = fcntl(fd, F_GETPIPE_SZ);
  if (holds > 0) narrowest_pipe = std::min(narrowest_pipe, static_cast<std::size_t>(holds));
}

ssize_t write_noted(int fd, const void* bytes, std::size_t count) {
  note_write(fd, count);
  return beneath.write(fd, bytes, count);
}

ssize_t writev_noted(int fd, const struct iovec* pieces, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  note_write(fd, total);
  return beneath.writev(fd, pieces, count);
}

std::string contents(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string file_for_this_test(const char* kind) {
  return testing::TempDir() + "zorbel_" + std::to_string(getpid()) + "_pipe_" + kind + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Word i is five digits and a blank, so that a block and a pipe's fill
// mostly end inside a word; its element, at width 4, is i modulo 100000.
struct numbered_text {
  std::string text;
  std::string elements;
};

numbered_text numbered(int count) {
  numbered_text made;
  for (int i = 0; i < count; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "%05d%c", i % 100000, i % 9 == 0 ? '\n' : ' ');
    made.text += word;
    const auto value = static_cast<std::uint32_t>(i % 100000);
    const char bytes[] = {static_cast<char>(value), static_cast<char>(value >> 8),
                          static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    made.elements.append(bytes, 4);
  }
  return made;
}

// 4 MiB of elements: 64 fills of the pipe the system gives, 4 of the widest.
const numbered_text& large_output() {
  static const numbered_text made = numbered(1 << 20);
  return made;
}

// Makes the pipe `fd` is an end of hold `bytes`, as its maker may have.
void make_pipe_hold(int fd, int bytes) {
  if (fcntl(fd, F_GETPIPE_SZ) != bytes) {
    ASSERT_EQ(fcntl(fd, F_SETPIPE_SZ, bytes), bytes);
  }
}

// A reader of the far end of a named pipe, as the next program in a
// pipeline is: it makes the pipe hold `bytes`, says it is ready, and takes
// whatever comes until the writer closes. A slow one takes a page at a time
// and pauses, so that the pipe is mostly full. It gives up after a long
// silence, so that a run that never opens the pipe fails the test rather
// than stalls it.
std::string read_until_closed(const std::string& name, int bytes, bool slow,
                              std::atomic<bool>& ready) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    ready = true;
    return "(could not open the pipe)";
  }
  make_pipe_hold(fd, bytes);
  ready = true;
  std::string got;
  std::unique_ptr<char[]> room(new char[1 << 20]);
  const std::size_t most = slow ? 4096 : std::size_t{1} << 20;
  for (int pieces = 0;; ++pieces) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 20000) <= 0) break;
    const ssize_t count = read(fd, room.get(), most);
    if (count < 0 && errno == EAGAIN) continue;
    if (count <= 0) break;
    got.append(room.get(), static_cast<std::size_t>(count));
    if (slow && pieces % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  close(fd);
  return got;
}

// All `count` bytes, by the system's own writes: the program before in a
// pipeline is no part of the run that the test's seam looks at.
bool write_whole(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes `text` into `fd`, as the program before in a pipeline does: a
// slow one a page at a time with pauses, so that the pipe is mostly empty.
void write_all_of(int fd, const std::string& text, bool slow) {
  const std::size_t piece = slow ? 4096 : 256 * 1024;
  for (std::size_t done = 0; done < text.size(); done += piece) {
    const std::size_t count = std::min(piece, text.size() - done);
    if (!write_whole(fd, text.data() + done, count)) break;
    if (slow && done / piece % 16 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
}

// Writes `text` into the named pipe once a reader has opened it, then
// closes it; gives up when none comes.
void write_when_opened(const std::string& name, const std::string& text, bool slow) {
  int fd = -1;
  for (int tries = 0; tries < 20000 && fd < 0; ++tries) {
    fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  write_all_of(fd, text, slow);
  close(fd);
}

// The cases' pipes are the system's own: it must let a user's pipe hold
// 1 MiB, and one page, as Linux does unless its limits were lowered.
bool system_gives_wide_pipes() {
  int ends[2];
  if (pipe(ends) != 0) return false;
  const bool gives = fcntl(ends[0], F_SETPIPE_SZ, 1024 * 1024) == 1024 * 1024 &&
                     fcntl(ends[0], F_SETPIPE_SZ, 4096) == 4096;
  close(ends[0]);
  close(ends[1]);
  return gives;
}

class Pipes : public testing::Test {
 protected:
  void SetUp() override {
    // A reader that goes early must not kill the test: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    if (!system_gives_wide_pipes()) GTEST_SKIP() << "this system gives no pipe of 1 MiB";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    beneath = system.calls();
    platform::posix_calls& calls = system.calls();
    calls.set_pipe_size = resize_as_told;
    calls.largest_pipe = limit_as_told;
    calls.write = write_noted;
    calls.writev = writev_noted;
    // Enough for the typed run to read its pipe ahead on any machine.
    calls.count_processors = [] { return 4; };
    settings.element_width = 4;
  }
  void TearDown() override {
    std::remove(fifo.c_str());
    std::remove(file.c_str());
  }
  void start(const pipe_answers& told) {
    answers = told;
    resize_requests = 0;
    largest_request = 0;
    largest_write = 0;
    narrowest_pipe = SIZE_MAX;
    system.clear_console();
  }
  fake_system system;
  std::string fifo = file_for_this_test("fifo");
  std::string file = file_for_this_test("file");
  run_settings settings;
};

struct pipe_case {
  const char* what;
  pipe_answers told;
  bool slow;
  std::size_t pipe_holds;  // what the pipe holds once the run has asked
};

const pipe_case pipe_cases[] = {
    {"granted", {65536, false, 1024 * 1024}, false, 1024 * 1024},
    {"granted, slow", {65536, false, 1024 * 1024}, true, 1024 * 1024},
    {"refused", {65536, true, 1024 * 1024}, false, 65536},
    {"refused, slow", {65536, true, 1024 * 1024}, true, 65536},
    {"one page, refused", {4096, true, 1024 * 1024}, false, 4096},
    {"one page, refused, slow", {4096, true, 1024 * 1024}, true, 4096},
    {"one page, granted", {4096, false, 1024 * 1024}, false, 1024 * 1024},
    {"up to a lower limit", {65536, false, 256 * 1024}, false, 256 * 1024},
};

// One thread and several: chunks of 1 MiB make more than a piece each,
// which goes out gathered from where the workers made it.
const parallel_plan file_runs[] = {{}, {65536, 4}, {1 << 20, 3}};

TEST_F(Pipes, OutputIsTheSameWhateverThePipeHolds) {
  std::ofstream(file, std::ios::binary) << large_output().text;
  set_name(settings.input_name, file.c_str());
  set_name(settings.output_name, fifo.c_str());
  for (const pipe_case& c : pipe_cases) {
    for (const parallel_plan& plan : file_runs) {
      const std::string where =
          std::string(c.what) + ", " + std::to_string(plan.workers) + " workers";
      start(c.told);
      std::string got;
      std::atomic<bool> ready{false};
      std::thread reader([&] { got = read_until_closed(fifo, c.told.made_with, c.slow, ready); });
      while (!ready) std::this_thread::yield();
      const int status = convert_file(settings, &plan);
      reader.join();
      EXPECT_EQ(status, 0) << where;
      EXPECT_EQ(system.console(), "") << where;
      EXPECT_EQ(got.size(), large_output().elements.size()) << where;
      EXPECT_TRUE(got == large_output().elements) << where;
      EXPECT_GE(resize_requests, 1) << where;
      EXPECT_EQ(largest_request, std::min<long>(c.told.limit, 1024 * 1024)) << where;
      EXPECT_EQ(narrowest_pipe, c.pipe_holds) << where;
      // Every write fits in the pipe, whatever it holds.
      EXPECT_LE(largest_write, c.pipe_holds) << where;
    }
  }
}

TEST_F(Pipes, AFailedWriteToAPipeIsReported) {
  // The reader goes after the first bytes: the write that follows fails.
  std::ofstream(file, std::ios::binary) << large_output().text;
  set_name(settings.input_name, file.c_str());
  set_name(settings.output_name, fifo.c_str());
  for (const pipe_case& c : pipe_cases) {
    start(c.told);
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      char some[100];
      if (fd < 0) return;
      const ssize_t got = read(fd, some, sizeof some);
      (void)got;
      close(fd);
    });
    const int status = convert_file(settings);
    reader.join();
    EXPECT_EQ(status, -1) << c.what;
    EXPECT_EQ(system.console(), "Could not write to \"" + fifo + "\"!\n") << c.what;
  }
}

TEST_F(Pipes, InputIsTheSameWhateverThePipeHolds) {
  const numbered_text& input = large_output();
  const std::string banner = "Enter your numbers. Type in \"end\" to stop.\n";
  set_name(settings.output_name, file.c_str());
  std::unique_ptr<text_stream> keyboard(new text_stream);
  for (const pipe_case& c : pipe_cases) {
    // Typed into a pipe, up to the stop word.
    start(c.told);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    make_pipe_hold(ends[0], c.told.made_with);
    std::thread writer([&] {
      write_all_of(ends[1], input.text + "end\n", c.slow);
      close(ends[1]);
    });
    attach_text_stream(*keyboard, ends[0]);
    EXPECT_EQ(convert_keyboard(settings, *keyboard), 0) << c.what;
    const int holds = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    writer.join();
    EXPECT_EQ(system.console(), banner) << c.what;
    EXPECT_TRUE(contents(file) == input.elements) << c.what;
    EXPECT_EQ(resize_requests, 1) << c.what;
    EXPECT_EQ(holds, static_cast<int>(c.pipe_holds)) << c.what;

    // A named pipe as the input file.
    start(c.told);
    set_name(settings.input_name, fifo.c_str());
    std::thread named_writer([&] { write_when_opened(fifo, input.text, c.slow); });
    EXPECT_EQ(convert_file(settings), 0) << c.what;
    named_writer.join();
    set_name(settings.input_name, "");
    EXPECT_EQ(system.console(), "") << c.what;
    EXPECT_TRUE(contents(file) == input.elements) << c.what;
    EXPECT_EQ(resize_requests, 1) << c.what;
  }
}

TEST_F(Pipes, APipeWiderThanAskedStaysAsItIs) {
  // Made wide by its maker, beyond what the system now tells a user's may hold.
  start({65536, false, 256 * 1024});
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  make_pipe_hold(ends[0], 1024 * 1024);
  EXPECT_EQ(platform::widen_pipe(ends[1]), 1024u * 1024);
  EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), 1024 * 1024);
  EXPECT_EQ(resize_requests, 0);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace

#endif
