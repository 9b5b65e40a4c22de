/*
 * Checks opening a text stream by name and the bytes it then delivers one at a time. The first
 * tests go through the real file system, the last through an input served from memory, where the
 * size of each read can be chosen.
 */
#include "streams/text_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/fake_system.h"
#include "tests/stream_fixture.h"

namespace {

TEST(OpenTextStream, RefusesWhatHasNoTextToRead) {
  text_stream stream;
  EXPECT_FALSE(open_text_stream(stream, "no such file here"));
  EXPECT_FALSE(open_text_stream(stream, "."));
  EXPECT_FALSE(open_text_stream(stream, ""));
}

TEST(OpenTextStream, ReadsAFileFromItsStart) {
  const char* name = "text_stream_test.txt";
  // Binary mode keeps the carriage return and the line feed as two bytes on every platform.
  std::FILE* file = std::fopen(name, "wb");
  std::fputs("ab\r\ncd", file);
  std::fclose(file);
  text_stream stream;
  ASSERT_TRUE(open_text_stream(stream, name));
  std::string delivered;
  for (int byte; (byte = next_byte(stream)) != end_of_input;) delivered += static_cast<char>(byte);
  close_text_stream(stream);
  std::remove(name);
  EXPECT_EQ(delivered, "ab\ncd");
  EXPECT_TRUE(end_of_file(stream));
}

TEST(NextByte, CarriageReturnDropsItselfOnly) {
  fake_system system;
  struct byte_case {
    std::string input;
    std::string delivered;
  };
  // The byte behind a dropped carriage return is delivered even if it is another one: of
  // "\r\r\r\n" the first and third go, which leaves "\r\n". The end-of-data byte still ends the
  // data there.
  const byte_case cases[] = {{"\r\n", "\n"},
                             {"\r\r", "\r"},
                             {"a\rb", "ab"},
                             {"\r", ""},
                             {"\r\r\r\n", "\r\n"},
                             {"\r\x1A"
                              "b",
                              ""}};
  for (const byte_case& c : cases) {
    for (std::size_t piece : {1, 4096}) {
      text_stream stream;
      serve(stream, {c.input, piece});
      std::string delivered;
      for (int byte; (byte = next_byte(stream)) != end_of_input;) {
        delivered += static_cast<char>(byte);
      }
      EXPECT_EQ(delivered, c.delivered) << "piece " << piece;
    }
  }
}

}  // namespace
