#include "tests/fake_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

// Far above what the process opens itself, and fixed, so that a failed
// test cannot leave a descriptor behind.
constexpr int served_fd = 2000;

// Only one fake system at a time: the table it fills is the process's own.
const fake_system* installed = nullptr;
std::string served_name;
synthetic_file served;
bool served_open = false;
std::uint64_t position = 0;
std::string console_text;
std::atomic<int> failures{0};
std::atomic<std::uint64_t> bytes_served{0};

const platform::posix_calls& real() {
  return platform::real_system_calls();
}

// A disk fails a whole page, never a few bytes of one.
bool reaches_bad_page(std::uint64_t offset, std::uint64_t count) {
  constexpr std::uint64_t page = 4096;
  if (count == 0 || served.bad_from >= served.bad_to) return false;
  const std::uint64_t from = served.bad_from / page * page;
  const std::uint64_t to =
      served.bad_to > UINT64_MAX - page ? UINT64_MAX : (served.bad_to + page - 1) / page * page;
  return offset < to && offset + count > from;
}

// A run reads a file once, a few pieces of it twice; one that has been given
// more than twice its bytes reads it round and round (as offsets that wrap
// would make it), and its reads fail from then on so that it ends.
bool read_round_and_round(std::uint64_t count) {
  constexpr std::uint64_t slack = 4 << 20;
  return bytes_served.fetch_add(count) + count > 2 * served.size + slack;
}

// Positional and plain reads share it; several threads may read at once,
// and nothing here changes while they do.
ssize_t read_served_at(void* bytes, std::size_t capacity, std::uint64_t offset) {
  const std::uint64_t left = offset < served.size ? served.size - offset : 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
  if (reaches_bad_page(offset, count) || read_round_and_round(count)) {
    ++failures;
    errno = EIO;
    return -1;
  }
  const std::string got = bytes_of(served, offset, count);
  std::memcpy(bytes, got.data(), got.size());
  return static_cast<ssize_t>(got.size());
}

int open_served(const char* name, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY || served_name.empty() || name != served_name) {
    return real().open(name, flags, mode);
  }
  assert(!served_open);
  served_open = true;
  position = 0;
  return served_fd;
}

ssize_t read_served(int fd, void* bytes, std::size_t capacity) {
  if (fd != served_fd) return real().read(fd, bytes, capacity);
  const ssize_t count = read_served_at(bytes, capacity, position);
  if (count > 0) position += static_cast<std::uint64_t>(count);
  return count;
}

ssize_t pread_served(int fd, void* bytes, std::size_t capacity, off_t offset) {
  if (fd != served_fd) return real().pread(fd, bytes, capacity, offset);
  return read_served_at(bytes, capacity, static_cast<std::uint64_t>(offset));
}

ssize_t write_captured(int fd, const void* bytes, std::size_t count) {
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return real().write(fd, bytes, count);
  console_text.append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

int close_served(int fd) {
  if (fd != served_fd) return real().close(fd);
  served_open = false;
  return 0;
}

void describe_served(struct stat* status) {
  *status = {};
  status->st_mode = S_IFREG | 0444;
  status->st_size = static_cast<off_t>(served.size);
  status->st_dev = 0xFA4E;
  status->st_ino = 1;
  status->st_nlink = 1;
}

int fstat_served(int fd, struct stat* status) {
  if (fd != served_fd) return real().fstat(fd, status);
  describe_served(status);
  return 0;
}

int stat_served(const char* name, struct stat* status) {
  if (served_name.empty() || name != served_name) return real().stat(name, status);
  describe_served(status);
  return 0;
}

off_t lseek_served(int fd, off_t offset, int whence) {
  if (fd != served_fd) return real().lseek(fd, offset, whence);
  const auto from = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? static_cast<off_t>(position)
                                         : static_cast<off_t>(served.size);
  if (from + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  position = static_cast<std::uint64_t>(from + offset);
  return static_cast<off_t>(position);
}

}  // namespace

fake_system::fake_system() {
  assert(installed == nullptr);
  installed = this;
  served_name.clear();
  served = synthetic_file{};
  served_open = false;
  console_text.clear();
  failures = 0;
  bytes_served = 0;
  platform::posix_calls& table = platform::system_calls();
  table = real();
  table.open = open_served;
  table.read = read_served;
  table.pread = pread_served;
  table.write = write_captured;
  table.close = close_served;
  table.fstat = fstat_served;
  table.stat = stat_served;
  table.lseek = lseek_served;
}

fake_system::~fake_system() {
  platform::system_calls() = real();
  installed = nullptr;
}

platform::posix_calls& fake_system::calls() {
  return platform::system_calls();
}

void fake_system::serve(const std::string& name, const synthetic_file& file) {
  served_name = name;
  served = file;
  failures = 0;
  bytes_served = 0;
}

const std::string& fake_system::console() const {
  return console_text;
}

void fake_system::clear_console() {
  console_text.clear();
}

int fake_system::failed_reads() const {
  return failures;
}

std::string bytes_of(const synthetic_file& file, std::uint64_t offset, std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  const std::size_t period = file.background.size();
  std::size_t from_background = static_cast<std::size_t>(offset % period);
  while (bytes.size() < count) {
    bytes.append(file.background, from_background, count - bytes.size());
    from_background = 0;
  }
  const std::uint64_t end = offset + count;
  for (const auto& [at, text] : file.text) {
    if (at >= end || at + text.size() <= offset) continue;
    const std::uint64_t from = std::max(at, offset);
    const std::uint64_t to = std::min<std::uint64_t>(at + text.size(), end);
    std::memcpy(&bytes[from - offset], text.data() + (from - at), to - from);
  }
  return bytes;
}
