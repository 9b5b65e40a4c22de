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

#include <atomic>

#include "platform/platform.h"

#ifdef __MINGW32__
// A mingw-w64 runtime built with wildcard expansion would hand main the names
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

std::atomic<bool> interrupted{false};
// Set by the main thread once it has taken the event over.
std::atomic<bool> acting_on_interrupt{false};
// Set while the main thread is inside ReadFile, so that only a read is ever
// cancelled on its behalf.
std::atomic<bool> main_thread_reading{false};
// Signalled with `interrupted`, so that waits end early.
HANDLE interrupt_event = nullptr;
HANDLE main_thread = nullptr;
void (*interrupt_action)() = nullptr;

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

}  // namespace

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
  return file_of(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

file_handle create_for_writing(const char* name) {
  // Opened and then cut, rather than created anew, so that an existing file
  // keeps its attributes and a hidden one is emptied as any other would be.
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  file_identity identity = identity_from(handle);
  CloseHandle(handle);
  return identity;
}

long read_some(file_handle file, void* bytes, std::size_t capacity) {
  if (file == no_file) return -1;
  HANDLE handle = handle_of(file);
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
    BOOL done = ReadFile(handle, bytes, transfer_size(capacity, most), &count, nullptr);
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
    if (!done || is_console(handle)) WaitForSingleObject(interrupt_event, handler_grace_ms);
    if (interrupted) continue;
    if (done) return 0;
  }
}

bool write_all(file_handle file, const void* bytes, std::size_t count) {
  if (file == no_file) return false;
  HANDLE handle = handle_of(file);
  const char* next = static_cast<const char*>(bytes);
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
  // A process started with Ctrl-C ignored (a new process group, or a parent
  // that ignores it) is not handed the event at all, so it stays ignored.
  SetConsoleCtrlHandler(record_event, TRUE);
}

void set_interrupt_action(void (*action)()) {
  interrupt_action = action;
}

void check_for_interrupt() {
  if (!interrupted) return;
  acting_on_interrupt = true;
  if (interrupt_action != nullptr) {
    void (*action)() = interrupt_action;
    interrupt_action = nullptr;
    action();
  }
  // The code that the system's own handler ends a process with after Ctrl-C.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace platform
