// The Windows side of the platform layer, on the Win32 API alone. Files and
// the standard handles are read and written as raw bytes, never through the
// C runtime's text mode: carriage returns, 0x1A and the byte-order mark are
// handled by the portable code, the same way on every system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, on whose types it builds.
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef __MINGW32__
// The runtime's own words are not used (they are in the code page), but a
// mingw-w64 runtime built with wildcard expansion would hand main the names
// that match an unquoted -? (any two-letter name beginning with a dash)
// instead of the word itself. Arguments must arrive as they were typed.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace platform {
namespace {

// The count of one ReadFile or WriteFile is a DWORD.
constexpr DWORD largest_transfer = 1UL << 30;
// Consoles before Windows 8 refuse a transfer much longer than this one.
constexpr DWORD console_transfer = 16 * 1024;
// A console read ended by Ctrl-C returns before the handler thread has
// recorded the event; this is how long it is given to do so.
constexpr DWORD handler_grace_ms = 200;
// How often, and for how long at most, a handler cancels the main thread's
// read so that the main thread can act on the event.
constexpr DWORD cancel_retry_ms = 10;
constexpr int cancel_attempts = 100;

// Set by a handler thread of the system's and read by the writing thread and
// the workers' reads: a lock-free atomic, shared between threads without a
// race and without a lock that the handler could wait for.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a handler must never wait for a lock");
// Set by the main thread once it has taken the event over.
std::atomic<bool> acting_on_interrupt{false};
// Set while the main thread is inside ReadFile, so that only a read is ever
// cancelled on its behalf.
std::atomic<bool> main_thread_reading{false};
// Signalled with `interrupted`, so that waits end early.
HANDLE interrupt_event = nullptr;
HANDLE main_thread = nullptr;
// The thread that acts on an event, the one that writes the output; set
// before any other thread starts.
DWORD main_thread_id = 0;
void (*interrupt_action)() = nullptr;

// The console's code pages at start, put back at exit; 0 when there is no
// console or they were never changed.
UINT input_code_page_at_start = 0;
UINT output_code_page_at_start = 0;

// What a console read made, in UTF-8, and not yet handed over. A character
// is at most three bytes for each of its UTF-16 units.
constexpr DWORD console_units = 1024;
struct console_input {
  char bytes[3 * console_units];
  DWORD next = 0;
  DWORD end = 0;
  // The first half of a character whose second half the next read brings.
  wchar_t high_surrogate = 0;
};
console_input typed;

HANDLE handle_of(file_handle file) {
  return reinterpret_cast<HANDLE>(file);
}

file_handle file_of(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return no_file;
  return reinterpret_cast<file_handle>(handle);
}

DWORD transfer_size(std::size_t count, DWORD most) {
  return count < most ? static_cast<DWORD>(count) : most;
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

std::string utf8_of(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
  text.pop_back();
  return text;
}

// The wide form of a UTF-8 name, which the file calls take; empty when the
// bytes are no UTF-8, so that such a name opens nothing.
std::wstring wide_name(const char* name) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, &wide[0], size);
  wide.pop_back();
  return wide;
}

HANDLE create_file(const char* name, DWORD access, DWORD sharing, DWORD disposition, DWORD flags) {
  std::wstring wide = wide_name(name);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, sharing, nullptr, disposition, flags, nullptr);
}

void restore_console() {
  if (input_code_page_at_start != 0) SetConsoleCP(input_code_page_at_start);
  if (output_code_page_at_start != 0) SetConsoleOutputCP(output_code_page_at_start);
}

// Reads a console in UTF-16 and hands the characters over in UTF-8, whatever
// its code pages: a console's own conversion of typed input to UTF-8 turns
// every character outside ASCII into a zero byte on many Windows versions.
// Answers as ReadFile does.
BOOL read_console(HANDLE handle, char* bytes, DWORD capacity, DWORD* count) {
  while (typed.next == typed.end) {
    wchar_t units[console_units];
    DWORD kept = 0;
    if (typed.high_surrogate != 0) units[kept++] = typed.high_surrogate;
    DWORD read = 0;
    if (!ReadConsoleW(handle, units + kept, console_units - kept, &read, nullptr)) return FALSE;
    if (read == 0) {
      *count = 0;
      return TRUE;
    }
    read += kept;
    typed.high_surrogate = 0;
    if (IS_HIGH_SURROGATE(units[read - 1])) typed.high_surrogate = units[--read];
    int made = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(read), typed.bytes,
                                   sizeof typed.bytes, nullptr, nullptr);
    typed.next = 0;
    typed.end = made > 0 ? static_cast<DWORD>(made) : 0;
  }
  DWORD handed = typed.end - typed.next < capacity ? typed.end - typed.next : capacity;
  CopyMemory(bytes, typed.bytes + typed.next, handed);
  typed.next += handed;
  *count = handed;
  return TRUE;
}

// Shows UTF-8 text on a console through its UTF-16 call, which shows every
// character whatever the console's code page, and counts what it wrote
// right on every Windows version. A character is never cut between two
// pieces.
bool write_console(HANDLE handle, const char* text, std::size_t count) {
  constexpr std::size_t piece_bytes = 4096;
  wchar_t units[piece_bytes];
  while (count > 0) {
    std::size_t piece = count;
    if (piece > piece_bytes) {
      piece = piece_bytes;
      // Back to the first byte of the character that the cut would split.
      for (int back = 0; back < 3 && (text[piece] & 0xC0) == 0x80; ++back) --piece;
    }
    int made = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), units,
                                   static_cast<int>(piece_bytes));
    for (const wchar_t* next = units; made > 0;) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, next, static_cast<DWORD>(made), &written, nullptr)) {
        if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
        return false;
      }
      if (written == 0) return false;
      next += written;
      made -= static_cast<int>(written);
    }
    text += piece;
    count -= piece;
  }
  return true;
}

file_identity identity_from(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return {};
  file_identity identity;
  identity.known = true;
  identity.device = information.dwVolumeSerialNumber;
  identity.number =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return identity;
}

// Runs in a thread of its own that the system starts for each event.
BOOL WINAPI record_event(DWORD event) {
  // Only a service is still running when a user logs off, and the session
  // that ends is not the one it works for: nothing is to end here.
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  bool ends_session = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !ends_session) return FALSE;
  if (interrupted.exchange(true)) {
    // A second event while the first is being acted on: give up finishing.
    restore_console();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  SetEvent(interrupt_event);
  // A read of a pipe or a file does not end by itself as a console read
  // does. It is cancelled again and again, since the main thread may be just
  // about to begin it, until the main thread has taken over. Where a read
  // cannot be cancelled the handler gives up after a while, so that a second
  // Ctrl-C, which may have to wait for it, still ends the program.
  for (int attempt = 0; attempt < cancel_attempts && !acting_on_interrupt; ++attempt) {
    if (main_thread_reading) CancelSynchronousIo(main_thread);
    Sleep(cancel_retry_ms);
  }
  // After a close or a shutdown the process is ended as soon as the handler
  // returns: it must outlast the main thread's finishing.
  if (ends_session) Sleep(INFINITE);
  return TRUE;
}

// A handle that was never set, or one whose object is gone: the system then
// answers no question about it.
bool usable_handle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace

bool fill_closed_standard_streams() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD stream : streams) {
    if (usable_handle(GetStdHandle(stream))) continue;
    DWORD access = stream == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null_device = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) return false;
    if (!SetStdHandle(stream, null_device)) {
      CloseHandle(null_device);
      return false;
    }
  }
  return true;
}

void utf8_arguments(int& argc, char**& argv) {
  // Kept for the whole run, as the runtime's own words are.
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) words.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  for (std::string& word : words) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

void use_utf8_console() {
  UINT input = GetConsoleCP();
  UINT output = GetConsoleOutputCP();
  // No console at all: there is nothing to change.
  if (input == 0 && output == 0) return;
  if (input != CP_UTF8 && SetConsoleCP(CP_UTF8)) input_code_page_at_start = input;
  if (output != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) output_code_page_at_start = output;
  std::atexit(restore_console);
}

file_handle standard_input() {
  return file_of(GetStdHandle(STD_INPUT_HANDLE));
}
file_handle standard_output() {
  return file_of(GetStdHandle(STD_OUTPUT_HANDLE));
}
file_handle standard_error() {
  return file_of(GetStdHandle(STD_ERROR_HANDLE));
}

file_handle open_for_reading(const char* name) {
  // Nobody may write to the input while it is read: should a second name of
  // it escape the check that the output is not the input, opening that name
  // for writing fails instead of emptying the input.
  return file_of(create_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL));
}

file_handle create_for_writing(const char* name) {
  // Opened and then cut, rather than created anew, so that an existing file
  // keeps its attributes and a hidden one is emptied as any other would be.
  HANDLE handle = create_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return no_file;
  // Devices such as NUL or CON have no length to cut.
  if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) {
    CloseHandle(handle);
    return no_file;
  }
  return file_of(handle);
}

bool is_directory(file_handle file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(handle_of(file), &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(file_handle file) {
  HANDLE handle = handle_of(file);
  FILE_STANDARD_INFO information;
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(handle, FileStandardInfo, &information, sizeof information) &&
         !information.Directory;
}

file_identity identity_of(file_handle file) {
  return identity_from(handle_of(file));
}

file_identity identity_of_path(const char* name) {
  // No access asked for: only the file's identity is read, whoever holds it
  // open, and a directory opens too.
  HANDLE handle = create_file(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return {};
  file_identity identity = identity_from(handle);
  CloseHandle(handle);
  return identity;
}

// No thread reads ahead here (widen_pipe tells of no pipe), so nothing
// needs to know before a read whether it would wait.
bool wait_until_readable(file_handle, unsigned) {
  return true;
}

long read_some(file_handle file, void* bytes, std::size_t capacity) {
  if (file == no_file) return -1;
  HANDLE handle = handle_of(file);
  bool console = is_console(handle);
  DWORD most = largest_transfer;
  for (;;) {
    check_for_interrupt();
    main_thread_reading = true;
    // An event recorded since the check would find no read left to cancel.
    if (interrupted) {
      main_thread_reading = false;
      continue;
    }
    DWORD count = 0;
    BOOL done = console ? read_console(handle, static_cast<char*>(bytes),
                                       transfer_size(capacity, most), &count)
                        : ReadFile(handle, bytes, transfer_size(capacity, most), &count, nullptr);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    main_thread_reading = false;
    // Where a read cannot be cancelled it ends with data that came after
    // the event; that data is not converted.
    if (interrupted) continue;
    if (done && count > 0) return static_cast<long>(count);
    // The writing end of the pipe was closed: that is the end of the data.
    if (error == ERROR_BROKEN_PIPE) return 0;
    if (error == ERROR_NOT_ENOUGH_MEMORY && most > console_transfer) {
      most = console_transfer;
      continue;
    }
    if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) return -1;
    // A cancelled read, or an empty one from the console, may be a Ctrl-C
    // whose handler has not run yet: it is given a moment to show.
    if (!done || console) WaitForSingleObject(interrupt_event, handler_grace_ms);
    if (interrupted) continue;
    if (done) return 0;
  }
}

bool write_all(file_handle file, const void* bytes, std::size_t count) {
  if (file == no_file) return false;
  HANDLE handle = handle_of(file);
  const char* next = static_cast<const char*>(bytes);
  if (is_console(handle)) return write_console(handle, next, count);
  DWORD most = largest_transfer;
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, next, transfer_size(count, most), &written, nullptr)) {
      DWORD error = GetLastError();
      // Cancelled by a handler that meant to end a read: finishing this
      // write is what the event wants too, so it is retried.
      if (error == ERROR_OPERATION_ABORTED) continue;
      if (error == ERROR_NOT_ENOUGH_MEMORY && most > console_transfer) {
        most = console_transfer;
        continue;
      }
      return false;
    }
    if (written == 0) return false;
    next += written;
    count -= written;
  }
  return true;
}

std::int64_t read_position(file_handle file) {
  if (file == no_file || GetFileType(handle_of(file)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER none{};
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle_of(file), none, &position, FILE_CURRENT)) return -1;
  return static_cast<std::int64_t>(position.QuadPart);
}

// Only a handle opened without buffering writes gathered pieces; these are
// written one after another.
bool write_all_pieces(file_handle file, const piece* pieces, std::size_t count) {
  if (count > most_pieces) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!write_all(file, pieces[i].bytes, pieces[i].count)) return false;
  }
  return true;
}

long read_at(file_handle file, void* bytes, std::size_t capacity, std::uint64_t offset) {
  if (file == no_file) return -1;
  check_for_interrupt();
  // On a handle opened for synchronous use the offset in OVERLAPPED makes
  // the read positional; the call still returns only once it is done.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  if (ReadFile(handle_of(file), bytes, transfer_size(capacity, largest_transfer), &count, &at)) {
    return static_cast<long>(count);
  }
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

// A handle opened anew has a file object of its own, which the system does
// not make wait for another's reads. It shares as the input's own handle
// does, so that it is refused nothing the input was allowed.
file_handle open_own_reader(file_handle file) {
  if (file == no_file) return file;
  HANDLE own = ReOpenFile(handle_of(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  return own == INVALID_HANDLE_VALUE ? file : file_of(own);
}

void close_own_reader(file_handle file, file_handle reader) {
  if (reader != file) close_file(reader);
}

std::int64_t regular_file_size(file_handle file) {
  if (file == no_file || GetFileType(handle_of(file)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

unsigned usable_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  unsigned count = 0;
  for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
  return count > 0 ? count : 1;
}

// A pipe's buffer is fixed by whoever creates it (CreatePipe,
// CreateNamedPipe): no call widens it later, so nothing is asked, and reads
// and writes keep their sizes.
std::size_t widen_pipe(file_handle) {
  return 0;
}

// Nothing is set aside on Windows: the writes find their own room.
bool reserve_space(file_handle, std::uint64_t, std::uint64_t) {
  return false;
}

void release_unused_space(file_handle) {}

bool close_file(file_handle file) {
  if (file == no_file) return false;
  return CloseHandle(handle_of(file)) != 0;
}

bool move_read_position(file_handle file, std::int64_t distance) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  return SetFilePointerEx(handle_of(file), move, nullptr, FILE_CURRENT) != 0;
}

void wait_milliseconds(unsigned milliseconds) {
  if (interrupt_event == nullptr) {
    Sleep(milliseconds);
    return;
  }
  // Ends early when an event comes, which is then acted on.
  WaitForSingleObject(interrupt_event, milliseconds);
  check_for_interrupt();
}

void catch_interrupts() {
  if (interrupt_event != nullptr) return;
  interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  main_thread_id = GetCurrentThreadId();
  // A process started with Ctrl-C ignored (a new process group, or a parent
  // that ignores it) is not handed the event at all, so it stays ignored.
  SetConsoleCtrlHandler(record_event, TRUE);
}

void set_interrupt_action(void (*action)()) {
  interrupt_action = action;
}

bool interrupt_caught() {
  return interrupted && GetCurrentThreadId() == main_thread_id;
}

void check_for_interrupt() {
  if (!interrupted || GetCurrentThreadId() != main_thread_id) return;
  acting_on_interrupt = true;
  if (interrupt_action != nullptr) {
    void (*action)() = interrupt_action;
    interrupt_action = nullptr;
    action();
  }
  restore_console();
  // The code that the system's own handler ends a process with after Ctrl-C.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace platform
