// Starts a program with some of its standard handles invalid, as a parent
// that has none to give may start it, and ends with the program's status.
// On POSIX systems the case runner closes the descriptors itself.
//
//   without_standard_handles STREAMS PROGRAM [ARGUMENT...]
//
// STREAMS lists the invalid ones by number: 0 input, 1 output, 2 error.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// The quoting that the runtime's parser of command lines undoes.
void append_quoted(std::wstring& line, const wchar_t* word) {
  if (*word != L'\0' && std::wcspbrk(word, L" \t\"") == nullptr) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t* c = word; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which they then escape.
    line.append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += *c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

HANDLE inheritable(DWORD stream) {
  HANDLE own = GetStdHandle(stream);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr || count < 3) return 2;
  bool invalid[3] = {false, false, false};
  for (const wchar_t* c = words[1]; *c != L'\0'; ++c) {
    if (*c < L'0' || *c > L'2') return 2;
    invalid[*c - L'0'] = true;
  }
  // Only the handles passed on are inherited: a copy of a pipe's end left in
  // the program would keep that pipe open behind an invalid handle.
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = invalid[0] ? INVALID_HANDLE_VALUE : inheritable(STD_INPUT_HANDLE);
  start.hStdOutput = invalid[1] ? INVALID_HANDLE_VALUE : inheritable(STD_OUTPUT_HANDLE);
  start.hStdError = invalid[2] ? INVALID_HANDLE_VALUE : inheritable(STD_ERROR_HANDLE);
  std::wstring line;
  for (int i = 2; i < count; ++i) {
    if (i > 2) line += L' ';
    append_quoted(line, words[i]);
  }
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(words[2], &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &started)) {
    return 2;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(started.hProcess, &status);
  return static_cast<int>(status);
}
