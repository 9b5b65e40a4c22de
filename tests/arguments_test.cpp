/*
 * Checks how command-line arguments become run settings, from sorting one argument by its spelling
 * to a whole program run that fails for lack of memory. The fixture applies arguments in order to
 * one settings record, with text served as keyboard input for those that ask for a name. The last
 * test steers two file-wide switches: `failing_size`, which the replaced allocation functions
 * consult, and the table of system calls, whose write entry is swapped to capture the console.
 * Both outlive a test, so they must be put back before another one runs.
 */
#include "front_end/arguments.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "front_end/program.h"
#include "platform/posix_calls.h"
#include "tests/stream_fixture.h"

namespace {

// Set by a test that needs the program's large allocations to fail: those
// of this many bytes or more.
std::size_t failing_size = SIZE_MAX;

}  // namespace

// ThreadSanitizer's runtime defines the allocation functions itself, which
// then cannot be replaced.
#if defined(__SANITIZE_THREAD__)
#define ZORBEL_ALLOCATION_FIXED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Asked in a condition of its own, inside the check that `__has_feature` exists: a preprocessor
// without it could not parse the call, even behind `defined` in the same line.
#define ZORBEL_ALLOCATION_FIXED 1
#endif
#endif

// Replaced for the whole test program, so that an allocation deep inside the
// tool can be made to fail; otherwise they allocate as the library would.
#if !defined(ZORBEL_ALLOCATION_FIXED)
#if defined(__GNUC__) && !defined(__clang__)
// g++ takes the pair, once inlined, for memory from new given to free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// A request for no bytes asks malloc for one, because malloc may answer zero with null, which
// would be taken here for a lack of memory.
void* operator new(std::size_t size) {
  if (size >= failing_size) throw std::bad_alloc();
  if (void* memory = std::malloc(size > 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
// The tool asks for its run's streams without exceptions; a sanitizer
// would otherwise take those for its own and see them given to free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // This form reports failure by null and must not throw, since an exception leaving a noexcept
  // function ends the program.
  if (size >= failing_size) return nullptr;
  return std::malloc(size > 0 ? size : 1);
}
// Both replaced forms of new take their memory from malloc, so free is the match for either; free
// ignores null, as delete must.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
// Compilers may call this form when they know the size; left out, such a delete could reach the
// library's own version.
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#endif

namespace {

struct kind_case {
  const char* argument;
  argument_kind kind;
};

// The first character mostly settles the kind, so ",/if" is a name while "/if" is a question. "/s"
// needs only its beginning to match, which makes "/sif" a width, but "/if" and the usage words
// must match whole: "/ifx" and "-usage " with its blank are unknown.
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
    // The quotes make an empty argument or a trailing blank visible in a failure message.
    EXPECT_EQ(classify_argument(c.argument), c.kind) << '"' << c.argument << '"';
  }
}

struct width_case {
  const char* argument;
  std::int8_t width;
};

// 260 is 256 + 4 and leaves 4; 128 has only the top bit of the byte set and becomes -128. Numbers
// beyond 32 bits are held at the limits first: 99999999999 becomes 2147483647, whose low byte 0xFF
// is -1, and its negative becomes -2147483648, whose low byte is 0.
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
  // `settings` carries over from one call to the next within a test, so a later call also shows
  // what replaces an earlier value.
  void apply(std::initializer_list<const char*> arguments, const std::string& typed = "") {
    serve(keyboard, {typed});
    for (const char* argument : arguments) apply_argument(argument, settings, keyboard);
  }
  run_settings settings;
  text_stream keyboard;
};

TEST_F(ApplyArguments, LastSettingWins) {
  // The lone comma is a name of no characters and thus takes "in.txt" away again, which means
  // input from the keyboard.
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
  // The input ends before any word comes, which is no answer and not an empty name.
  apply({",in.txt", "/if"}, "");
  EXPECT_STREQ(settings.input_name.text, "in.txt");
}

TEST_F(ApplyArguments, OverlongNameIsMarkedNotCutAndShownWhole) {
  const std::string long_name(name_capacity + 10, 'n');
  // Kept in a variable because a name that is too long is only pointed to: `given_name` reads this
  // string after `apply` has returned.
  const std::string argument = "." + long_name;
  apply({argument.c_str()});
  EXPECT_TRUE(settings.output_name.too_long);
  EXPECT_EQ(given_name(settings.output_name), long_name);
  // The longest name that fits: 4095 characters and the terminator fill the 4096 bytes. It is
  // copied into the settings, so the temporary argument below may go at once.
  const std::string fitting(name_capacity - 1, 'f');
  apply({("." + fitting).c_str()});
  EXPECT_FALSE(settings.output_name.too_long);
  EXPECT_EQ(settings.output_name.text, fitting);
  EXPECT_EQ(given_name(settings.output_name), fitting);

  // The typed text is a temporary gone after this statement, so the whole name checked below must
  // have been kept elsewhere.
  apply({"/if"}, long_name + "\n");
  EXPECT_TRUE(settings.input_name.too_long);
  EXPECT_EQ(given_name(settings.input_name), long_name);
  apply({"/if"}, "short\n");
  EXPECT_FALSE(settings.input_name.too_long);
  EXPECT_STREQ(settings.input_name.text, "short");
  EXPECT_STREQ(given_name(settings.input_name), "short");
}

// The answer comes in pieces, as from a pipe, and a word behind it waits for
// the next read.
TEST(ReadName, KeepsATypedNameTooLongWholeAcrossReads) {
  text_stream keyboard;
  file_name name;
  // Holds the long name that `name` points to, so it must stay unchanged until that name has been
  // compared.
  std::string whole;
  // 4096 characters are the shortest name that no longer fits, since the terminator needs a byte
  // too.
  for (std::size_t length : {name_capacity, name_capacity + 1, 3 * name_capacity + 7}) {
    std::string typed(length, 'x');
    // A changing letter every 97 bytes ('a', then 't', then 'm') shows a piece that was swapped or
    // repeated, which a run of equal letters would hide.
    for (std::size_t i = 0; i < length; i += 97) typed[i] = static_cast<char>('a' + i % 26);
    serve(keyboard, {"  " + typed + " next\n", 1000});
    read_name(keyboard, name, whole);
    EXPECT_TRUE(name.too_long) << length;
    EXPECT_EQ(given_name(name), typed) << length;
    // The same `name` is used again, so the mark of the long one must be cleared by a short one.
    read_name(keyboard, name, whole);
    EXPECT_FALSE(name.too_long);
    EXPECT_STREQ(given_name(name), "next");
  }
  reset_served_input();
}

std::string console_output;
std::string console_errors;

// Stands in for the system's write: the two console descriptors are collected and reported as
// fully written, so the caller has nothing left to repeat, and other descriptors still reach the
// real call.
ssize_t write_to_console(int fd, const void* bytes, std::size_t count) {
  std::string* console = fd == STDOUT_FILENO   ? &console_output
                         : fd == STDERR_FILENO ? &console_errors
                                               : nullptr;
  if (console == nullptr) return platform::real_system_calls().write(fd, bytes, count);
  console->append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

// The room for a typed name too long for the settings is the first large
// allocation, before any run is chosen.
TEST(RunProgram, RunningOutOfMemoryGivesAMessageAndTheFailedStatus) {
#if defined(ZORBEL_ALLOCATION_FIXED)
  // Leaves the test here; without the replaced functions nothing below would fail as expected.
  GTEST_SKIP() << "allocations cannot be made to fail in this build";
#endif
  text_stream keyboard;
  serve(keyboard, {std::string(name_capacity + 10, 'n') + "\n1 end\n"});
  console_output.clear();
  console_errors.clear();
  platform::posix_calls& calls = platform::system_calls();
  calls.write = write_to_console;
  // Made before the limit is set: the record holds two names of 4096 bytes and would itself be
  // refused.
  const auto settings = std::make_unique<run_settings>();
  std::vector<char*> argv{const_cast<char*>("zorbel"), const_cast<char*>("/if"),
                          const_cast<char*>(".never-made.bin"), nullptr};
  // Set just around the run, so that the test's own allocations are not refused. A copy of 4095
  // characters with its terminator already reaches the limit, while small requests still succeed.
  failing_size = name_capacity;
  const int status = run_program(3, argv.data(), *settings, keyboard);
  failing_size = SIZE_MAX;
  calls.write = platform::real_system_calls().write;
  reset_served_input();
  EXPECT_EQ(status, -1);
  // The question was asked, so the failure came while its answer was being read.
  EXPECT_EQ(console_output, "Read from what file?\n");
  EXPECT_EQ(console_errors, "Not enough memory!\n");
  // No output file may be left behind by a run that never began.
  EXPECT_NE(access(".never-made.bin", F_OK), 0);
}

}  // namespace
