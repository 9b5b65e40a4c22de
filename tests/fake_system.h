// One fake system for the tests that go through the system-call seam. It
// starts from the real calls, lets a test put its own in, serves files that
// live in memory, of any size and with pages that cannot be read, and keeps
// what goes to standard output and standard error. When it goes, at the end
// of a test that passed or failed, the real calls are back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "platform/posix_calls.h"

// A regular file made of its background, repeated from its start, with
// text put over it at chosen offsets. The 4 KiB pages that hold a byte of
// [bad_from, bad_to) cannot be read: a read that reaches any of their bytes
// fails whole, as a read over a disk's bad page does.
struct synthetic_file {
  std::uint64_t size = 0;
  std::string background = " ";
  std::map<std::uint64_t, std::string> text;
  std::uint64_t bad_from = UINT64_MAX;
  std::uint64_t bad_to = UINT64_MAX;
};

class fake_system {
 public:
  fake_system();
  ~fake_system();
  fake_system(const fake_system&) = delete;
  fake_system& operator=(const fake_system&) = delete;

  // The table in use, for the test's own fakes.
  platform::posix_calls& calls();
  // Opening `name` for reading gives `file` from now on; the file must not
  // change while a run reads it.
  void serve(const std::string& name, const synthetic_file& file);
  // What went to standard output and standard error, in order.
  const std::string& console() const;
  void clear_console();
  // Reads and positional reads of the served file that failed, those that
  // failed because the run read the file round and round included.
  int failed_reads() const;
};

// The bytes of `file` from `offset` on, at most `count` of them.
std::string bytes_of(const synthetic_file& file, std::uint64_t offset, std::size_t count);
