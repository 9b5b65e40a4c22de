// The command line under arbitrary argument vectors, with standard input
// fed from the same data: the program's own course, run_program, on a file
// system made of memory, checked against rules worked out here
// independently: the settings the arguments and answers leave, everything
// shown in its order, the one run they choose, its message and its status.
//
// Layout of an input:
//   0     low nibble: how many arguments; bit 4 the input file cannot be
//         opened, bit 5 the output file cannot be opened
//   1     the seed of the sizes in which standard input is read
//   2...  split on zero bytes: the first fragments are the arguments, and
//         everything behind the last of them is standard input (and the
//         input file's content, when the file run is chosen)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "front_end/program.h"
#include "front_end/usage.h"
#include "fuzz/read_sizes.h"
#include "fuzz/text_model.h"
#include "platform/posix_calls.h"
#include "streams/run_settings.h"
#include "streams/text_stream.h"

namespace {

constexpr int keyboard_fd = 3100;
constexpr int input_fd = 3101;
constexpr int output_fd = 3102;
constexpr std::size_t longest_name = name_capacity - 1;

constexpr const char* program_name = "zorbel";
constexpr const char* ask_input = "Read from what file?\n";
constexpr const char* ask_output = "Write to what file?\n";
constexpr const char* banner = "Enter your numbers. Type in \"end\" to stop.\n";

enum : unsigned char {
  input_fails_to_open = 1u << 4,
  output_fails_to_open = 1u << 5,
};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

struct served_bytes {
  std::string bytes;
  std::size_t position = 0;
  int reads = 0;
};

struct system_state {
  served_bytes keyboard;
  served_bytes input_file;
  read_sizes sizes{0};
  bool input_fails = false;
  bool output_fails = false;
  std::vector<std::string> opened_for_reading;
  std::vector<std::string> opened_for_writing;
  std::map<std::string, unsigned> file_numbers;  // the same name is the same file
  std::string standard_output;
  std::string standard_error;
  int keyboard_reads_at_message = -1;
};

system_state sys;

unsigned file_number(const std::string& name) {
  return sys.file_numbers.emplace(name, sys.file_numbers.size() + 1).first->second;
}

int open_fake(const char* name, int flags, mode_t) {
  if (name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    sys.opened_for_reading.emplace_back(name);
    if (sys.input_fails) {
      errno = ENOENT;
      return -1;
    }
    sys.input_file.position = 0;
    return input_fd;
  }
  sys.opened_for_writing.emplace_back(name);
  if (sys.output_fails) {
    errno = EACCES;
    return -1;
  }
  return output_fd;
}

ssize_t serve(served_bytes& from, void* bytes, std::size_t count) {
  ++from.reads;
  const std::size_t left = from.bytes.size() - from.position;
  if (count > left) count = left;
  std::memcpy(bytes, from.bytes.data() + from.position, count);
  from.position += count;
  return static_cast<ssize_t>(count);
}

ssize_t read_fake(int fd, void* bytes, std::size_t capacity) {
  if (fd == keyboard_fd) return serve(sys.keyboard, bytes, sys.sizes.size(capacity));
  if (fd == input_fd) return serve(sys.input_file, bytes, capacity);
  return platform::real_system_calls().read(fd, bytes, capacity);
}

// Prompts and the usage screen are kept for the checks, so the fuzzer's
// own output stays readable.
ssize_t write_fake(int fd, const void* bytes, std::size_t count) {
  const char* text = static_cast<const char*>(bytes);
  if (fd == 1) {
    sys.standard_output.append(text, count);
  } else if (fd == 2) {
    if (sys.standard_error.empty()) sys.keyboard_reads_at_message = sys.keyboard.reads;
    sys.standard_error.append(text, count);
  } else if (fd != output_fd) {
    return platform::real_system_calls().write(fd, bytes, count);
  }
  return static_cast<ssize_t>(count);
}

int close_fake(int fd) {
  if (fd == input_fd || fd == output_fd) return 0;
  return platform::real_system_calls().close(fd);
}

void describe(struct stat* status, const std::string& name) {
  std::memset(status, 0, sizeof *status);
  status->st_mode = S_IFREG | 0644;
  status->st_dev = 1;
  status->st_ino = file_number(name);
}

int fstat_fake(int fd, struct stat* status) {
  if (fd == input_fd) {
    describe(status, sys.opened_for_reading.back());
    return 0;
  }
  if (fd == output_fd) {
    describe(status, sys.opened_for_writing.back());
    return 0;
  }
  return platform::real_system_calls().fstat(fd, status);
}

int stat_fake(const char* name, struct stat* status) {
  if (name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  describe(status, name);
  return 0;
}

void wait_fake(unsigned) {}

const std::string& usage_screen() {
  static const std::string screen = [] {
    sys.standard_output.clear();
    show_usage();
    return sys.standard_output;
  }();
  return screen;
}

// A name as the rules say it is stored: its first `longest_name` bytes, up
// to a zero byte, marked too long when more came; and as the messages show
// it: whole, up to a zero byte.
struct name_model {
  std::string text;
  std::string shown;
  bool too_long = false;
};

void store(name_model& name, std::string_view bytes) {
  name.too_long = bytes.size() > longest_name;
  name.text = std::string(text_model::text_of(bytes.substr(0, longest_name)));
  name.shown = std::string(text_model::text_of(bytes));
}

bool holds(const file_name& name, const name_model& model) {
  return std::memchr(name.text, '\0', name_capacity) != nullptr && model.text == name.text &&
         name.too_long == model.too_long && model.shown == given_name(name);
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string message(const char* before, const std::string& name, const char* after) {
  return before + name + after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned control = size > 0 ? data[0] : 0;
  const unsigned arguments_wanted = control & 15u;
  const std::size_t start = size < 2 ? size : 2;

  // Each argument in its own allocation of its exact length, so that a read
  // past its terminator is caught.
  std::vector<std::unique_ptr<char[]>> arguments;
  std::vector<std::string> argument_texts;
  std::size_t at = start;
  while (arguments.size() < arguments_wanted && at < size) {
    const void* zero = std::memchr(data + at, 0, size - at);
    const std::size_t end =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
    argument_texts.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    arguments.emplace_back(new char[end - at + 1]);
    std::memcpy(arguments.back().get(), data + at, end - at);
    arguments.back()[end - at] = '\0';
    at = end + 1;
  }
  const std::string typed =
      at < size ? std::string(reinterpret_cast<const char*>(data + at), size - at) : std::string();

  sys = system_state{};
  sys.keyboard.bytes = typed;
  sys.input_file.bytes = typed;
  sys.sizes = read_sizes(size > 1 ? data[1] : 0);
  platform::posix_calls& calls = platform::system_calls();
  calls.open = open_fake;
  calls.read = read_fake;
  calls.write = write_fake;
  calls.close = close_fake;
  calls.fstat = fstat_fake;
  calls.stat = stat_fake;
  calls.wait_milliseconds = wait_fake;
  const std::string& screen = usage_screen();
  sys.standard_output.clear();
  sys.input_fails = (control & input_fails_to_open) != 0;
  sys.output_fails = (control & output_fails_to_open) != 0;

  static text_stream* const keyboard = new text_stream;
  attach_text_stream(*keyboard, keyboard_fd);
  const std::string typed_bytes =
      text_model::delivered(reinterpret_cast<const unsigned char*>(typed.data()), typed.size());
  const std::vector<text_model::word> typed_words = text_model::words_of(typed_bytes);
  std::size_t next_typed = 0;
  auto answer = [&](name_model& name) {
    if (next_typed < typed_words.size()) store(name, typed_words[next_typed++].bytes);
  };

  // The settings as the rules say the arguments and answers leave them, and
  // everything shown, in its order.
  name_model output_name;
  name_model input_name;
  std::int8_t width = 1;
  std::string shown;
  for (const std::string& argument : argument_texts) {
    if (starts_with(argument, ".")) {
      store(output_name, argument.substr(1));
    } else if (starts_with(argument, ",")) {
      store(input_name, argument.substr(1));
    } else if (text_model::same_keyword(argument, "/if")) {
      shown += ask_input;
      answer(input_name);
    } else if (starts_with(argument, "/s") || starts_with(argument, "/S")) {
      const auto bits = static_cast<std::uint32_t>(text_model::value_of(argument.substr(2)));
      width = static_cast<std::int8_t>(static_cast<std::uint8_t>(bits & 0xFFu));
    } else if (text_model::same_keyword(argument, "-usage") ||
               text_model::same_keyword(argument, "-help") ||
               text_model::same_keyword(argument, "-?")) {
      shown += screen;
    }
  }
  if (arguments.empty()) shown += screen + "\n";
  if (output_name.text.empty()) {
    shown += ask_output;
    answer(output_name);
  }

  std::vector<char*> argv{const_cast<char*>(program_name)};
  for (const auto& argument : arguments) argv.push_back(argument.get());
  argv.push_back(nullptr);
  const auto settings = std::make_unique<run_settings>();
  const int result =
      run_program(static_cast<int>(argv.size() - 1), argv.data(), *settings, *keyboard);
  require(holds(settings->output_name, output_name));
  require(holds(settings->input_name, input_name));
  require(settings->element_width == width);

  const bool file_run = !input_name.text.empty();
  const bool output_refused = output_name.too_long || output_name.text.empty() || sys.output_fails;
  std::string failure;
  if (file_run && (input_name.too_long || sys.input_fails)) {
    failure = message("Could not load \"", input_name.shown, "\" for input!\n");
  } else if (file_run && !output_name.too_long && output_name.text == input_name.text) {
    failure =
        message("Could not open \"", output_name.shown, "\" for writing: it is the input file!\n");
  } else if (output_refused) {
    failure = message("Could not open \"", output_name.shown, "\" for writing!\n");
  } else if (!file_run) {
    shown += banner;
  }
  require(result == (failure.empty() ? 0 : -1));
  require(sys.standard_error == failure);
  require(sys.standard_output == shown);

  // A name is opened only as it was given, and only when it can be one.
  const std::vector<std::string> no_names;
  const std::vector<std::string> only_input{input_name.text};
  const std::vector<std::string> only_output{output_name.text};
  if (file_run) {
    require(sys.opened_for_reading == (input_name.too_long ? no_names : only_input));
  } else {
    require(sys.opened_for_reading.empty());
  }
  const bool output_tried = !output_name.too_long && !output_name.text.empty() &&
                            (!file_run || (!input_name.too_long && !sys.input_fails &&
                                           output_name.text != input_name.text));
  require(sys.opened_for_writing == (output_tried ? only_output : no_names));
  // A keyboard run that cannot open its output reads nothing typed.
  if (!file_run && !failure.empty()) require(sys.keyboard.reads == sys.keyboard_reads_at_message);
  return 0;
}
