#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace platform {
namespace {

int open_file(const char* name, int flags, mode_t mode) {
  return ::open(name, flags, mode);
}
void sleep_milliseconds(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) check_for_interrupt();
}

int poll_for_reading(int fd, int milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds);
}

int reserve_space_ahead(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
#else
  // posix_fallocate would write the reserved bytes where the file system
  // cannot set them aside, which costs more than it saves.
  (void)fd, (void)offset, (void)length;
  errno = ENOSYS;
  return -1;
#endif
}

int size_of_pipe(int fd) {
#if defined(F_GETPIPE_SZ)
  return ::fcntl(fd, F_GETPIPE_SZ);
#else
  (void)fd;
  errno = ENOSYS;
  return -1;
#endif
}

int resize_pipe(int fd, int size) {
#if defined(F_SETPIPE_SZ)
  return ::fcntl(fd, F_SETPIPE_SZ, size);
#else
  (void)fd, (void)size;
  errno = ENOSYS;
  return -1;
#endif
}

long pipe_size_limit() {
  const int fd = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[24];
  const ssize_t count = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (count <= 0) return -1;
  long limit = 0;
  for (ssize_t i = 0; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
    limit = limit * 10 + (text[i] - '0');
    if (limit > 1L << 30) return -1;
  }
  return limit > 0 ? limit : -1;
}

int processors_of_this_process() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
    // More processors than a fixed set holds: count those online instead.
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online < 1 << 20 ? static_cast<int>(online) : -1;
}

constexpr posix_calls real_calls{open_file,
                                 ::read,
                                 ::write,
                                 ::writev,
                                 ::pread,
                                 ::close,
                                 ::fstat,
                                 ::stat,
                                 ::lseek,
                                 reserve_space_ahead,
                                 ::ftruncate,
                                 size_of_pipe,
                                 resize_pipe,
                                 pipe_size_limit,
                                 sleep_milliseconds,
                                 processors_of_this_process,
                                 poll_for_reading};
// Set before any code runs, from a constant: a test's copy of the tool may
// put its own entry in from a static initializer of its own.
posix_calls calls = real_calls;

// A lock-free atomic rather than a volatile sig_atomic_t: the handler runs
// on whichever thread the system picks, worker threads included, and the
// flag is read on the writing thread, so it must be shared between threads
// without a race as well as be safe to store in a handler. The signals are
// not blocked in the workers instead, as a second signal must still end
// the program at once whichever thread takes it.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a handler may only store a lock-free atomic");
// Set before any other thread starts, and never changed.
pthread_t acting_thread;
bool acting_thread_known = false;
void (*interrupt_action)() = nullptr;
constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP};

int descriptor(file_handle file) {
  return static_cast<int>(file);
}

file_identity identity_from(const struct stat& status) {
  file_identity identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.number = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

void record_signal(int signal_number) {
  if (caught_signal.load() != 0) {
    // A second signal while the first is being acted on: give up finishing.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  caught_signal.store(signal_number);
}

}  // namespace

posix_calls& system_calls() {
  return calls;
}
const posix_calls& real_system_calls() {
  return real_calls;
}

bool fill_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this one is the lowest free.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      int placed = ::dup2(opened, fd);
      ::close(opened);
      if (placed != fd) return false;
    }
  }
  return true;
}

// Names are the bytes the system keeps: nothing is to be converted.
void utf8_arguments(int&, char**&) {}
void use_utf8_console() {}

file_handle standard_input() {
  return STDIN_FILENO;
}
file_handle standard_output() {
  return STDOUT_FILENO;
}
file_handle standard_error() {
  return STDERR_FILENO;
}

file_handle open_for_reading(const char* name) {
  int fd = calls.open(name, O_RDONLY | O_CLOEXEC, 0);
  return fd < 0 ? no_file : fd;
}

file_handle create_for_writing(const char* name) {
  int fd = calls.open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? no_file : fd;
}

bool is_directory(file_handle file) {
  struct stat status;
  return calls.fstat(descriptor(file), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(file_handle file) {
  struct stat status;
  return calls.fstat(descriptor(file), &status) == 0 && S_ISREG(status.st_mode);
}

file_identity identity_of(file_handle file) {
  struct stat status;
  if (calls.fstat(descriptor(file), &status) != 0) return {};
  return identity_from(status);
}

file_identity identity_of_path(const char* name) {
  struct stat status;
  if (calls.stat(name, &status) != 0) return {};
  return identity_from(status);
}

long read_some(file_handle file, void* bytes, std::size_t capacity) {
  for (;;) {
    check_for_interrupt();
    ssize_t count = calls.read(descriptor(file), bytes, capacity);
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -1;
  }
}

bool wait_until_readable(file_handle file, unsigned milliseconds) {
  return calls.wait_readable(descriptor(file), static_cast<int>(milliseconds)) > 0;
}

std::int64_t read_position(file_handle file) {
  const off_t position = calls.lseek(descriptor(file), 0, SEEK_CUR);
  return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

bool write_all(file_handle file, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t written = calls.write(descriptor(file), next, count);
    if (written < 0) {
      // Finishing this write is what an interrupt wants too, so it is retried.
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    next += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_all_pieces(file_handle file, const piece* pieces, std::size_t count) {
  iovec left[most_pieces];
  if (count > most_pieces) return false;
  for (std::size_t i = 0; i < count; ++i) {
    left[i].iov_base = const_cast<void*>(pieces[i].bytes);
    left[i].iov_len = pieces[i].count;
  }
  iovec* next = left;
  while (count > 0) {
    ssize_t written = calls.writev(descriptor(file), next, static_cast<int>(count));
    if (written < 0) {
      // Finishing this write is what an interrupt wants too, so it is retried.
      if (errno == EINTR) continue;
      return false;
    }
    auto done = static_cast<std::size_t>(written);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      if (written == 0) return false;
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

long read_at(file_handle file, void* bytes, std::size_t capacity, std::uint64_t offset) {
  for (;;) {
    check_for_interrupt();
    ssize_t count = calls.pread(descriptor(file), bytes, capacity, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -1;
  }
}

// pread on one descriptor from several threads runs in parallel.
file_handle open_own_reader(file_handle file) {
  return file;
}

void close_own_reader(file_handle, file_handle) {}

std::int64_t regular_file_size(file_handle file) {
  struct stat status;
  if (calls.fstat(descriptor(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

unsigned usable_processors() {
  int count = calls.count_processors();
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::size_t widen_pipe(file_handle file) {
  struct stat status;
  if (calls.fstat(descriptor(file), &status) != 0 || !S_ISFIFO(status.st_mode)) return 0;
  const int holds = calls.pipe_size(descriptor(file));
  if (holds <= 0) return 0;
  long wanted = static_cast<long>(widest_pipe);
  const long limit = calls.largest_pipe();
  if (limit > 0 && limit < wanted) wanted = limit;
  // A pipe made wider by whoever made it stays as it is.
  if (holds >= wanted) return static_cast<std::size_t>(holds);
  const int got = calls.set_pipe_size(descriptor(file), static_cast<int>(wanted));
  return static_cast<std::size_t>(got > holds ? got : holds);
}

bool reserve_space(file_handle file, std::uint64_t offset, std::uint64_t length) {
  return calls.reserve(descriptor(file), static_cast<off_t>(offset), static_cast<off_t>(length)) ==
         0;
}

void release_unused_space(file_handle file) {
  // Cut to the size it has, which frees what lies behind its end.
  struct stat status;
  if (calls.fstat(descriptor(file), &status) == 0 && S_ISREG(status.st_mode)) {
    calls.ftruncate(descriptor(file), status.st_size);
  }
}

bool close_file(file_handle file) {
  // On Linux the descriptor is gone even when close reports EINTR, so it is
  // never retried; the data was written already.
  int result = calls.close(descriptor(file));
  return result == 0 || errno == EINTR;
}

bool move_read_position(file_handle file, std::int64_t distance) {
  return calls.lseek(descriptor(file), static_cast<off_t>(distance), SEEK_CUR) != -1;
}

void wait_milliseconds(unsigned milliseconds) {
  calls.wait_milliseconds(milliseconds);
}

void catch_interrupts() {
  acting_thread = pthread_self();
  acting_thread_known = true;
  struct sigaction catcher {};
  catcher.sa_handler = record_signal;
  sigemptyset(&catcher.sa_mask);
  // No SA_RESTART: a read waiting at the console must come back to act on it.
  catcher.sa_flags = 0;
  for (int signal_number : caught_signals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &catcher, nullptr);
  }
}

void set_interrupt_action(void (*action)()) {
  interrupt_action = action;
}

bool interrupt_caught() {
  return caught_signal.load() != 0 && acting_thread_known &&
         pthread_equal(pthread_self(), acting_thread);
}

void check_for_interrupt() {
  int signal_number = caught_signal.load();
  if (signal_number == 0) return;
  if (!acting_thread_known || !pthread_equal(pthread_self(), acting_thread)) return;
  if (interrupt_action != nullptr) {
    void (*action)() = interrupt_action;
    interrupt_action = nullptr;
    action();
  }
  ::signal(signal_number, SIG_DFL);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace platform
