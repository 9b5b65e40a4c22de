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
#include "platform/posix_calls.h"

namespace {

constexpr int memory_fd = 1000;
const std::string* source = nullptr;
std::size_t position = 0;

ssize_t read_memory(int fd, void* bytes, std::size_t capacity) {
  if (fd != memory_fd) return platform::real_system_calls().read(fd, bytes, capacity);
  std::size_t count = std::min(capacity, source->size() - position);
  std::memcpy(bytes, source->data() + position, count);
  position += count;
  return static_cast<ssize_t>(count);
}

std::string plain_text(int low, int high) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(low, high);
  std::string text;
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
    text += v < 0 ? std::to_string(v) : "+00" + std::to_string(v);
    text += i % 16 == 0 ? "\r\n" : " ";
  }
  return text;
}

void convert(benchmark::State& state, const std::string& text, std::int8_t width) {
  static text_stream input;
  static output_stream output;
  platform::system_calls().read = read_memory;
  output.file = ::open("/dev/null", O_WRONLY);
  source = &text;
  std::size_t words = 0;
  for (auto _ : state) {
    position = 0;
    attach_text_stream(input, memory_fd);
    convert_words(input, width, false, output);
    write_buffered(output);
    words += 1 << 20;
  }
  ::close(static_cast<int>(output.file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}

void plain_16_bit(benchmark::State& state) {
  static const std::string text = plain_text(-32768, 32767);
  convert(state, text, 2);
}
void plain_32_bit(benchmark::State& state) {
  static const std::string text = plain_text(INT32_MIN, INT32_MAX);
  convert(state, text, 4);
}
void untidy_16_bit(benchmark::State& state) {
  static const std::string text = untidy_text();
  convert(state, text, 2);
}

BENCHMARK(plain_16_bit);
BENCHMARK(plain_32_bit);
BENCHMARK(untidy_16_bit);

}  // namespace

BENCHMARK_MAIN();
