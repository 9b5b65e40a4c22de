// The conversion loop alone, on text held in memory: no disk, no page cache,
// only the words, the numbers and the elements.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "number_writer/conversion_runs.h"
#include "number_writer/word_loop.h"
#include "platform/posix_calls.h"

namespace {

// Only a marker that read_memory compares against; it is never opened, so it must differ from the
// number of any descriptor really in use.
constexpr int memory_fd = 1000;
// The text being read and how far reading has got, shared by convert, which sets both, and
// read_memory, which advances the position.
const std::string* source = nullptr;
std::size_t position = 0;

ssize_t read_memory(int fd, void* bytes, std::size_t capacity) {
  if (fd != memory_fd) return platform::real_system_calls().read(fd, bytes, capacity);
  // With the text used up this gives 0, which the caller sees as end of file, as with the real
  // read.
  std::size_t count = std::min(capacity, source->size() - position);
  std::memcpy(bytes, source->data() + position, count);
  position += count;
  return static_cast<ssize_t>(count);
}

std::string plain_text(int low, int high) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(low, high);
  std::string text;
  // Counting from 1 puts the break after every sixteenth word, and as 1 << 20 is a multiple of 16
  // the text ends with a line feed.
  for (int i = 1; i <= 1 << 20; ++i) {
    text += std::to_string(value(random));
    text += i % 16 == 0 ? '\n' : ' ';
  }
  return text;
}

// The same kind of numbers with carriage returns before the line feeds and
// plus signs and leading zeros on the positive ones; every line's last word
// then takes the exact path.
std::string untidy_text() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::string text;
  for (int i = 1; i <= 1 << 20; ++i) {
    int v = value(random);
    // Zero takes this branch too: 57 becomes "+0057" and 0 becomes "+000".
    text += v < 0 ? std::to_string(v) : "+00" + std::to_string(v);
    text += i % 16 == 0 ? "\r\n" : " ";
  }
  return text;
}

void convert(benchmark::State& state, const std::string& text, std::int8_t width,
             const plain_kernel& kernel) {
  static text_stream input;
  static output_stream output;
  // Stays in place after the benchmark ends; reads of other descriptors still reach the system.
  platform::system_calls().read = read_memory;
  output.file = ::open("/dev/null", O_WRONLY);
  source = &text;
  std::size_t words = 0;
  for (auto _ : state) {
    // Without this rewind every pass after the first would meet the end of the text at once and
    // time an empty conversion.
    position = 0;
    attach_text_stream(input, memory_fd);
    convert_words(input, width, false, output, kernel);
    write_buffered(output);
    // Must equal the number of words the text builders write, or the rate comes out wrong.
    words += 1 << 20;
  }
  ::close(static_cast<int>(output.file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}

const std::string& plain_16_bit() {
  // Built on the first call and kept, so all kernels read the same text; the call is made before
  // convert's timed loop starts.
  static const std::string text = plain_text(-32768, 32767);
  return text;
}
const std::string& plain_32_bit() {
  static const std::string text = plain_text(INT32_MIN, INT32_MAX);
  return text;
}
const std::string& plain_8_bit() {
  static const std::string text = plain_text(-128, 255);
  return text;
}
const std::string& untidy_16_bit() {
  static const std::string text = untidy_text();
  return text;
}

// Every input with every kernel the processor can run.
void register_all() {
  struct input {
    const char* name;
    const std::string& (*text)();
    std::int8_t width;
  };
  // Static because the registered lambdas hold references to these entries and run only after this
  // function has returned.
  static const input inputs[] = {{"plain_16_bit", plain_16_bit, 2},
                                 {"plain_32_bit", plain_32_bit, 4},
                                 {"plain_8_bit", plain_8_bit, 1},
                                 {"untidy_16_bit", untidy_16_bit, 2}};
  for (const input& in : inputs) {
    for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
      const plain_kernel& kernel = runnable_kernel(k);
      const std::string name = std::string(in.name) + "/" + kernel.name;
      benchmark::RegisterBenchmark(name.c_str(), [&in, &kernel](benchmark::State& state) {
        convert(state, in.text(), in.width, kernel);
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever is left is a mistake.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
