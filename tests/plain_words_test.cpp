// The shortcut for plain numbers must give exactly what the word reader and
// the number reader give, and what a model of the rules that shares nothing
// with them gives, however the input is cut into blocks, with every kernel
// the processor can run; and each kernel must take all it should and stop
// where it must.
#include "fast_path/plain_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/text_model.h"
#include "number_writer/conversion_runs.h"
#include "number_writer/word_loop.h"
#include "streams/words.h"
#include "tests/stream_fixture.h"

namespace {

// Elements made the simple way: one word, one value, one element at a time.
std::string reader_elements(const std::string& input, std::int8_t width, bool stop_word) {
  static text_stream stream;
  serve(stream, {input, 4096});
  std::string elements;
  char text[word_capacity];
  for (;;) {
    decimal_reader number;
    word_buffer word{text, word_capacity, false, &number};
    if (read_word(stream, word) == end_of_input) break;
    if (stop_word && same_keyword(text, "end")) break;
    auto bits = static_cast<std::uint32_t>(decimal_result(number));
    for (int i = 0; i < width; ++i) elements += static_cast<char>(bits >> (8 * i));
  }
  return elements;
}

// The same from the fuzz targets' model of the rules, which shares no code
// with the tool's readers.
std::string model_elements(const std::string& input, std::int8_t width, bool stop_word) {
  const std::string bytes =
      text_model::delivered(reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string elements;
  text_model::for_each_word(bytes, [&](const text_model::word& word) {
    if (stop_word && text_model::is_stop_word(word.bytes)) return false;
    text_model::append_element(elements, text_model::value_of(text_model::text_of(word.bytes)),
                               width);
    return true;
  });
  return elements;
}

// What the kernels must give: the model's elements, which the word reader
// must give too. Kernels are built on parts of the reader (the signed
// value, the limits), so a fault there would pass unseen if the kernels
// were compared with the reader alone.
std::string expected_elements(const std::string& input, std::int8_t width, bool stop_word) {
  const std::string expected = model_elements(input, width, stop_word);
  EXPECT_EQ(reader_elements(input, width, stop_word), expected)
      << "the word reader differs from the model, width " << int{width};
  return expected;
}

// The elements of a kernel called on `text` alone, from `start` on, at
// width 4, and where it stopped. The room behind the block's end holds
// digits and blanks, which the kernel must never take.
struct kernel_result {
  std::size_t stop;
  std::string elements;
};

kernel_result run_kernel(const plain_kernel& kernel, const std::string& text, std::size_t start) {
  std::vector<unsigned char> block(text.begin(), text.end());
  for (std::size_t i = 0; i < block_slack; ++i) block.push_back(i % 3 == 2 ? ' ' : '7');
  static output_stream output;
  capture(output);
  const std::size_t stop =
      kernel.at_width[converter_index<4>()](block.data(), start, text.size(), output);
  write_buffered(output);
  return {stop, captured()};
}

std::string converted_elements(const std::string& input, std::size_t piece, std::int8_t width,
                               bool stop_word, const plain_kernel& kernel) {
  static text_stream stream;
  static output_stream output;
  serve(stream, {input, piece});
  capture(output);
  convert_words(stream, width, stop_word, output, kernel);
  write_buffered(output);
  return captured();
}

// Words as people and programs write them, with the unusual bytes mixed in.
std::string random_text(std::mt19937& random, std::size_t words) {
  // A zero byte is added on its own below: it cannot sit in these texts.
  // The bytes next to the digits, and those that share the low four bits
  // of a blank, are where a classification by ranges or by table would
  // go wrong.
  static const char* const pieces[] = {
      " ",  " ",  "\n", "\t", "\r\n", "\r",  "\r ", "\r\t", "\r\r\n",       "  ",
      "\v", "\f", "-",  "+",  "end",  "END", "x",   "\xB0", "\xEF\xBB\xBF", "0000000000",
      "9",  "/",  ":",  ")*", "\xA0"};
  std::string text;
  std::uniform_int_distribution<int> digits(1, 12);
  std::uniform_int_distribution<int> piece(0, sizeof pieces / sizeof *pieces - 1);
  std::uniform_int_distribution<int> coin(0, 9);
  for (std::size_t i = 0; i < words; ++i) {
    if (coin(random) < 2) {
      text += pieces[piece(random)];
      if (coin(random) == 0) text += '\0';
    }
    if (coin(random) < 4) text += coin(random) < 5 ? '-' : '+';
    for (int d = digits(random); d > 0; --d) text += static_cast<char>('0' + coin(random));
    text += coin(random) < 8 ? " " : pieces[piece(random)];
  }
  if (coin(random) == 0) text += '\x1A';
  return text;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

class PlainWords : public testing::Test {
 protected:
  void TearDown() override { reset_served_input(); }
};

TEST_F(PlainWords, AgreeWithTheReadersAndTheModelInAnyBlocks) {
  std::mt19937 random(20261222);
  const std::size_t pieces[] = {1, 2, 3, 7, 64, 4096, block_capacity};
  for (int round = 0; round < 300; ++round) {
    const std::string input = random_text(random, 1 + round % 40 * 10);
    for (std::int8_t width : {1, 2, 4}) {
      for (bool stop_word : {false, true}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " stop word " << stop_word);
        const std::string expected = expected_elements(input, width, stop_word);
        for (std::size_t piece : pieces) {
          for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
            const plain_kernel& kernel = runnable_kernel(k);
            ASSERT_EQ(converted_elements(input, piece, width, stop_word, kernel), expected)
                << kernel.name << " round " << round << " piece " << piece << " width "
                << int{width};
          }
        }
      }
    }
  }
}

TEST_F(PlainWords, EdgesOfThePlainCase) {
  struct plain_case {
    std::string input;
    std::string elements;  // at width 4, as hex
  };
  const plain_case cases[] = {
      {"2147483647 2147483648 -2147483648 -2147483649 ",
       "ffffff7fffffff7f00000080"
       "00000080"},
      {"9999999999 -9999999999 99999999999 ", "ffffff7f00000080ffffff7f"},
      {"12345678 123456789 1234567890\n", "4e61bc0015cd5b07d2029649"},
      {"0000000000007 -0 +5\t", "070000000000000005000000"},
      {"- + -x 5", "00000000000000000000000005000000"},
      {std::string("12\r34 12\0009 7", 12), "d20400000c00000007000000"},
  };
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    for (const plain_case& c : cases) {
      EXPECT_EQ(hex_of(converted_elements(c.input, 4096, 4, false, runnable_kernel(k))), c.elements)
          << runnable_kernel(k).name << ": " << c.input;
    }
  }
}

// Enough short words to fill the output's buffer several times over, so
// that a kernel must write it out in the middle of a window.
TEST_F(PlainWords, FillTheOutputBufferAgainAndAgain) {
  std::string input;
  for (int i = 0; input.size() < 3 * output_capacity; ++i) {
    input += std::to_string(i % 2000 - 1000);
    input += i % 7 == 0 ? "\n" : " ";
  }
  for (std::int8_t width : {1, 2, 4}) {
    const std::string expected = expected_elements(input, width, false);
    for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
      EXPECT_EQ(converted_elements(input, block_capacity, width, false, runnable_kernel(k)),
                expected)
          << runnable_kernel(k).name << " width " << int{width};
    }
  }
}

// Each kernel called on a block of its own: it must convert plain text to
// the block's end, never take a byte behind it (the room there holds digits
// and blanks here), and stop exactly at the first word it must leave to the
// exact path. A kernel that gave up too early would pass the test above,
// as the exact path would do its work.
TEST_F(PlainWords, EachKernelStopsExactlyWhereItMust) {
  struct stop_case {
    std::string text;
    std::size_t stop;      // where the kernel must stop; npos: the block's end
    std::string elements;  // before the stop, at width 4, as hex
  };
  const std::string windowful = " 1234567" + std::string(56, ' ');  // 64 bytes
  const stop_case cases[] = {
      {"1 -2 +3 4000000000\t-0099\n", std::string::npos,
       "01000000feffffff03000000ffffff7f9dffffff"},
      {"12\r\n7\r 8\r\t", std::string::npos, "0c0000000700000008000000"},
      {"+00000000000000000042 -0000000000000 ", std::string::npos, "2a00000000000000"},
      {"5 12\r34 6 ", 2, "05000000"},
      {"5 12\r", 2, "05000000"},
      {"5 12\r\r\n", 2, "05000000"},
      {"5 - 6 ", 2, "05000000"},
      {"5 +- ", 2, "05000000"},
      {"5 12345678901 6 ", 2, "05000000"},
      {"5 -012345678901 6 ", 2, "05000000"},
      {"5 12a ", 2, "05000000"},
      {"5 1\v", 2, "05000000"},
      {"5 123", 2, "05000000"},
      {"5\n", std::string::npos, "05000000"},
      {std::string("5 1\0 "), 2, "05000000"},
      {"5 \xB0", 2, "05000000"},
      // A word across a window's edge, and one too long for any window.
      {windowful + "-98765 4 ", std::string::npos, "87d61200337efeff04000000"},
      {windowful + "1" + std::string(70, '0') + " ", windowful.size(), "87d61200"},
      // Away from the block's start, where the kernels take long numbers
      // sixteen bytes at a time.
      {windowful + "-2147483648 12345678901 ", windowful.size() + 12, "87d6120000000080"},
      {windowful + "00000000000000000000000000000012345678901 ", windowful.size(), "87d61200"},
      {windowful + "0000002147483647 9 ", std::string::npos, "87d61200ffffff7f09000000"},
      // Carriage returns and plus signs behind a window of tidy text.
      {windowful + "12\r\n+3 -4\r\t5 ", std::string::npos,
       "87d612000c00000003000000fcffffff05000000"},
      // A window of numbers of up to four digits, more than two registers'
      // worth, with signs that change from word to word.
      {windowful + "1 -2 3 -4 5 -6 7 -8 9 -10 11 -12 13 -14 15 -16 -17 -18 ", std::string::npos,
       "87d6120001000000feffffff03000000fcffffff05000000faffffff07000000f8ffffff09000000"
       "f6ffffff0b000000f4ffffff0d000000f2ffffff0f000000f0ffffffefffffffeeffffff"},
      // Across a window's edge: many leading zeros, and one digit too many.
      {std::string(60, ' ') + "-000000000000000000000042 7 ", std::string::npos,
       "d6ffffff07000000"},
      {std::string(60, ' ') + "+0000000000000000000000000 7 ", std::string::npos,
       "0000000007000000"},
      {std::string(58, ' ') + "5 12345678901 5 ", 60, "05000000"},
      {std::string(58, ' ') + "5 -0012345678901 5 ", 60, "05000000"},
  };
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    const plain_kernel& kernel = runnable_kernel(k);
    for (const stop_case& c : cases) {
      const kernel_result result = run_kernel(kernel, c.text, 0);
      EXPECT_EQ(result.stop, c.stop == std::string::npos ? c.text.size() : c.stop)
          << kernel.name << ": " << c.text;
      EXPECT_EQ(hex_of(result.elements), c.elements) << kernel.name << ": " << c.text;
    }
  }
}

// A kernel never writes the buffer out: with room for only `room` more
// elements it stores those and stops at the next word's start, in bulk
// windows and word by word alike, and leaves the full buffer to its caller.
bool buffer_written_out = false;
void note_write_out(void*, output_stream& output) {
  buffer_written_out = true;
  output.used = 0;
}

TEST_F(PlainWords, EachKernelStopsAtAFullBuffer) {
  std::string text;
  std::vector<std::size_t> starts;
  const char* const words[] = {"7", "-123456789", "+42", "1234567890", "5", "-0", "31415"};
  for (int i = 0; i < 120; ++i) {
    starts.push_back(text.size());
    text += words[i % 7];
    text += i % 5 == 4 ? "\n" : " ";
  }
  const std::string all = expected_elements(text, 4, false);
  static output_stream output;
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    const plain_kernel& kernel = runnable_kernel(k);
    for (std::size_t room : {0, 1, 5, 31, 32, 33, 64, 100}) {
      std::vector<unsigned char> block(text.begin(), text.end());
      block.resize(text.size() + block_slack, ' ');
      output = output_stream{};
      output.sink.take_full_buffer = note_write_out;
      output.used = output_capacity - 4 * room;
      buffer_written_out = false;
      const std::size_t stop =
          kernel.at_width[converter_index<4>()](block.data(), 0, text.size(), output);
      EXPECT_FALSE(buffer_written_out) << kernel.name << ", room " << room;
      EXPECT_EQ(output.used, output_capacity) << kernel.name << ", room " << room;
      EXPECT_EQ(stop, starts[room]) << kernel.name << ", room " << room;
      const std::string stored(
          reinterpret_cast<const char*>(output.buffer) + output_capacity - 4 * room, 4 * room);
      EXPECT_TRUE(stored == all.substr(0, 4 * room)) << kernel.name << ", room " << room;
    }
  }
}

// Plain words of every shape put at every place of a window: a sign or a
// carriage return in a window's last byte must wait for the next window,
// not send its word to the exact path.
TEST_F(PlainWords, PlainTextGoesToTheBlocksEndFromAnyPlace) {
  const std::string words = "-1 +23\r\n-456\t7890\r\n+12345678 -123456789\r\t0\r 42\n";
  std::string plain;
  while (plain.size() < 4 * 64) plain += words;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const std::string text = std::string(shift + 1, ' ') + plain;
    const std::string expected = expected_elements(text, 4, false);
    for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
      const plain_kernel& kernel = runnable_kernel(k);
      const kernel_result result = run_kernel(kernel, text, 0);
      EXPECT_EQ(result.stop, text.size()) << kernel.name << " shifted by " << shift;
      EXPECT_EQ(result.elements, expected) << kernel.name << " shifted by " << shift;
    }
  }
}

// A kernel may be started right behind a digit or a minus sign (the exact
// path has taken the bytes before): those bytes must not run on into its
// first word, as its digits or as its sign.
TEST_F(PlainWords, NothingBeforeTheStartCounts) {
  // Long words, words of four to seven digits, words of three at most:
  // each kind is converted in bulk in a way of its own.
  for (const std::string words : {"12 -3456 7890123456\r\n5 -987654321 +0042\t6\n",
                                  "12 -345678 9 -8765432 42\n", "12 -345 7 -8 42\n"}) {
    std::string plain;
    while (plain.size() < 2 * 64) plain += words;
    const std::string expected = expected_elements(plain, 4, false);
    for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
      const plain_kernel& kernel = runnable_kernel(k);
      for (const char before : {'9', '-'}) {
        for (std::size_t start : {1, 15, 16, 17, 40, 64, 100}) {
          const kernel_result result =
              run_kernel(kernel, std::string(start, before) + plain, start);
          EXPECT_EQ(result.stop, start + plain.size())
              << kernel.name << " from " << start << " behind " << before << " in " << words;
          EXPECT_EQ(result.elements, expected)
              << kernel.name << " from " << start << " behind " << before << " in " << words;
        }
      }
    }
  }
}

// A wrong check of what the processor has leaves every result right and
// the tool several times slower: the kernel chosen must be the fastest the
// processor can run, as the system itself reports it.
TEST(PlainKernels, TheFastestKernelTheProcessorHasIsChosen) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string vendor, family;
  std::vector<std::string> flags;
  for (std::string line; flags.empty() && std::getline(cpuinfo, line);) {
    std::istringstream words(line.substr(line.find(':') + 1));
    if (line.rfind("vendor_id", 0) == 0) words >> vendor;
    if (line.rfind("cpu family", 0) == 0) words >> family;
    if (line.rfind("flags", 0) == 0) {
      for (std::string flag; words >> flag;) flags.push_back(flag);
    }
  }
  if (flags.empty()) GTEST_SKIP() << "the system does not list the processor's flags";
  bool x86_kernels = false;
  for (std::size_t k = 0; k < runnable_kernel_count(); ++k) {
    x86_kernels = x86_kernels || std::strcmp(runnable_kernel(k).name, "sse2") == 0;
  }
  if (!x86_kernels) GTEST_SKIP() << "this build has no x86-64 kernels";
  const auto has = [&](const char* flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  };
  // LZCNT is listed as "abm".
  const bool avx2 = has("avx2") && has("bmi1") && has("popcnt") && has("abm");
  // PEXT is fast on Intel's processors and on AMD's from family 25 on.
  const bool fast_pext =
      has("bmi2") && (vendor == "GenuineIntel" ||
                      (vendor == "AuthenticAMD" && !family.empty() && std::stoi(family) >= 25));
  // The system lists the AVX-512 flags only where it saves their registers.
  const bool avx512 = avx2 && has("bmi2") && has("avx512f") && has("avx512bw") && has("avx512vl") &&
                      has("avx512vbmi") && has("avx512_vbmi2");
  EXPECT_STREQ(chosen_plain_kernel().name, !avx2       ? "sse2"
                                           : avx512    ? "avx512"
                                           : fast_pext ? "avx2_pext"
                                                       : "avx2")
      << vendor << " family " << family;
}

// NEON is part of every 64-bit ARM processor, so every such build but one of
// the portable kernel alone must choose it, on any of them.
TEST(PlainKernels, EveryLittleEndianArmChoosesNeon) {
#if defined(__aarch64__) && defined(__AARCH64EL__) && !defined(ZORBEL_PORTABLE)
  EXPECT_STREQ(chosen_plain_kernel().name, "neon");
#else
  GTEST_SKIP() << "not a build for little-endian 64-bit ARM with its SIMD kernel";
#endif
}

}  // namespace
