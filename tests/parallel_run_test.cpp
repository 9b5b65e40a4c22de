// The file run on several threads against the run on one: for every text
// and every fault the output file, the messages and the result must be the
// same. Tiny chunks and many threads put cuts everywhere, and the unusual
// bytes are put right at them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "number_writer/conversion_runs.h"
#include "number_writer/parallel_run.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "streams/chunk_cuts.h"

namespace {

// What the faults do; read by every worker at once, so set before a run.
struct fault {
  std::uint64_t unreadable_from = UINT64_MAX;  // no byte from here on can be read
  std::uint64_t ends_at = UINT64_MAX;          // the file was cut short here
  int failing_positional_read = -1;            // this positional read fails, once
  bool short_reads = false;                    // every read gives a few bytes only
  bool interrupted_reads = false;              // every third read is interrupted first
  int failing_write = -1;                      // this write to the output fails
  int slow_writes_ms = 0;                      // each write to the output takes this long
};

fault active;
int output_fd = -1;
std::atomic<int> positional_reads{0};
std::atomic<std::uint64_t> failed_at{UINT64_MAX};
int writes = 0;
std::string console;

const platform::posix_calls& real() {
  return platform::real_system_calls();
}

unsigned outputs_opened = 0;

int open_watched(const char* name, int flags, mode_t mode) {
  int fd = real().open(name, flags, mode);
  if ((flags & O_ACCMODE) != O_RDONLY) {
    output_fd = fd;
    ++outputs_opened;
  }
  return fd;
}

// How much of a read at `offset` the fault lets through; -1 for a failure.
long allowed(std::uint64_t offset, std::size_t capacity, int nth) {
  if (active.interrupted_reads && nth % 3 == 1) return -2;
  if (offset >= active.unreadable_from) return -1;
  std::uint64_t most = capacity;
  if (offset >= active.ends_at) return 0;
  if (active.ends_at - offset < most) most = active.ends_at - offset;
  if (active.unreadable_from - offset < most) most = active.unreadable_from - offset;
  if (active.short_reads) {
    const std::uint64_t few = 1 + (offset * 2654435761u >> 7) % 37;
    if (few < most) most = few;
  }
  return static_cast<long>(most);
}

ssize_t read_with_faults(int fd, void* bytes, std::size_t capacity) {
  static int nth = 0;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const long most = allowed(static_cast<std::uint64_t>(offset), capacity, nth++);
  errno = most == -2 ? EINTR : EIO;
  if (most < 0) return -1;
  return real().read(fd, bytes, static_cast<std::size_t>(most));
}

ssize_t pread_with_faults(int fd, void* bytes, std::size_t capacity, off_t offset) {
  const int nth = positional_reads++;
  if (nth == active.failing_positional_read) {
    failed_at = static_cast<std::uint64_t>(offset);
    errno = EIO;
    return -1;
  }
  const long most = allowed(static_cast<std::uint64_t>(offset), capacity, nth);
  errno = most == -2 ? EINTR : EIO;
  if (most < 0) return -1;
  return real().pread(fd, bytes, static_cast<std::size_t>(most), offset);
}

ssize_t write_with_faults(int fd, const void* bytes, std::size_t count) {
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
    console.append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  if (fd == output_fd && writes++ == active.failing_write) {
    errno = ENOSPC;
    return -1;
  }
  return real().write(fd, bytes, count);
}

// The threaded run writes its pieces from where they lie, in one call each.
ssize_t writev_with_faults(int fd, const struct iovec* pieces, int count) {
  if (fd == output_fd && active.slow_writes_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(active.slow_writes_ms));
  }
  if (fd == output_fd && writes++ == active.failing_write) {
    errno = ENOSPC;
    return -1;
  }
  return real().writev(fd, pieces, count);
}

std::string contents(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct outcome {
  int status;
  std::string console;
  std::string output;
};

bool operator==(const outcome& a, const outcome& b) {
  return a.status == b.status && a.console == b.console && a.output == b.output;
}

std::ostream& operator<<(std::ostream& out, const outcome& o) {
  return out << "status " << o.status << ", console \"" << o.console << "\", " << o.output.size()
             << " output bytes";
}

// Which allocation or thread start of a run the system refuses: only that
// one, or, as when memory has run out, every one from it on.
unsigned refused_from = 0;
bool refusing_all_after = false;
unsigned resources_asked = 0;

bool refuse(unsigned nth) {
  resources_asked = nth + 1;
  return nth == refused_from || (refusing_all_after && nth > refused_from);
}

const parallel_plan small_plans[] = {{64, 1},   {64, 8},   {100, 3},  {256, 16},
                                     {1000, 2}, {4096, 5}, {4096, 32}};

class ParallelRun : public testing::Test {
 protected:
  void SetUp() override {
    // Out of the folder the tests run in, where a test that was stopped
    // would leave them; named for the process as well, as the copies of
    // these tests for each kernel, and other builds', run side by side.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string base = testing::TempDir() + "zorbel_parallel_" +
                             std::to_string(static_cast<long>(getpid())) + "_" + test;
    input = base + ".txt";
    output = base + ".bin";
    set_name(settings.input_name, input.c_str());
    set_name(settings.output_name, output.c_str());
    platform::posix_calls& calls = platform::system_calls();
    calls.open = open_watched;
    calls.read = read_with_faults;
    calls.pread = pread_with_faults;
    calls.write = write_with_faults;
    calls.writev = writev_with_faults;
  }
  void TearDown() override {
    platform::system_calls() = platform::real_system_calls();
    parallel_run_refuses = nullptr;
    parallel_run_waits_for = nullptr;
    std::remove(input.c_str());
    std::remove(output.c_str());
  }
  void use_text(const std::string& text, std::int8_t width) {
    std::ofstream(input, std::ios::binary) << text;
    settings.element_width = width;
  }
  outcome run(const parallel_plan& plan, const fault& injected = {}) {
    active = injected;
    positional_reads = 0;
    failed_at = UINT64_MAX;
    writes = 0;
    console.clear();
    int status = convert_file(settings, &plan);
    return {status, console, contents(output)};
  }
  outcome run_on_one_thread(const fault& injected = {}) { return run(parallel_plan{}, injected); }
  // Every small plan under `injected` must give what one thread gives,
  // which ends with `status`.
  void expect_as_on_one_thread(const fault& injected, int status, const std::string& what) {
    const outcome expected = run_on_one_thread(injected);
    ASSERT_EQ(expected.status, status);
    for (const parallel_plan& plan : small_plans) {
      EXPECT_EQ(run(plan, injected), expected) << what << ", chunks of " << plan.chunk_size;
    }
  }

  std::string input;
  std::string output;
  run_settings settings;
};

// Words of every kind, with every byte that the rules treat apart.
std::string random_text(std::mt19937& random, std::size_t size) {
  static const char* const pieces[] = {" ",           "\n",
                                       "\t",          "\r\n",
                                       "\r",          "\r\r",
                                       "\v",          "\f",
                                       "-",           "+",
                                       "12",          "7",
                                       "0",           "-5",
                                       "end",         "x",
                                       "\xB0",        "" /* a zero byte */,
                                       "99999999999", "2147483648",
                                       "-2147483649", "000000000000042",
                                       "1234567890"};
  std::string text;
  if (random() % 4 == 0) text = "\xEF\xBB\xBF";
  while (text.size() < size) {
    const std::size_t which = random() % (sizeof pieces / sizeof pieces[0]);
    if (which == 17) {
      text.push_back('\0');
    } else {
      text += pieces[which];
    }
    if (random() % 3 == 0) text.push_back(' ');
  }
  // Now and then the data ends early.
  if (random() % 5 == 0) text.insert(random() % text.size(), 1, '\x1A');
  return text;
}

std::string plain_numbers(std::mt19937& random, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    text += std::to_string(static_cast<std::int32_t>(random()));
    text += random() % 8 == 0 ? "\n" : " ";
  }
  return text;
}

TEST_F(ParallelRun, RandomTextsConvertAsOnOneThread) {
  std::mt19937 random(9);
  const std::int8_t widths[] = {1, 2, 4, 3};
  for (int i = 0; i < 60; ++i) {
    use_text(random_text(random, 2000 + random() % 20000), widths[i % 4]);
    const outcome expected = run_on_one_thread();
    for (const parallel_plan& plan : small_plans) {
      EXPECT_EQ(run(plan), expected) << "text " << i << ", chunks of " << plan.chunk_size << ", "
                                     << plan.workers << " workers";
    }
  }
}

TEST_F(ParallelRun, UnusualBytesRightAtTheCuts) {
  const std::string unusual[] = {"\r",
                                 "\r\r",
                                 "\r\n",
                                 "\r ",
                                 "\r\r ",
                                 "\x1A",
                                 "\xEF\xBB\xBF",
                                 std::string("\0", 1),
                                 "123456789012345",
                                 "\v",
                                 "\f",
                                 " end",
                                 "-",
                                 "\r\r\r\n"};
  std::mt19937 random(3);
  for (std::size_t chunk : {64u, 256u, 4096u}) {
    const std::string base = plain_numbers(random, chunk * 9);
    for (const std::string& bytes : unusual) {
      for (int shift = -3; shift <= 3; ++shift) {
        std::string text = base;
        // From the back, so that each insertion leaves the places before it.
        for (std::size_t cut = chunk * 8; cut >= chunk; cut -= chunk) {
          text.replace(cut + shift, bytes.size(), bytes);
        }
        use_text(text, 2);
        const outcome expected = run_on_one_thread();
        EXPECT_EQ(run({chunk, 6}), expected)
            << "chunks of " << chunk << ", shift " << shift << ", bytes of " << bytes.size();
      }
    }
  }
}

TEST_F(ParallelRun, WordsAndRunsLongerThanManyChunks) {
  std::mt19937 random(5);
  const std::string long_word = std::string(50000, '7');
  // Words between vertical tabs, form feeds and carriage returns that are
  // delivered: whitespace, but no place to cut. The words are random, so
  // that a buffer used again too soon shows in the output.
  const char* const joints[] = {"\v", "\f", "\r\r", "\v\f"};
  std::string joined;
  while (joined.size() < 1200000) {
    joined += std::to_string(static_cast<int>(random() % 200001) - 100000);
    joined += joints[random() % 4];
  }
  const std::string texts[] = {
      plain_numbers(random, 3000) + long_word + " " + plain_numbers(random, 3000),
      long_word,
      plain_numbers(random, 1000) + joined + "\n" + plain_numbers(random, 20000),
  };
  for (const std::string& text : texts) {
    use_text(text, 4);
    const outcome expected = run_on_one_thread();
    EXPECT_EQ(run({64, 8}), expected);
    EXPECT_EQ(run({4096, 3}), expected);
    // Output enough to fill the spill, then wait for its turn.
    EXPECT_EQ(run({150000, 4}), expected);
  }
}

TEST_F(ParallelRun, ChunksOfMoreThanAnOutputBuffer) {
  // A digit and a blank make four bytes of elements from two of text: each
  // chunk fills its buffer several times, and spills the full ones
  // until its turn. The digits are random, so that a buffer used again too
  // soon shows in the output.
  std::mt19937 random(41);
  std::string text;
  while (text.size() < 3000000) {
    text += static_cast<char>('0' + random() % 10);
    text += random() % 4 == 0 ? '\n' : ' ';
  }
  use_text(text, 4);
  const outcome expected = run_on_one_thread();
  EXPECT_EQ(run({200000, 4}), expected);
  EXPECT_EQ(run({1000000, 8}), expected);
}

TEST_F(ParallelRun, UnreadableOrCutShortFilesEndTheRunAsOnOneThread) {
  std::mt19937 random(11);
  use_text(plain_numbers(random, 40000) + "\r\r12\r 34\r\n" + plain_numbers(random, 40000), 2);
  const std::uint64_t places[] = {0, 1, 4095, 4096, 4097, 20000, 40001, 40003, 70000};
  for (const std::uint64_t at : places) {
    fault unreadable;
    unreadable.unreadable_from = at;
    // The reads find the end before the size the file had when it was opened.
    fault cut_short;
    cut_short.ends_at = at;
    const struct {
      fault injected;
      int status;
      const char* what;
    } cases[] = {{unreadable, -1, "unreadable from "}, {cut_short, 0, "cut short at "}};
    for (const auto& c : cases) {
      ASSERT_NO_FATAL_FAILURE(
          expect_as_on_one_thread(c.injected, c.status, c.what + std::to_string(at)));
    }
  }
}

TEST_F(ParallelRun, OneFailedPositionalRead) {
  // A failed read of a chunk's own bytes is read again in pieces, which
  // then read; a failed read that only looked for where a chunk begins
  // leaves those bytes to the chunk before, which read them. Either way
  // nothing is lost.
  std::mt19937 random(13);
  use_text(plain_numbers(random, 30000), 4);
  const outcome whole = run_on_one_thread();
  for (int nth = 0; nth < 40; ++nth) {
    fault failing;
    failing.failing_positional_read = nth;
    const outcome got = run({1000, 4}, failing);
    ASSERT_NE(failed_at.load(), UINT64_MAX);
    EXPECT_EQ(got, whole) << "read " << nth;
  }
}

TEST_F(ParallelRun, ShortAndInterruptedReadsLoseNothing) {
  std::mt19937 random(17);
  use_text(random_text(random, 30000), 1);
  const outcome expected = run_on_one_thread();
  fault short_reads;
  short_reads.short_reads = true;
  fault interrupted;
  interrupted.interrupted_reads = true;
  for (const fault& injected : {short_reads, interrupted}) {
    EXPECT_EQ(run({64, 8}, injected), expected);
    EXPECT_EQ(run({4096, 3}, injected), expected);
  }
}

TEST_F(ParallelRun, FailedWriteStopsTheRunAsOnOneThread) {
  std::mt19937 random(19);
  // Words joined by vertical tabs leave no place to cut: the first chunk's
  // worker hands each full buffer over as it fills, and the write of one
  // fails while it waits for it back.
  std::string joined;
  while (joined.size() < 1500000) {
    joined += std::to_string(random() % 1000);
    joined += '\v';
  }
  // Over a megabyte of elements either way: several writes of the output's
  // buffer.
  const struct {
    std::string text;
    std::vector<parallel_plan> plans;
  } cases[] = {{plain_numbers(random, 3500000), {{4096, 8}, {300000, 3}}},
               {joined, {{64, 2}, {4096, 3}}}};
  for (const auto& c : cases) {
    use_text(c.text, 4);
    for (int nth : {0, 1, 3}) {
      fault failing;
      failing.failing_write = nth;
      const outcome expected = run_on_one_thread(failing);
      ASSERT_EQ(expected.status, -1);
      for (const parallel_plan& plan : c.plans) {
        EXPECT_EQ(run(plan, failing), expected)
            << "write " << nth << ", chunks of " << plan.chunk_size;
      }
    }
  }
}

// While a write takes longer than the workers watch for a slot, all of
// them fall asleep; the writing thread must wake them as it sets slots free.
TEST_F(ParallelRun, WorkersThatFellAsleepDuringSlowWritesAreWoken) {
  std::mt19937 random(23);
  use_text(plain_numbers(random, 3000000), 4);
  const outcome expected = run_on_one_thread();
  fault slow;
  slow.slow_writes_ms = 5;
  for (const parallel_plan& plan : {parallel_plan{4096, 2}, parallel_plan{4096, 6}}) {
    EXPECT_EQ(run(plan, slow), expected) << plan.workers << " workers";
  }
}

TEST_F(ParallelRun, RefusedMemoryOrThreadsGiveTheBytesOfOneThread) {
  std::mt19937 random(29);
  use_text(plain_numbers(random, 20000) + random_text(random, 20000), 2);
  const outcome expected = run_on_one_thread();
  parallel_run_refuses = refuse;
  for (const bool all_after : {false, true}) {
    refusing_all_after = all_after;
    for (refused_from = 0;; ++refused_from) {
      resources_asked = 0;
      outputs_opened = 0;
      EXPECT_EQ(run({4096, 4}), expected)
          << "refused from " << refused_from << (all_after ? " on" : " only");
      // Refused before the output was opened: only the run that goes on
      // opens it.
      EXPECT_EQ(outputs_opened, 1u) << "refused from " << refused_from;
      if (resources_asked <= refused_from) break;
    }
    // Every slot's buffers and each of the four threads were refused in turn.
    EXPECT_GT(refused_from, 12u);
  }
}

// A file that changes as it is read: the second chunk's worker finds a
// place to cut at the chunk's first byte, where the first chunk runs on,
// and the writing thread, which must then convert that chunk itself, finds
// there a word that no run reads to its end in time, and the interrupt
// comes as it begins to read it.
constexpr std::uint64_t changing_chunk = 4096;
constexpr std::uint64_t changed_from = 5000;
std::thread::id writing_thread;

ssize_t pread_as_the_file_changes(int fd, void* bytes, std::size_t capacity, off_t offset) {
  const auto at = static_cast<std::uint64_t>(offset);
  if (std::this_thread::get_id() == writing_thread && at >= changed_from) {
    static bool interrupted = false;
    if (!interrupted) std::raise(SIGINT);
    interrupted = true;
    if (at >= changed_from + (std::uint64_t{1} << 30)) return 0;
    std::memset(bytes, '0', capacity);
    return static_cast<ssize_t>(capacity);
  }
  const ssize_t count = real().pread(fd, bytes, capacity, offset);
  if (at == changing_chunk - 1 && count > 0) static_cast<char*>(bytes)[0] = ' ';
  return count;
}

TEST_F(ParallelRun, InterruptWhileTheWritingThreadConvertsAChunkEndsTheRun) {
  std::mt19937 random(31);
  use_text("1 2 3 " + std::string(5000, '0') + " " + plain_numbers(random, 20000), 1);
  platform::system_calls().pread = pread_as_the_file_changes;
  const parallel_plan plan{changing_chunk, 2};
  EXPECT_EXIT(
      {
        platform::catch_interrupts();
        writing_thread = std::this_thread::get_id();
        convert_file(settings, &plan);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  // What the first chunk gave, and nothing of the word cut by the interrupt.
  EXPECT_EQ(contents(output), std::string("\x01\x02\x03\x00", 4));
}

// The worker that converts the ninth chunk of 4096 bytes is slow to read
// it, and an interrupt comes as the writing thread waits for that chunk,
// having taken all before it: their elements, not yet written as they make
// less than a piece, must all come out.
constexpr std::uint64_t slow_chunk = 8;
constexpr std::uint64_t slow_chunk_start = slow_chunk * 4096;
std::atomic<bool> slow_read_seen{false};
std::atomic<std::uint64_t> chunk_waited_for{0};

void note_chunk_waited_for(std::uint64_t chunk) {
  chunk_waited_for = chunk;
}

ssize_t pread_slow_far_in(int fd, void* bytes, std::size_t capacity, off_t offset) {
  const auto at = static_cast<std::uint64_t>(offset);
  // Only that chunk's worker reads there: the others' look for a chunk's
  // start from the byte in front of it.
  if (at >= slow_chunk_start && at < slow_chunk_start + 4095 && !slow_read_seen.exchange(true)) {
    // However slow the machine, the interrupt comes once the writing thread
    // waits for this chunk; the bound only keeps a run that never gets
    // there from hanging, and the test then fails.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (chunk_waited_for < slow_chunk && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::raise(SIGINT);
    // The chunk is never converted before the interrupt ends the run:
    // only a run that does not end reads on.
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  return real().pread(fd, bytes, capacity, offset);
}

// The bytes of the elements of the words that end before the first place
// to cut at from `from` on.
std::size_t elements_before_cut(const std::string& text, std::size_t from, std::size_t width) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t cut = first_cut(bytes, text.size(), from);
  std::size_t words = 0;
  for (std::size_t i = 0; i < cut; ++i) {
    if (text[i] != ' ' && text[i] != '\n' &&
        (i + 1 == cut || text[i + 1] == ' ' || text[i + 1] == '\n')) {
      ++words;
    }
  }
  return words * width;
}

TEST_F(ParallelRun, InterruptWhileTheWritingThreadWaitsKeepsTheElementsInOrder) {
  std::mt19937 random(37);
  const std::string text = plain_numbers(random, 200000);
  use_text(text, 4);
  const std::string whole = run_on_one_thread().output;
  platform::system_calls().pread = pread_slow_far_in;
  parallel_run_waits_for = note_chunk_waited_for;
  // With eight workers nothing of the first eight chunks is copied aside
  // before the ninth is taken: all of it is pending where it was made.
  const parallel_plan plan{4096, 8};
  EXPECT_EXIT(
      {
        platform::catch_interrupts();
        convert_file(settings, &plan);
        std::exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(contents(output), whole.substr(0, elements_before_cut(text, slow_chunk_start, 4)));
}

// The interrupt comes as the third chunk of 4096 bytes is converted.
ssize_t pread_interrupted_in_third_chunk(int fd, void* bytes, std::size_t capacity, off_t offset) {
  static std::atomic<bool> raised{false};
  // The worker that looks for that chunk's start reads from the byte in
  // front of it.
  if (offset >= 2 * 4096 && offset < 3 * 4096 && !raised.exchange(true)) std::raise(SIGINT);
  return real().pread(fd, bytes, capacity, offset);
}

TEST_F(ParallelRun, AnInterruptForAnotherThreadLeavesARunOnThisOneAsItIs) {
  // The test's own thread catches interrupts and is the one to act on
  // them; the run, on a thread of its own, must write every element once.
  std::mt19937 random(43);
  use_text(plain_numbers(random, 200000), 4);
  const std::string whole = run_on_one_thread().output;
  platform::system_calls().pread = pread_interrupted_in_third_chunk;
  const parallel_plan plan{4096, 4};
  EXPECT_EXIT(
      {
        platform::catch_interrupts();
        std::thread([&] { convert_file(settings, &plan); }).join();
        std::_Exit(contents(output) == whole ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ChunkCuts, JustBehindASpaceTabOrLineFeed) {
  struct example {
    const char* bytes;
    std::size_t from;
    std::size_t cut;
  };
  // A carriage return in front of the blank changes nothing: the blank is
  // delivered as it is either way.
  const example examples[] = {
      {"12 34", 0, 3},      {"12\t34", 0, 3},
      {"12\n34", 0, 3},     {"12\r\n34", 0, 4},
      {"\r\r 1", 0, 3},     {" 1", 0, 1},
      {"1 2 3", 2, 2},      {"1 2 3", 3, 4},
      {"1 2 3", 5, no_cut}, {"12\v34\f5\r6", 0, no_cut},
      {"", 0, no_cut},      {"7 ", 2, 2},
  };
  for (const example& e : examples) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(e.bytes);
    EXPECT_EQ(first_cut(bytes, std::char_traits<char>::length(e.bytes), e.from), e.cut)
        << '"' << e.bytes << "\" from " << e.from;
  }
}

TEST(Plan, SmallFilesAndOneProcessorStartNoThread) {
  EXPECT_EQ(plan_for_file(-1).workers, 0u);
  EXPECT_EQ(plan_for_file(100000).workers, 0u);
  platform::system_calls().count_processors = [] { return 1; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 0u);
  platform::system_calls().count_processors = [] { return -1; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 0u);
  // A worker for each processor but the writing thread's, up to where
  // writing the output limits: two processors make one worker, no gain.
  platform::system_calls().count_processors = [] { return 2; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 0u);
  platform::system_calls().count_processors = [] { return 3; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 2u);
  platform::system_calls().count_processors = [] { return 7; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 6u);
  platform::system_calls().count_processors = [] { return 8; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 6u);
  platform::system_calls().count_processors = [] { return 64; };
  EXPECT_EQ(plan_for_file(std::int64_t{1} << 34).workers, 6u);
  platform::system_calls() = platform::real_system_calls();
}

}  // namespace
