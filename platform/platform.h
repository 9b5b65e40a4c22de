// The only door to the operating system: files, the console streams, the
// millisecond wait and the interrupt signals. Everything else in zorbel is
// portable C++ built on these few calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using file_handle = std::intptr_t;
constexpr file_handle no_file = -1;

// Opens the null device on each of standard input, output and error that is
// closed (on Windows: whose handle is missing or invalid), reading for input
// and writing for the other two. Called first of all: a file opened while
// one of them is closed would take its place, and prompts and messages would
// be written into it. False when the null device cannot be opened.
bool fill_closed_standard_streams();

// The words of the command line, in UTF-8 on every system, program name
// first. On Windows they are taken from the wide command line, so that a
// name outside the code page arrives whole; elsewhere they are left as the
// system delivered them.
void utf8_arguments(int& argc, char**& argv);
// Makes the console, where there is one, exchange text in UTF-8 for as long
// as the program runs; its code pages are put back at exit.
void use_utf8_console();

file_handle standard_input();
file_handle standard_output();
file_handle standard_error();

// File names are UTF-8 on every system.
// Opens an existing file for reading, bytes untranslated.
file_handle open_for_reading(const char* name);
// Creates the file or empties an existing one, for writing bytes untranslated.
file_handle create_for_writing(const char* name);
bool is_directory(file_handle file);
// A file of data on a disk, with a read position that can be moved; not a
// device, pipe, terminal or directory.
bool is_regular_file(file_handle file);

// What tells two names of one file apart from two files: same device and
// same file number, whatever path, hard link or symbolic link led there.
struct file_identity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t number = 0;
};
file_identity identity_of(file_handle file);
file_identity identity_of_path(const char* name);
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.device == b.device && a.number == b.number;
}

// Reads at most `capacity` bytes: the count read, 0 at the end of the data,
// -1 when the read failed. An interrupted read is retried, after a pending
// interrupt has been acted on.
long read_some(file_handle file, void* bytes, std::size_t capacity);
// Waits at most `milliseconds` for `file` to have bytes to read, or for the
// end or a failure that a read would report at once: false when the time
// ran out first or a signal came. Where the system cannot tell (Windows),
// true at once, and the read that follows waits as long as it must.
bool wait_until_readable(file_handle file, unsigned milliseconds);
// Where the next read of a file begins, counted from the file's start; -1
// for a source without a read position (a pipe, a terminal).
std::int64_t read_position(file_handle file);
// Writes all `count` bytes, retrying short and interrupted writes; false when
// the system refused.
bool write_all(file_handle file, const void* bytes, std::size_t count);
// Bytes that lie in one place, one of several written in one call.
struct piece {
  const void* bytes;
  std::size_t count;
};
constexpr std::size_t most_pieces = 16;
// Writes the `count` pieces, at most most_pieces, one after another,
// without first copying them together: in one call where the system
// gathers them (POSIX), one call a piece elsewhere (Windows); retries short
// and interrupted writes; false when the system refused.
bool write_all_pieces(file_handle file, const piece* pieces, std::size_t count);
bool close_file(file_handle file);
// Sets aside `length` bytes of disk from `offset` on for a file being
// written, without changing its size, so that the writes that fill them find
// their room made; false where the system does not do that.
bool reserve_space(file_handle file, std::uint64_t offset, std::uint64_t length);
// Gives back the room set aside behind the end of a file; its size and its
// bytes stay as they are.
void release_unused_space(file_handle file);
// The bytes a pipe may hold, which a writer fills and a reader empties:
// where reader and writer run on different processors, each waits for the
// other whenever it is full or empty, and a wider pipe has them wait less.
constexpr std::size_t widest_pipe = 1024 * 1024;
// Asks the system to let the pipe (or FIFO) that `file` reads or writes
// hold widest_pipe bytes, or as many as it allows a user's pipe when that
// is fewer; one that holds more already stays as it is. The bytes it holds
// then, whether or not the system agreed; 0 when `file` is no pipe or the
// system does not tell.
std::size_t widen_pipe(file_handle file);
// Moves the read position of a regular file by `distance` bytes, back when
// negative; false when the system refused.
bool move_read_position(file_handle file, std::int64_t distance);

// Reads at most `capacity` bytes from `offset` on without moving the file's
// own position, so that several threads may read one file at once: the
// count read, 0 at the end of the data, -1 when the read failed. An
// interrupted read is retried, after a pending interrupt has been acted on
// when this is the thread that acts on interrupts.
long read_at(file_handle file, void* bytes, std::size_t capacity, std::uint64_t offset);
// A handle of its own on the file that `file` reads, for a thread that reads
// it by offset beside others: Windows takes the reads of one handle one at a
// time, whatever their offsets. `file` itself where it needs none (POSIX) or
// the system gives none; either way it reads the same bytes.
file_handle open_own_reader(file_handle file);
// Closes what open_own_reader gave for `file`, unless that was `file` itself.
void close_own_reader(file_handle file, file_handle reader);
// The size of a regular file; -1 for anything else (a pipe, a terminal, a
// device) and when the size cannot be told.
std::int64_t regular_file_size(file_handle file);
// How many processors this process may run on, as its affinity mask says:
// a process held to one processor counts one. At least 1.
unsigned usable_processors();

void wait_milliseconds(unsigned milliseconds);

// Interrupt, termination and hang-up are caught so that the output can be
// finished first; the program then dies by the same signal. The handler only
// records the signal: the action runs at the next check, in normal context,
// on the thread that called this, which is the one that writes the output.
void catch_interrupts();
// `action` runs once, at the first check after a signal, before the
// program dies by it; nullptr means nothing is to be finished.
void set_interrupt_action(void (*action)());
// Acts on a caught signal, if any: runs the action, then dies by the signal.
// On any other thread than the one that caught interrupts it does nothing.
void check_for_interrupt();
// Whether a signal was caught that this thread is to act on, so that a
// thread that waits for others can write out what they made before it
// acts: where it is true, check_for_interrupt does not come back. False on
// every other thread than the one that caught interrupts.
bool interrupt_caught();

}  // namespace platform
