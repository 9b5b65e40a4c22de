// Faults of the system around the tool, made through the system-call seam:
// each must be reported with its message and status, or, where it is no
// failure at all (a short or interrupted call), overcome without loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "number_writer/conversion_runs.h"
#include "platform/posix_calls.h"
#include "tests/stream_fixture.h"

namespace {

// What the fault does to the calls it hits.
struct fault {
  int failing_read = -1;      // this read of the input (from 0) fails with EIO
  int interrupted_read = -1;  // this read first comes back with EINTR
  int failing_write = -1;     // this write to the output fails with ENOSPC
  int interrupted_write = -1;
  bool short_writes = false;  // every write to the output takes at most 3 bytes
  bool failing_close = false;
  bool refused_reserve = false;  // setting disk space aside fails with EOPNOTSUPP
  bool failing_trim = false;     // cutting the output to its size fails with EIO
};

fault active;
int input_fd = -1;
int output_fd = -1;
int reads = 0;
int writes = 0;
int reserves = 0;
bool reserved_any = false;
std::string console;  // standard output and standard error, in order

const platform::posix_calls& real() {
  return platform::real_system_calls();
}

int open_watched(const char* name, int flags, mode_t mode) {
  int fd = real().open(name, flags, mode);
  if ((flags & O_ACCMODE) == O_RDONLY) {
    input_fd = fd;
  } else {
    output_fd = fd;
  }
  return fd;
}

ssize_t read_with_faults(int fd, void* bytes, std::size_t capacity) {
  if (fd != input_fd) return real().read(fd, bytes, capacity);
  int now = reads++;
  if (now == active.failing_read) {
    errno = EIO;
    return -1;
  }
  if (now == active.interrupted_read) {
    active.interrupted_read = -1;
    --reads;
    errno = EINTR;
    return -1;
  }
  // Short reads, so that a fault can come in the middle of the text.
  return real().read(fd, bytes, capacity < 10 ? capacity : 10);
}

ssize_t write_with_faults(int fd, const void* bytes, std::size_t count) {
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
    console.append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  if (fd != output_fd) return real().write(fd, bytes, count);
  int now = writes++;
  if (now == active.failing_write) {
    errno = ENOSPC;
    return -1;
  }
  if (now == active.interrupted_write) {
    errno = EINTR;
    return -1;
  }
  if (active.short_writes && count > 3) count = 3;
  return real().write(fd, bytes, count);
}

int close_with_faults(int fd) {
  int result = real().close(fd);
  if (fd == output_fd && active.failing_close) {
    errno = EIO;
    return -1;
  }
  return result;
}

int reserve_with_faults(int fd, off_t offset, off_t length) {
  ++reserves;
  if (fd == output_fd && active.refused_reserve) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int result = real().reserve(fd, offset, length);
  reserved_any = reserved_any || result == 0;
  return result;
}

int trim_with_faults(int fd, off_t length) {
  if (fd == output_fd && active.failing_trim) {
    errno = EIO;
    return -1;
  }
  return real().ftruncate(fd, length);
}

std::string contents(const char* name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    // CTest runs the tests side by side, so each has files of its own.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    input = "fault_" + test + ".txt";
    output = "fault_" + test + ".bin";
    std::ofstream(input, std::ios::binary) << "1 2 3 4 5 6 7 8 9 10 11 12\n";
    set_name(settings.input_name, input.c_str());
    set_name(settings.output_name, output.c_str());
    reads = writes = reserves = 0;
    reserved_any = false;
    console.clear();
    platform::posix_calls& calls = platform::system_calls();
    calls.reserve = reserve_with_faults;
    calls.ftruncate = trim_with_faults;
    calls.open = open_watched;
    calls.read = read_with_faults;
    calls.write = write_with_faults;
    calls.close = close_with_faults;
  }
  void TearDown() override {
    reset_served_input();
    std::remove(input.c_str());
    std::remove(output.c_str());
  }
  int run_with(const fault& injected) {
    active = injected;
    return convert_file(settings);
  }
  std::string input;
  std::string output;
  run_settings settings;
  const std::string all_twelve = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
};

TEST_F(Faults, FailedReadKeepsTheElementsBeforeIt) {
  // The first read takes "1 2 3 4 5 " and the second fails.
  fault injected;
  injected.failing_read = 1;
  EXPECT_EQ(run_with(injected), -1);
  EXPECT_EQ(console, "Could not read \"" + input + "\"!\n");
  EXPECT_EQ(contents(output.c_str()), "\x01\x02\x03\x04\x05");
}

TEST_F(Faults, FailedReadInsideAWordDropsThatWord) {
  // "1 2 3 4 5 " then "6 7 8 9 10" then the failure: 10 may go on.
  fault injected;
  injected.failing_read = 2;
  EXPECT_EQ(run_with(injected), -1);
  EXPECT_EQ(contents(output.c_str()), "\x01\x02\x03\x04\x05\x06\x07\x08\x09");
}

TEST_F(Faults, FailedWriteOrCloseIsReported) {
  fault failing_write;
  failing_write.failing_write = 0;
  fault failing_close;
  failing_close.failing_close = true;
  for (const fault& injected : {failing_write, failing_close}) {
    console.clear();
    reads = writes = 0;
    EXPECT_EQ(run_with(injected), -1);
    EXPECT_EQ(console, "Could not write to \"" + output + "\"!\n");
  }
}

TEST_F(Faults, ShortAndInterruptedCallsLoseNothing) {
  fault short_writes;
  short_writes.short_writes = true;
  fault interrupted_write;
  interrupted_write.interrupted_write = 0;
  fault interrupted_read;
  interrupted_read.interrupted_read = 1;
  for (const fault& injected : {short_writes, interrupted_write, interrupted_read}) {
    console.clear();
    reads = writes = 0;
    EXPECT_EQ(run_with(injected), 0);
    EXPECT_EQ(console, "");
    EXPECT_EQ(contents(output.c_str()), all_twelve);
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
  fault refused_reserve;
  refused_reserve.refused_reserve = true;
  fault failing_trim;
  failing_trim.failing_trim = true;
  const sevens input_text = sevens_of(700000);
  std::ofstream(input, std::ios::binary) << input_text.text;
  settings.element_width = 4;
  for (const fault& injected : {refused_reserve, failing_trim}) {
    console.clear();
    reads = writes = reserves = 0;
    EXPECT_EQ(run_with(injected), 0);
    EXPECT_EQ(console, "");
    EXPECT_EQ(contents(output.c_str()), input_text.elements);
    // A system that refuses once is not asked again, however much follows.
    if (injected.refused_reserve) {
      EXPECT_EQ(reserves, 1);
    }
  }
}

TEST_F(Faults, SpaceSetAsideIsGivenBack) {
  const sevens input_text = sevens_of(100000);
  std::ofstream(input, std::ios::binary) << input_text.text;
  settings.element_width = 4;
  EXPECT_EQ(run_with(fault{}), 0);
  EXPECT_EQ(contents(output.c_str()), input_text.elements);
  struct stat status;
  ASSERT_EQ(stat(output.c_str(), &status), 0);
  // Where the file system sets space aside at all, 400 000 bytes would
  // otherwise keep a whole step of 2 MiB.
  if (reserved_any) {
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024);
  }
}

// An output that the close writes in one piece sets nothing aside: giving
// it back would cost more than the piece's write.
TEST_F(Faults, OnePieceSetsNoSpaceAside) {
  EXPECT_EQ(run_with(fault{}), 0);
  EXPECT_EQ(contents(output.c_str()), all_twelve);
  EXPECT_EQ(reserves, 0);
}

TEST_F(Faults, FailedReadOfTheKeyboard) {
  text_stream keyboard;
  serve(keyboard, {"1 2 3 4 5 6", 4, 1});
  active = fault{};
  EXPECT_EQ(convert_keyboard(settings, keyboard), -1);
  EXPECT_EQ(console,
            "Enter your numbers. Type in \"end\" to stop.\nCould not read standard input!\n");
  EXPECT_EQ(contents(output.c_str()), "\x01\x02");
}

}  // namespace
