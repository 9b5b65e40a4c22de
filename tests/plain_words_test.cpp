// The shortcut for plain numbers must give exactly what the word reader and
// the number reader give, however the input is cut into blocks.
#include "number_writer/plain_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "number_writer/conversion_runs.h"
#include "number_writer/words.h"
#include "tests/stream_fixture.h"

namespace {

// Elements made the simple way: one word, one value, one element at a time.
std::string simple_elements(const std::string& input, std::int8_t width, bool stop_word) {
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

std::string converted_elements(const std::string& input, std::size_t piece, std::int8_t width,
                               bool stop_word) {
  static text_stream stream;
  static output_stream output;
  serve(stream, {input, piece});
  capture(output);
  convert_words(stream, width, stop_word, output);
  write_buffered(output);
  return captured();
}

// Words as people and programs write them, with the unusual bytes mixed in.
std::string random_text(std::mt19937& random, std::size_t words) {
  // A zero byte is added on its own below: it cannot sit in these texts.
  static const char* const pieces[] = {
      " ", " ", "\n",  "\t",  "\r\n", "\r",   "  ",           "\v",         "\f",
      "-", "+", "end", "END", "x",    "\xB0", "\xEF\xBB\xBF", "0000000000", "9"};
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

class PlainWords : public testing::Test {
 protected:
  void TearDown() override { reset_served_input(); }
};

TEST_F(PlainWords, AgreeWithTheWordReaderInAnyBlocks) {
  std::mt19937 random(20261222);
  const std::size_t pieces[] = {1, 2, 3, 7, 64, 4096, block_capacity};
  for (int round = 0; round < 300; ++round) {
    const std::string input = random_text(random, 1 + round % 40 * 10);
    for (std::int8_t width : {1, 2, 4}) {
      for (bool stop_word : {false, true}) {
        const std::string expected = simple_elements(input, width, stop_word);
        for (std::size_t piece : pieces) {
          ASSERT_EQ(converted_elements(input, piece, width, stop_word), expected)
              << "round " << round << " piece " << piece << " width " << int{width};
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
  for (const plain_case& c : cases) {
    std::string hex;
    for (unsigned char byte : converted_elements(c.input, 4096, 4, false)) {
      static const char digits[] = "0123456789abcdef";
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
    EXPECT_EQ(hex, c.elements) << c.input;
  }
}

}  // namespace
