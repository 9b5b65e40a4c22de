// The system calls behind the POSIX side of the platform layer, reached
// through one table so that a test can make any of them fail.
#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

// Files are read by offset and measured by fstat whatever their size; a
// 32-bit off_t would wrap past 2 GiB. The build asks for large files, and
// this stops any build that does not.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits wide: define _FILE_OFFSET_BITS=64");

namespace platform {

struct posix_calls {
  int (*open)(const char* name, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* bytes, std::size_t capacity);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  ssize_t (*writev)(int fd, const struct iovec* pieces, int count);
  ssize_t (*pread)(int fd, void* bytes, std::size_t capacity, off_t offset);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* name, struct stat* status);
  off_t (*lseek)(int fd, off_t offset, int whence);
  // Sets disk space aside for a file without changing its size; -1 where
  // the system cannot.
  int (*reserve)(int fd, off_t offset, off_t length);
  int (*ftruncate)(int fd, off_t length);
  // How many bytes the pipe `fd` holds, and the request that it hold `size`:
  // the bytes it holds then, or -1 (no pipe, refused, or a system that
  // cannot tell or change them).
  int (*pipe_size)(int fd);
  int (*set_pipe_size)(int fd, int size);
  // The most bytes a user may ask one pipe to hold, or -1 when unknown.
  long (*largest_pipe)();
  void (*wait_milliseconds)(unsigned milliseconds);
  // The processors the process may run on, or -1 when they cannot be told.
  int (*count_processors)();
  // Waits at most `milliseconds` for `fd` to be readable: above 0 when it
  // is, 0 when the time ran out, -1 on a failure or a signal.
  int (*wait_readable)(int fd, int milliseconds);
};

// The table in use; starts out with the real calls.
posix_calls& system_calls();
// The real calls, for a test to restore or to call through.
const posix_calls& real_system_calls();

}  // namespace platform
