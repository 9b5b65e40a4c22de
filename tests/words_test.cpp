/*
 * Checks how a stream is cut into words and how keywords are compared. The table of inputs runs
 * through all_words, which starts over for each size of read; the tests on ReadWordState call
 * read_word one request at a time, to see what a single call leaves in the buffer and the stream.
 */
#include "streams/words.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/stream_fixture.h"

namespace {

using words = std::vector<std::string>;

struct words_case {
  const char* name;
  std::string input;
  words expected;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name in place
// of its raw bytes.
void PrintTo(const words_case& c, std::ostream* out) {
  *out << c.name;
}

// The compiler passes the literal's full length, so a zero byte inside it is kept; a string made
// from the bare pointer would stop there.
std::string operator""_bytes(const char* text, std::size_t length) {
  return {text, length};
}

// Each input is also served a byte, two bytes and seven bytes per read, so
// that a carriage return, a word or a byte-order mark split across two
// blocks is covered.
class ReadWord : public testing::TestWithParam<words_case> {
 protected:
  // Runs after a failed assertion too, so the served read does not stay in the table for the next
  // test.
  void TearDown() override { reset_served_input(); }
};

TEST_P(ReadWord, DeliversTheWordsOfTheInput) {
  for (std::size_t piece : {4096, 1, 2, 7}) {
    text_stream stream;
    serve(stream, {GetParam().input, piece});
    EXPECT_EQ(all_words(stream), GetParam().expected) << "piece " << piece;
  }
}

// Some literals are split because a hex escape takes in every hex digit behind it: "\x1A7" would
// be one escape, not the end-of-data byte and a 7. In ZeroByteEndsTheText the word runs on to the
// blank, but its text is read as a C string and so ends at the zero: "12", with the 34 lost and 9
// as the next word.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadWord,
    testing::Values(words_case{"Empty", "", {}}, words_case{"OnlyWhitespace", "\r\n \t\r\n", {}},
                    words_case{"NumbersOnALine", "1 -2 300\r\n", {"1", "-2", "300"}},
                    words_case{
                        "AllSixWhitespaceBytes", "a\tb\nc\vd\fe f", {"a", "b", "c", "d", "e", "f"}},
                    words_case{"LastWordWithoutBlank", "7", {"7"}},
                    words_case{"LoneCarriageReturnVanishes", "12\r34\n", {"1234"}},
                    words_case{"SecondCarriageReturnIsWhitespace", "1\r\r\n 2\n", {"1", "2"}},
                    words_case{"CarriageReturnThenEnd", "7\r", {"7"}},
                    words_case{"EndOfDataByteEndsTheData",
                               "5 6\x1A"
                               "7 8\n",
                               {"5", "6"}},
                    words_case{"EndOfDataByteAfterBlank",
                               "5 \x1A"
                               "7\n",
                               {"5"}},
                    words_case{"EndOfDataByteFirst",
                               "\x1A"
                               "5",
                               {}},
                    words_case{"ZeroByteEndsTheText",
                               "12\0"
                               "34 9\n"_bytes,
                               {"12", "9"}},
                    words_case{"HighBytesAreWordCharacters", "12\xB0 9\n", {"12\xB0", "9"}},
                    words_case{"ByteOrderMarkSkipped",
                               "\xEF\xBB\xBF"
                               "12 13",
                               {"12", "13"}},
                    words_case{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}},
                    words_case{"ByteOrderMarkThenEndOfData",
                               "\xEF\xBB\xBF\x1A"
                               "5",
                               {}},
                    words_case{"HalfAMarkIsData",
                               "\xEF\xBB"
                               "1 2",
                               {"\xEF\xBB"
                                "1",
                                "2"}},
                    words_case{"HalfAMarkAtTheEnd", "\xEF\xBB", {"\xEF\xBB"}},
                    words_case{"MarkOnlyAtTheStart",
                               "1 \xEF\xBB\xBF"
                               "2",
                               {"1",
                                "\xEF\xBB\xBF"
                                "2"}}),
    [](const testing::TestParamInfo<words_case>& info) { return std::string(info.param.name); });

// The buffer points into the fixture's own text, whose first content shows whether a call wrote to
// it. No number is worked out until a test sets the buffer's number.
class ReadWordState : public testing::Test {
 protected:
  void TearDown() override { reset_served_input(); }
  text_stream stream;
  char text[word_capacity] = "untouched";
  word_buffer buffer{text, word_capacity, false, nullptr};
};

// In "7 " the blank ends the word, so the first call need not look further and the second one
// meets the end. In "7" only the end of the input can end the word, so the call that delivers it
// meets the end as well.
TEST_F(ReadWordState, EndOfFileIsSetByTheReadThatMeetsTheEnd) {
  serve(stream, {"7 "});
  EXPECT_EQ(read_word(stream, buffer), 1);
  EXPECT_FALSE(end_of_file(stream));
  EXPECT_EQ(read_word(stream, buffer), end_of_input);
  EXPECT_TRUE(end_of_file(stream));

  serve(stream, {"7"});
  EXPECT_EQ(read_word(stream, buffer), 1);
  EXPECT_TRUE(end_of_file(stream));
}

TEST_F(ReadWordState, NoWordLeavesTheBufferAndAsksTheSourceNoMore) {
  serve(stream, {" \n"});
  EXPECT_EQ(read_word(stream, buffer), end_of_input);
  EXPECT_STREQ(text, "untouched");
  // The count is taken after the end was met, so an equal count afterwards shows that the stream
  // remembers the end and does not read again.
  int reads = reads_served();
  EXPECT_EQ(read_word(stream, buffer), end_of_input);
  EXPECT_EQ(reads_served(), reads);
}

// Read 0 fails without using up any bytes. The caller gets the same result as at the end and can
// tell the two apart by read_error and end_of_file; the next request reads again and gets the "5".
TEST_F(ReadWordState, FailedReadReportsEndForThatRequestOnly) {
  serve(stream, {"5 6", 4096, 0});
  EXPECT_EQ(read_word(stream, buffer), end_of_input);
  EXPECT_TRUE(stream.read_error);
  EXPECT_FALSE(end_of_file(stream));
  EXPECT_EQ(read_word(stream, buffer), 1);
  EXPECT_STREQ(text, "5");
}

// The first word is a hundred zeros and a 7, and the text has room for zeros only. The 7 can
// therefore come only from the decimal reader, which must be given the characters that the text
// drops.
TEST_F(ReadWordState, LongWordIsReadWholeAndKeepsItsValue) {
  const std::string input = std::string(100, '0') + "7 " + std::string(100000, '9') + " 5";
  serve(stream, {input, 4096});
  decimal_reader number;
  buffer.number = &number;
  ASSERT_EQ(read_word(stream, buffer), 1);
  EXPECT_TRUE(buffer.cut);
  EXPECT_EQ(std::string(text), std::string(word_capacity - 1, '0'));
  EXPECT_EQ(decimal_result(number), 7);

  // Each word needs a fresh reader, as the old one still holds the last word's digits. The 100000
  // nines take many reads and go far beyond an int, and the result stays at the largest 32-bit
  // value.
  number = decimal_reader{};
  ASSERT_EQ(read_word(stream, buffer), 1);
  EXPECT_EQ(decimal_result(number), 2147483647);

  number = decimal_reader{};
  ASSERT_EQ(read_word(stream, buffer), 1);
  // The two words before were too long for the text, so this also shows that read_word clears the
  // mark for a word that fits.
  EXPECT_FALSE(buffer.cut);
  EXPECT_STREQ(text, "5");
}

struct keyword_case {
  const char* text;
  bool is_end;
};

TEST(SameKeyword, IgnoresTheCaseOfAToZOnly) {
  // The byte 0xC5 is 'E' with its top bit set, so a comparison that looked at seven bits only
  // would take it for the letter.
  const keyword_case cases[] = {{"end", true}, {"END", true}, {"eNd", true},     {"ends", false},
                                {"en", false}, {"", false},   {"\xC5nd", false}, {"end ", false}};
  for (const keyword_case& c : cases) EXPECT_EQ(same_keyword(c.text, "end"), c.is_end) << c.text;
  EXPECT_TRUE(same_keyword("-HeLp", "-help"));
  EXPECT_FALSE(same_keyword("/if", "/iF "));
  // '@' and '[' sit next to the capitals but are no letters.
  EXPECT_FALSE(same_keyword("@", "`"));
  // Each of these pairs differs by 0x20, as a capital and its small letter do ('[' is 0x5B, '{' is
  // 0x7B), so folding case by that bit alone would make them equal.
  EXPECT_FALSE(same_keyword("[", "{"));
}

}  // namespace
