// Typed runs from a pipe, which a thread of their own reads a block ahead:
// the elements, the messages and what is left in the pipe for whoever
// reads it next are those of one thread, wherever the stop word falls. The
// pipes are the system's own, filled before the run, so that each read
// takes a whole block as one thread's reads do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "number_writer/conversion_runs.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "streams/text_stream.h"
#include "tests/fake_system.h"

// Only Linux makes a pipe hold as much as the texts here.
#if defined(F_SETPIPE_SZ)

namespace {

constexpr std::size_t block = block_capacity;
constexpr int widest = 1024 * 1024;
const std::string banner = "Enter your numbers. Type in \"end\" to stop.\n";

std::string contents(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// "1 " over and over, `size` bytes: words without an 'e', so that only the
// words put over it can be the stop word.
std::string plain_text(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; i += 2) text[i] = '1';
  return text;
}

// `word` at `at`, with a blank on each side.
void put_word(std::string& text, std::size_t at, const std::string& word) {
  text[at - 1] = ' ';
  text.replace(at, word.size(), word);
  text[at + word.size()] = ' ';
}

// One run and what it did.
struct typed_run {
  int status = 0;
  std::string console;
  std::string elements;
  std::size_t left_in_pipe = 0;
};

// Which descriptor the reads that fail read, and which of its reads fail
// (counted from 1), where a case asks for that.
std::atomic<int> failing_fd{-1};
std::atomic<int> reads_of_failing_fd{0};
int first_failing_read = 0;

ssize_t read_that_may_fail(int fd, void* bytes, std::size_t capacity) {
  if (fd == failing_fd.load() && ++reads_of_failing_fd >= first_failing_read) {
    errno = EIO;
    return -1;
  }
  return platform::real_system_calls().read(fd, bytes, capacity);
}

class ReadAhead : public testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const bool wide = fcntl(ends[0], F_SETPIPE_SZ, widest) == widest;
    close(ends[0]);
    close(ends[1]);
    if (!wide) GTEST_SKIP() << "this system gives no pipe of 1 MiB";
    settings.element_width = 1;
    set_name(settings.output_name, output.c_str());
  }
  void TearDown() override { std::remove(output.c_str()); }

  // Types `text` into a pipe that stays open behind it, as a writer that
  // has more to say would, unless `closed`, and runs on as many processors;
  // with `as_file`, the pipe is named as the input file instead.
  typed_run run(const std::string& text, int processors, bool as_file = false,
                bool closed = false) {
    typed_run made;
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[0], F_SETPIPE_SZ, widest) != widest ||
        !platform::write_all(ends[1], text.data(), text.size())) {
      ADD_FAILURE() << "could not fill the pipe";
      return made;
    }
    if (closed) {
      close(ends[1]);
      ends[1] = -1;
    }
    static int processors_told;
    processors_told = processors;
    system.calls().count_processors = [] { return processors_told; };
    if (first_failing_read > 0) {
      failing_fd = ends[0];
      reads_of_failing_fd = 0;
      system.calls().read = read_that_may_fail;
    }
    system.clear_console();
    std::unique_ptr<text_stream> keyboard(new text_stream);
    attach_text_stream(*keyboard, ends[0]);
    if (as_file) {
      const std::string name = "/dev/fd/" + std::to_string(ends[0]);
      set_name(settings.input_name, name.c_str());
      made.status = convert_file(settings);
      set_name(settings.input_name, "");
    } else {
      made.status = convert_keyboard(settings, *keyboard);
    }
    made.console = system.console();
    made.elements = contents(output);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::unique_ptr<char[]> room(new char[widest]);
    for (;;) {
      const ssize_t count = read(ends[0], room.get(), widest);
      if (count <= 0) break;
      made.left_in_pipe += static_cast<std::size_t>(count);
    }
    close(ends[0]);
    if (!closed) close(ends[1]);
    failing_fd = -1;
    return made;
  }

  fake_system system;
  run_settings settings;
  std::string output = testing::TempDir() + "zorbel_" + std::to_string(getpid()) + "_ahead_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
};

// Three and a half blocks, the stop word put in them: each run takes the
// block that holds the byte behind the stop word, and leaves all behind it.
TEST_F(ReadAhead, LeavesInThePipeWhatOneThreadLeaves) {
  struct stop_case {
    const char* what;
    std::size_t at;
    const char* word;
    std::size_t blocks_taken;
  };
  const stop_case cases[] = {
      {"in the first block", 100, "end", 1},
      {"its last byte the first block's last but one", block - 4, "end", 1},
      {"the blank behind it in the next block", block - 3, "end", 2},
      {"cut behind 'en'", block - 2, "end", 2},
      {"cut behind 'e'", block - 1, "END", 2},
      {"at the start of a block", block, "eNd", 2},
      {"in the third block", 2 * block + 10, "End", 3},
  };
  const std::size_t size = 3 * block + block / 2;
  for (const stop_case& c : cases) {
    std::string text = plain_text(size);
    put_word(text, c.at, c.word);
    const std::size_t taken = c.blocks_taken * block;
    const std::string elements(c.at / 2, '\x01');
    for (int processors : {1, 4}) {
      const std::string where = std::string(c.what) + ", " + std::to_string(processors);
      const typed_run made = run(text, processors);
      EXPECT_EQ(made.status, 0) << where;
      EXPECT_EQ(made.console, banner) << where;
      EXPECT_TRUE(made.elements == elements) << where << ": " << made.elements.size();
      EXPECT_EQ(made.left_in_pipe, size - taken) << where;
    }
  }
}

TEST_F(ReadAhead, WordsWithAnEThatAreNotTheStopWordReadOn) {
  // Such words pause the thread until the stream has looked at them; the
  // run goes on to the stop word and gives one thread's elements.
  const std::size_t size = 3 * block + block / 2;
  std::string text = plain_text(size);
  put_word(text, 50, "1e5");
  put_word(text, block - 3, "ends");
  put_word(text, block + 100, "e");
  put_word(text, 2 * block - 1, "end7");
  put_word(text, 2 * block + 100, "end");
  const typed_run one = run(text, 1);
  const typed_run ahead = run(text, 4);
  EXPECT_EQ(one.left_in_pipe, block / 2);
  EXPECT_EQ(ahead.status, one.status);
  EXPECT_EQ(ahead.console, one.console);
  EXPECT_TRUE(ahead.elements == one.elements);
  EXPECT_EQ(ahead.left_in_pipe, one.left_in_pipe);
}

TEST_F(ReadAhead, TheEndOfTheDataStopsTheReadsAsTheStopWordDoes) {
  const std::size_t size = 3 * block + block / 2;
  std::string text = plain_text(size);
  // In place of the blank behind the word at block + 10, which counts.
  text[block + 11] = '\x1A';
  // Typed, and as the input file, which has no stop word.
  for (bool as_file : {false, true}) {
    for (int processors : {1, 4}) {
      const std::string where = std::to_string(as_file) + ", " + std::to_string(processors);
      const typed_run made = run(text, processors, as_file);
      EXPECT_EQ(made.status, 0) << where;
      EXPECT_EQ(made.console, as_file ? "" : banner) << where;
      EXPECT_TRUE(made.elements == std::string(block / 2 + 6, '\x01')) << where;
      EXPECT_EQ(made.left_in_pipe, size - 2 * block) << where;
    }
  }
}

TEST_F(ReadAhead, AnInputFileThatIsAPipeIsReadToItsEndWithTheStopWordAsAWord) {
  const std::size_t size = 3 * block + block / 2;
  std::string text = plain_text(size);
  put_word(text, 100, "end");
  const typed_run one = run(text, 1, true, true);
  const typed_run ahead = run(text, 4, true, true);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.console, "");
  EXPECT_EQ(one.elements.size(), size / 2 - 1);
  EXPECT_EQ(one.elements[50], '\0');
  EXPECT_EQ(ahead.status, one.status);
  EXPECT_EQ(ahead.console, one.console);
  EXPECT_TRUE(ahead.elements == one.elements);
}

TEST_F(ReadAhead, AFailedReadIsReportedAsOnOneThread) {
  // The third read fails, on whichever thread makes it; the word it cuts
  // short is not converted.
  const std::size_t size = 3 * block + block / 2;
  std::string text = plain_text(size);
  text[2 * block - 1] = '7';
  first_failing_read = 3;
  const typed_run one = run(text, 1);
  const typed_run ahead = run(text, 4);
  first_failing_read = 0;
  EXPECT_EQ(one.status, -1);
  EXPECT_EQ(one.console, banner + "Could not read standard input!\n");
  EXPECT_EQ(one.elements.size(), block - 1);
  EXPECT_EQ(ahead.status, one.status);
  EXPECT_EQ(ahead.console, one.console);
  EXPECT_TRUE(ahead.elements == one.elements);
}

TEST_F(ReadAhead, AFailedWriteEndsTheRunThoughThePipeStaysSilent) {
  // The thread waits for a writer that writes no more, and the run must
  // not wait with it.
  settings.element_width = 4;
  set_name(settings.output_name, "/dev/full");
  const std::string text = plain_text(block + block / 2);
  for (int processors : {1, 4}) {
    const typed_run made = run(text, processors);
    EXPECT_EQ(made.status, -1) << processors;
    EXPECT_EQ(made.console, banner + "Could not write to \"/dev/full\"!\n") << processors;
  }
}

TEST_F(ReadAhead, AnInterruptWhileTheStreamWaitsForTheThreadFinishesTheOutput) {
  // The thread takes the signal as it waits for a writer that writes no
  // more, once the stream has the first block; the stream, waiting for the
  // second, must act on it all the same.
  const std::string text = plain_text(1000);
  EXPECT_EXIT(
      {
        platform::catch_interrupts();
        system.calls().wait_readable = [](int fd, int milliseconds) {
          static std::atomic<int> waits{0};
          if (++waits == 2) std::raise(SIGINT);
          return platform::real_system_calls().wait_readable(fd, milliseconds);
        };
        run(text, 4);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_TRUE(contents(output) == std::string(500, '\x01'));
}

}  // namespace

#endif
