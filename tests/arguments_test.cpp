/*
 * Checks how command-line words turn into run settings, at three levels: the kind of a word, the
 * element width a word gives, and what a sequence of words leaves behind. The first two are tables
 * of independent calls; the third applies words in order to one settings object, with served text
 * answering the prompts.
 */
#include "front_end/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/stream_fixture.h"

namespace {

struct kind_case {
  const char* argument;
  argument_kind kind;
};

// A leading dot or comma decides whatever follows, so "./s4" is an output name and ",/if" an input
// name. "/if" and the usage words must match whole, in either case, while "/s" needs only to begin
// the word: "/ifx" is unknown, "/sif" is a width.
TEST(ClassifyArgument, FirstMatchingRuleDecides) {
  const kind_case cases[] = {
      {".out.bin", argument_kind::output_name},
      {".", argument_kind::output_name},
      {"./s4", argument_kind::output_name},
      {",in.txt", argument_kind::input_name},
      {",", argument_kind::input_name},
      {",/if", argument_kind::input_name},
      {"/if", argument_kind::ask_input},
      {"/IF", argument_kind::ask_input},
      {"/iF", argument_kind::ask_input},
      {"/ifx", argument_kind::unknown},
      {"/s2", argument_kind::width},
      {"/S4", argument_kind::width},
      {"/s", argument_kind::width},
      {"/sif", argument_kind::width},
      {"x/s4", argument_kind::unknown},
      {"\\s2", argument_kind::unknown},
      {"-usage", argument_kind::usage},
      {"-USAGE", argument_kind::usage},
      {"-Help", argument_kind::usage},
      {"-?", argument_kind::usage},
      {"-h", argument_kind::unknown},
      {"-usage ", argument_kind::unknown},
      {"-usage/s2", argument_kind::unknown},
      {"", argument_kind::unknown},
      {"/", argument_kind::unknown},
  };
  for (const kind_case& c : cases) {
    EXPECT_EQ(classify_argument(c.argument), c.kind) << '"' << c.argument << '"';
  }
}

struct width_case {
  const char* argument;
  std::int8_t width;
};

// 260 is 0x104 and keeps 4; 128 is 0x80 and reads as -128. -99999999999 tells clamping from
// wrapping: the 32-bit minimum ends in a zero byte, whereas the wrapped number would end in 1.
TEST(WidthOf, KeepsTheLowEightBitsAsASignedByte) {
  const width_case cases[] = {{"/s1", 1},
                              {"/s2", 2},
                              {"/S4", 4},
                              {"/s", 0},
                              {"/s3", 3},
                              {"/s8", 8},
                              {"/s260", 4},
                              {"/s258", 2},
                              {"/s-255", 1},
                              {"/s128", -128},
                              {"/s255", -1},
                              {"/s-1", -1},
                              {"/s99999999999", -1},
                              {"/s-99999999999", 0},
                              {"/s2k", 2},
                              {"/s 2", 2},
                              {"/s+4", 4}};
  for (const width_case& c : cases) EXPECT_EQ(width_of(c.argument), c.width) << c.argument;
}

class ApplyArguments : public testing::Test {
 protected:
  void TearDown() override { reset_served_input(); }
  // Settings carry over between calls within a test, but the typed text is served afresh by each
  // call.
  void apply(std::initializer_list<const char*> arguments, const std::string& typed = "") {
    serve(keyboard, {typed});
    for (const char* argument : arguments) apply_argument(argument, settings, keyboard);
  }
  run_settings settings;
  text_stream keyboard;
};

TEST_F(ApplyArguments, LastSettingWins) {
  // The lone comma is an empty name that replaces "in.txt", not a word to pass over.
  apply({".a.bin", ".b.bin", ",in.txt", ",", "/s2", "/s4"});
  EXPECT_STREQ(settings.output_name.text, "b.bin");
  EXPECT_STREQ(settings.input_name.text, "");
  EXPECT_EQ(settings.element_width, 4);
}

TEST_F(ApplyArguments, PromptAnswerAndCommaReplaceEachOther) {
  apply({"/if", ",data.txt"}, "typed.txt\n");
  EXPECT_STREQ(settings.input_name.text, "data.txt");
  apply({",data.txt", "/if"}, "typed.txt\n");
  EXPECT_STREQ(settings.input_name.text, "typed.txt");
}

TEST_F(ApplyArguments, UnansweredPromptKeepsTheEarlierName) {
  // With nothing typed, the prompt meets the end of input at once.
  apply({",in.txt", "/if"}, "");
  EXPECT_STREQ(settings.input_name.text, "in.txt");
}

TEST_F(ApplyArguments, OverlongNameIsMarkedNotCut) {
  const std::string long_name(name_capacity + 10, 'n');
  const std::string argument = "." + long_name;
  apply({argument.c_str()});
  EXPECT_TRUE(settings.output_name.too_long);
  const std::string fitting(name_capacity - 1, 'f');
  // The joined string ends with this statement, so the comparison of the text below relies on the
  // settings holding their own copy.
  apply({("." + fitting).c_str()});
  EXPECT_FALSE(settings.output_name.too_long);
  EXPECT_EQ(settings.output_name.text, fitting);

  apply({"/if"}, long_name + "\n");
  EXPECT_TRUE(settings.input_name.too_long);
  // A name that fits must also clear the mark left by the one before.
  apply({"/if"}, "short\n");
  EXPECT_FALSE(settings.input_name.too_long);
  EXPECT_STREQ(settings.input_name.text, "short");
}

}  // namespace
