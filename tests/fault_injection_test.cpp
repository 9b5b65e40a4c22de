// Faults of the system around the tool, made through the system-call seam:
// each must be reported with its message and status, or, where it is no
// failure at all (a short or interrupted call, a read that fails once),
// overcome without loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>

#include "number_writer/conversion_runs.h"
#include "number_writer/parallel_run.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "streams/text_stream.h"
#include "tests/fake_system.h"
#include "tests/stream_fixture.h"

namespace {

enum class call { none, read, write, close, reserve, trim };
enum class effect {
  fails,        // the nth call fails, and every later one
  fails_once,   // the nth call fails, and the next one asked the same works
  interrupted,  // the nth call first comes back with EINTR
  cut_short,    // every call takes at most 3 bytes
};

// The nth call (from 0) of one kind on the file it concerns.
struct fault {
  call which = call::none;
  effect what = effect::fails;
  int nth = 0;
};

fault active;
int input_fd = -1;
int output_fd = -1;
int reads = 0;
int writes = 0;
int reserves = 0;
int trims = 0;
bool reserved_any = false;
// How far the space set aside reaches.
std::uint64_t reserved_to = 0;
// The calls the fake system put in, under the faults.
platform::posix_calls beneath;

// Whether the call now made, the nth of its kind, meets the fault.
bool hits(call which, effect what, int nth) {
  if (active.which != which || active.what != what) return false;
  return what == effect::fails ? nth >= active.nth : nth == active.nth;
}

int open_watched(const char* name, int flags, mode_t mode) {
  int fd = beneath.open(name, flags, mode);
  if ((flags & O_ACCMODE) == O_RDONLY) {
    input_fd = fd;
  } else {
    output_fd = fd;
  }
  return fd;
}

ssize_t read_with_faults(int fd, void* bytes, std::size_t capacity) {
  if (fd != input_fd) return beneath.read(fd, bytes, capacity);
  const int now = reads++;
  if (hits(call::read, effect::fails, now) || hits(call::read, effect::fails_once, now)) {
    errno = EIO;
    return -1;
  }
  if (hits(call::read, effect::interrupted, now)) {
    active.which = call::none;
    --reads;
    errno = EINTR;
    return -1;
  }
  // Short reads, so that a fault can come in the middle of the text.
  return beneath.read(fd, bytes, capacity < 10 ? capacity : 10);
}

ssize_t write_with_faults(int fd, const void* bytes, std::size_t count) {
  if (fd != output_fd) return beneath.write(fd, bytes, count);
  const int now = writes++;
  if (hits(call::write, effect::fails, now)) {
    errno = ENOSPC;
    return -1;
  }
  if (hits(call::write, effect::interrupted, now)) {
    errno = EINTR;
    return -1;
  }
  if (active.which == call::write && active.what == effect::cut_short && count > 3) count = 3;
  return beneath.write(fd, bytes, count);
}

int close_with_faults(int fd) {
  int result = beneath.close(fd);
  if (fd == output_fd && hits(call::close, effect::fails, 0)) {
    errno = EIO;
    return -1;
  }
  return result;
}

int reserve_with_faults(int fd, off_t offset, off_t length) {
  const int now = reserves++;
  if (fd == output_fd && hits(call::reserve, effect::fails, now)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int result = beneath.reserve(fd, offset, length);
  reserved_any = reserved_any || result == 0;
  if (fd == output_fd) reserved_to = std::max<std::uint64_t>(reserved_to, offset + length);
  return result;
}

int trim_with_faults(int fd, off_t length) {
  if (fd == output_fd) ++trims;
  if (fd == output_fd && hits(call::trim, effect::fails, 0)) {
    errno = EIO;
    return -1;
  }
  return beneath.ftruncate(fd, length);
}

std::string contents(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// CTest runs the tests side by side, and several builds may run theirs at
// once: each test of each process has files of its own, in the temporary
// folder, so that one stopped half-way leaves nothing among the sources.
std::string file_for_this_test(const char* kind, const char* extension) {
  return testing::TempDir() + "zorbel_" + std::to_string(getpid()) + "_" + kind + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + extension;
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(input, std::ios::binary) << "1 2 3 4 5 6 7 8 9 10 11 12\n";
    set_name(settings.input_name, input.c_str());
    set_name(settings.output_name, output.c_str());
    beneath = system.calls();
    platform::posix_calls& calls = system.calls();
    calls.reserve = reserve_with_faults;
    calls.ftruncate = trim_with_faults;
    calls.open = open_watched;
    calls.read = read_with_faults;
    calls.write = write_with_faults;
    calls.close = close_with_faults;
  }
  void TearDown() override {
    std::remove(input.c_str());
    std::remove(output.c_str());
  }
  int run_with(const fault& injected) {
    active = injected;
    reads = writes = reserves = trims = 0;
    reserved_any = false;
    reserved_to = 0;
    system.clear_console();
    return convert_file(settings);
  }
  fake_system system;
  std::string input = file_for_this_test("fault", ".txt");
  std::string output = file_for_this_test("fault", ".bin");
  run_settings settings;
};

TEST_F(Faults, EachFaultEndsTheRunAsItShould) {
  const std::string all_twelve = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
  const std::string cannot_read = "Could not read \"" + input + "\"!\n";
  const std::string cannot_write = "Could not write to \"" + output + "\"!\n";
  struct fault_case {
    const char* what;
    fault injected;
    int status;
    std::string console;
    std::string output;
  };
  const fault_case cases[] = {
      // The first read takes "1 2 3 4 5 " and the second fails.
      {"reads fail from the second on",
       {call::read, effect::fails, 1},
       -1,
       cannot_read,
       "\x01\x02\x03\x04\x05"},
      // "1 2 3 4 5 " then "6 7 8 9 10" then the failure: 10 may go on.
      {"a failure inside a word drops that word",
       {call::read, effect::fails, 2},
       -1,
       cannot_read,
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09"},
      {"a read that fails once is read again",
       {call::read, effect::fails_once, 1},
       0,
       "",
       all_twelve},
      {"an interrupted read", {call::read, effect::interrupted, 1}, 0, "", all_twelve},
      {"a failed write", {call::write, effect::fails, 0}, -1, cannot_write, ""},
      {"a failed close", {call::close, effect::fails, 0}, -1, cannot_write, all_twelve},
      {"short writes", {call::write, effect::cut_short, 0}, 0, "", all_twelve},
      {"an interrupted write", {call::write, effect::interrupted, 0}, 0, "", all_twelve},
  };
  for (const fault_case& c : cases) {
    EXPECT_EQ(run_with(c.injected), c.status) << c.what;
    EXPECT_EQ(system.console(), c.console) << c.what;
    EXPECT_EQ(contents(output), c.output) << c.what;
  }
}

// Sevens as text and as 4-byte elements: `count` of them fill more than one
// output buffer from 65537 on, and more than one step of space set aside
// (2 MiB) from 524289 on.
struct sevens {
  std::string text;
  std::string elements;
};

sevens sevens_of(int count) {
  sevens made;
  for (int i = 0; i < count; ++i) {
    made.text += "7 ";
    made.elements += std::string("\x07\0\0\0", 4);
  }
  return made;
}

TEST_F(Faults, SpaceSetAsideIsOnlyAHelp) {
  const sevens input_text = sevens_of(700000);
  std::ofstream(input, std::ios::binary) << input_text.text;
  settings.element_width = 4;
  const fault injected_faults[] = {{call::reserve, effect::fails, 0},
                                   {call::trim, effect::fails, 0}};
  for (const fault& injected : injected_faults) {
    EXPECT_EQ(run_with(injected), 0);
    EXPECT_EQ(system.console(), "");
    EXPECT_EQ(contents(output), input_text.elements);
    // A system that refuses once is not asked again, however much follows.
    if (injected.which == call::reserve) {
      EXPECT_EQ(reserves, 1);
    }
  }
}

TEST_F(Faults, SpaceSetAsideIsGivenBack) {
  const sevens input_text = sevens_of(100000);
  std::ofstream(input, std::ios::binary) << input_text.text;
  settings.element_width = 4;
  EXPECT_EQ(run_with(fault{}), 0);
  EXPECT_EQ(contents(output), input_text.elements);
  struct stat status;
  ASSERT_EQ(stat(output.c_str(), &status), 0);
  // Where the file system sets space aside at all, 400 000 bytes would
  // otherwise keep a whole step of 2 MiB.
  if (reserved_any) {
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024);
  }
}

// One piece, written at the close, is given no room of its own; up to a
// step of 2 MiB, more pieces are given theirs as they come, and the close
// need not cut the file: that cut costs more than such an output's writes
// save. A larger output has its room set aside a step ahead, and what is
// left behind its end is given back.
TEST_F(Faults, OnlyALargeOutputIsCutAtTheClose) {
  settings.element_width = 4;
  struct size_case {
    int sevens;
    bool reserved;
    bool cut;
  };
  const size_case sizes[] = {{3, false, false},     {65536, false, false}, {65537, true, false},
                             {524288, true, false}, {524289, true, true},  {700000, true, true}};
  for (const size_case& size : sizes) {
    const sevens input_text = sevens_of(size.sevens);
    std::ofstream(input, std::ios::binary) << input_text.text;
    EXPECT_EQ(run_with(fault{}), 0) << size.sevens;
    EXPECT_EQ(contents(output), input_text.elements) << size.sevens;
    EXPECT_EQ(reserves > 0, size.reserved) << size.sevens;
    EXPECT_EQ(trims > 0, size.cut) << size.sevens;
    if (size.reserved && !size.cut) {
      EXPECT_EQ(reserved_to, input_text.elements.size()) << size.sevens;
    }
  }
}

TEST_F(Faults, AFailedWriteGivesBackTheSpaceSetAside) {
  // Three pieces, of which the second cannot be written: the file keeps
  // the first, and nothing behind it.
  const sevens input_text = sevens_of(150000);
  std::ofstream(input, std::ios::binary) << input_text.text;
  settings.element_width = 4;
  EXPECT_EQ(run_with({call::write, effect::fails, 1}), -1);
  EXPECT_EQ(system.console(), "Could not write to \"" + output + "\"!\n");
  EXPECT_TRUE(contents(output) == input_text.elements.substr(0, 256 * 1024));
  EXPECT_EQ(trims, 1);
  struct stat status;
  ASSERT_EQ(stat(output.c_str(), &status), 0);
  if (reserved_any) {
    EXPECT_LE(status.st_blocks * 512, 256 * 1024 + 64 * 1024);
  }
}

TEST_F(Faults, FailedReadOfTheKeyboard) {
  // A pipe cannot be read again: what the failed read asked for is lost.
  text_stream keyboard;
  serve(keyboard, {"1 2 3 4 5 6", 4, 1});
  active = fault{};
  EXPECT_EQ(convert_keyboard(settings, keyboard), -1);
  EXPECT_EQ(system.console(),
            "Enter your numbers. Type in \"end\" to stop.\nCould not read standard input!\n");
  EXPECT_EQ(contents(output), "\x01\x02");
}

// The runs over files that the fake system serves: one thread, and threads
// whose chunks end in every block.
const parallel_plan both_runs[] = {{}, {300000, 3}, {65536, 8}};

class ServedFile : public testing::Test {
 protected:
  void SetUp() override {
    set_name(settings.input_name, input.c_str());
    set_name(settings.output_name, output.c_str());
    settings.element_width = 4;
  }
  void TearDown() override { std::remove(output.c_str()); }
  // Runs `plan` over `file`, and gives the result with the output's bytes.
  std::pair<int, std::string> run(const synthetic_file& file, const parallel_plan& plan) {
    system.serve(input, file);
    system.clear_console();
    const int status = convert_file(settings, &plan);
    return {status, contents(output)};
  }
  fake_system system;
  std::string input = file_for_this_test("served", ".txt");
  std::string output = file_for_this_test("served", ".bin");
  run_settings settings;
};

std::string element(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  const char bytes[] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                        static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
  return std::string(bytes, 4);
}

// Word i is five digits and a blank at 6 i, so that pieces, every 4 KiB,
// mostly end inside a word.
synthetic_file numbered_words(int count) {
  synthetic_file file;
  std::string text;
  for (int i = 0; i < count; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "%05d%c", i % 100000, i % 7 == 0 ? '\n' : ' ');
    text += word;
  }
  file.size = text.size();
  file.text[0] = text;
  return file;
}

// The elements of the numbered words from `first` on that end before `end`.
std::string numbered_elements(std::uint64_t first, std::uint64_t end) {
  std::string elements;
  for (std::uint64_t i = first; i < end / 6; ++i) {
    elements += element(static_cast<std::int32_t>(i % 100000));
  }
  return elements;
}

TEST_F(ServedFile, AFailedReadLosesOnlyThePiecesThatCannotBeRead) {
  synthetic_file file = numbered_words(150000);
  const std::uint64_t size = file.size;
  constexpr std::uint64_t block = 256 * 1024;
  struct bad_page {
    const char* where;
    std::uint64_t offset;
  };
  // Chunks of 300000 bytes end in the second block, which the chunks of
  // 65536 bytes split into four.
  const bad_page pages[] = {
      {"the first piece of the file", 5},
      {"a piece in the middle of the first chunk", 100000},
      {"the first piece of the second block", block + 10},
      {"the last piece of the second block, in a later chunk", 2 * block - 1},
      {"a piece in the middle of a later chunk, ending at a blank", 90 * 4096 + 7},
      {"just behind the first chunk's end, where it looks for its cut", 300010},
      {"the last piece of the file", size - 1},
  };
  for (const bad_page& page : pages) {
    file.bad_from = page.offset;
    file.bad_to = page.offset + 1;
    // Every piece before the bad one is read, and every word that ends
    // with a blank in them is written; the one the failure cuts is not.
    const std::string expected = numbered_elements(0, page.offset / reread_piece * reread_piece);
    for (const parallel_plan& plan : both_runs) {
      const auto [status, bytes] = run(file, plan);
      EXPECT_EQ(status, -1) << page.where << ", chunks of " << plan.chunk_size;
      EXPECT_EQ(system.console(), "Could not read \"" + input + "\"!\n")
          << page.where << ", chunks of " << plan.chunk_size;
      EXPECT_EQ(bytes.size(), expected.size()) << page.where << ", chunks of " << plan.chunk_size;
      EXPECT_TRUE(bytes == expected) << page.where << ", chunks of " << plan.chunk_size;
    }
  }
  EXPECT_GT(system.failed_reads(), 0);
}

TEST_F(ServedFile, BadPagesAmongAnyWordsCostBothRunsTheSame) {
  // Carriage returns, whitespace that is no place to cut, and words longer
  // than a value, on either side of one or a few pages that cannot be read.
  const char* const pieces[] = {" ",  "\n",           "\r\n", "\r", "12",
                                "-7", "123456789012", "\t",   "x",  "\v"};
  const parallel_plan plans[] = {{300000, 3}, {65536, 8}, {4096, 5}, {1000, 4}, {64, 6}};
  std::mt19937 random(7);
  settings.element_width = 2;
  for (int round = 0; round < 30; ++round) {
    std::string text;
    const std::size_t size = 20000 + random() % 600000;
    while (text.size() < size) {
      text += pieces[random() % std::size(pieces)];
      if (random() % 2 == 0) text += ' ';
    }
    synthetic_file file;
    file.size = text.size();
    file.text[0] = text;
    file.bad_from = random() % text.size();
    file.bad_to = file.bad_from + 1 + random() % 9000;
    const auto [status, bytes] = run(file, parallel_plan{});
    const std::string console = system.console();
    EXPECT_EQ(status, -1) << "round " << round;
    for (const parallel_plan& plan : plans) {
      const auto got = run(file, plan);
      const std::string where = "round " + std::to_string(round) + ", chunks of " +
                                std::to_string(plan.chunk_size) + ", bad from " +
                                std::to_string(file.bad_from);
      EXPECT_EQ(got.first, status) << where;
      EXPECT_EQ(system.console(), console) << where;
      EXPECT_EQ(got.second.size(), bytes.size()) << where;
      EXPECT_TRUE(got.second == bytes) << where;
    }
  }
}

TEST_F(ServedFile, StandardInputIsReadAgainInPiecesOfTheFile) {
  // Redirected from a file that a command before has read up to word 166:
  // the pieces are aligned to the file, not to where the run began.
  synthetic_file file = numbered_words(2000);
  file.bad_from = 5000;
  file.bad_to = 5001;
  system.serve(input, file);
  text_stream keyboard;
  const platform::file_handle source = platform::open_for_reading(input.c_str());
  ASSERT_NE(source, platform::no_file);
  ASSERT_TRUE(platform::move_read_position(source, 166 * 6));
  attach_text_stream(keyboard, source);
  EXPECT_EQ(convert_keyboard(settings, keyboard), -1);
  platform::close_file(source);
  EXPECT_EQ(system.console(),
            "Enter your numbers. Type in \"end\" to stop.\nCould not read standard input!\n");
  EXPECT_TRUE(contents(output) == numbered_elements(166, 4096));
}

// The second of two chunks of a mebibyte is one long word, and the first
// ends the run. The first chunk's worker reads its second half only once
// the second chunk's worker has begun to read the word, and that worker
// reads on only once the run has stopped its workers, which the run tells:
// the bytes it reads from then on are counted.
constexpr std::uint64_t long_word_chunk = 1 << 20;
ssize_t (*pread_beneath)(int, void*, std::size_t, off_t) = nullptr;
std::atomic<std::uint64_t> bytes_read_in_word{0};
std::mutex word_lock;
std::condition_variable word_events;
bool word_read = false;  // these three under word_lock
bool output_written = false;
bool workers_stopped = false;
bool refusing_writes = false;

// Neither wait is for a time: the time is only a way out of a test gone wrong.
void wait_for_word_event(const bool& event) {
  std::unique_lock<std::mutex> locked(word_lock);
  word_events.wait_for(locked, std::chrono::seconds(20), [&] { return event; });
}

void set_word_event(bool& event) {
  {
    std::lock_guard<std::mutex> locked(word_lock);
    event = true;
  }
  word_events.notify_all();
}

ssize_t pread_counted(int fd, void* bytes, std::size_t capacity, off_t offset) {
  const auto at = static_cast<std::uint64_t>(offset);
  if (at == long_word_chunk) {
    set_word_event(word_read);
  } else if (at > long_word_chunk) {
    wait_for_word_event(workers_stopped);
  } else if (at >= long_word_chunk / 2 && at < long_word_chunk - 1) {
    // The second chunk's worker looks for its start from the byte in front
    // of it.
    wait_for_word_event(word_read);
  }
  const ssize_t count = pread_beneath(fd, bytes, capacity, offset);
  if (count > 0 && at + static_cast<std::uint64_t>(count) > long_word_chunk) {
    const std::uint64_t from = at > long_word_chunk ? at : long_word_chunk;
    bytes_read_in_word += at + static_cast<std::uint64_t>(count) - from;
  }
  return count;
}

// The threaded run writes its pieces by writev.
ssize_t writev_watched(int fd, const struct iovec* pieces, int count) {
  set_word_event(output_written);
  if (!refusing_writes) return platform::real_system_calls().writev(fd, pieces, count);
  errno = ENOSPC;
  return -1;
}

TEST_F(ServedFile, StoppedWorkersReadLittleOfALongWordBehindTheEnd) {
  // One word of 64 MiB of digits behind the first chunk, which ends the
  // run by the end of its data, a failed read or a failed write: the
  // worker in that word stops within a block, not at the word's end.
  synthetic_file file;
  file.size = long_word_chunk + (std::uint64_t{64} << 20);
  file.background = "7";
  std::string first;
  while (first.size() < long_word_chunk - 2) first += "1 ";
  first.resize(long_word_chunk - 2);
  const struct {
    const char* how;
    const char* ends_first;  // the last two bytes of the first chunk
    std::uint64_t bad_from;
    bool write_refused;
    int status;
  } cases[] = {{"the end of the data", "\x1A ", UINT64_MAX, false, 0},
               {"a failed read", "1 ", long_word_chunk / 2 + 100, false, -1},
               {"a failed write", "1 ", UINT64_MAX, true, -1}};
  for (const auto& c : cases) {
    file.text[0] = first + c.ends_first;
    file.bad_from = c.bad_from;
    file.bad_to = c.bad_from + 1;
    pread_beneath = system.calls().pread;
    system.calls().pread = pread_counted;
    system.calls().writev = writev_watched;
    refusing_writes = c.write_refused;
    bytes_read_in_word = 0;
    word_read = false;
    output_written = false;
    workers_stopped = false;
    parallel_run_stops = [] { set_word_event(workers_stopped); };
    const auto result = run(file, parallel_plan{long_word_chunk, 2});
    parallel_run_stops = nullptr;
    system.calls().pread = pread_beneath;
    EXPECT_EQ(result.first, c.status) << c.how;
    EXPECT_TRUE(word_read && output_written && workers_stopped) << c.how;
    EXPECT_LT(bytes_read_in_word.load(), 2 * long_word_chunk) << c.how;
  }
}

#if defined(__OPTIMIZE__)
constexpr bool optimised = true;
#else
constexpr bool optimised = false;
#endif

TEST_F(ServedFile, WordsAtAndBehindFourGibibytes) {
  // Both runs read the 4 GiB in front of those words; unoptimised, with the
  // sanitizers, that takes most of an hour.
  if (!optimised) GTEST_SKIP() << "reads 4 GiB: left to the optimised builds";
  constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
  constexpr std::size_t page = 4096;
  synthetic_file file;
  file.size = four_gib + page + 100;
  // A word on every page keeps the blanks in the plain-word path.
  file.background = "1" + std::string(page - 1, ' ');
  // A word runs over the 2^32nd byte, the next begins behind it.
  file.text[four_gib - 2] = "-42 3 ";
  file.text[four_gib + 10] = "65536\n";
  file.text[file.size - 2] = "99";  // the last word, with no blank behind it
  std::string expected;
  for (std::uint64_t at = 0; at < four_gib; at += page) expected += element(1);
  expected += element(-42) + element(3) + element(65536) + element(1) + element(99);
  // Offsets taken modulo 2^32 would read the first pages again there.
  for (const parallel_plan& plan : {parallel_plan{}, parallel_plan{std::size_t{1} << 30, 4}}) {
    const auto [status, bytes] = run(file, plan);
    EXPECT_EQ(status, 0) << "chunks of " << plan.chunk_size;
    EXPECT_EQ(bytes.size(), expected.size()) << "chunks of " << plan.chunk_size;
    EXPECT_TRUE(bytes == expected) << "chunks of " << plan.chunk_size;
  }
}

}  // namespace
