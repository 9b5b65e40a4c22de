/*
 * Pins down how text becomes a 32-bit number, once through a table of whole strings and once
 * through a reader fed byte by byte. Both ways must agree on leading zeros, the sign and where the
 * number ends.
 */
#include "streams/decimal_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct decimal_case {
  std::string text;
  std::int32_t value;
};

// GoogleTest finds this by the argument's type when it prints a case; the cut at 40 characters
// keeps the case of 100000 nines readable.
void PrintTo(const decimal_case& c, std::ostream* out) {
  *out << '"' << c.text.substr(0, 40) << (c.text.size() > 40 ? "...\"" : "\"");
}

class DecimalValue : public testing::TestWithParam<decimal_case> {};

TEST_P(DecimalValue, SpellsTheNumber) {
  EXPECT_EQ(decimal_value(GetParam().text.c_str()), GetParam().value) << GetParam().text;
}

// Out-of-range numbers stop at the nearer limit and do not wrap: 4294967296 is 2 to the 32nd,
// whose low 32 bits would give 0, and 21474836470000000000 exceeds even 64 bits. The byte 0xB0 is
// '0' with its high bit set and must not pass for a digit; its literal is split because the escape
// would otherwise take in the 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalValue,
    testing::Values(decimal_case{"42", 42}, decimal_case{"+42", 42}, decimal_case{"-42", -42},
                    decimal_case{"007", 7}, decimal_case{"-0", 0}, decimal_case{"\t 42", 42},
                    decimal_case{"\n\v\f\r42", 42}, decimal_case{"12abc", 12},
                    decimal_case{"3.9", 3}, decimal_case{"1e5", 1}, decimal_case{"0x10", 0},
                    decimal_case{"abc", 0}, decimal_case{"end", 0}, decimal_case{"+", 0},
                    decimal_case{"-", 0}, decimal_case{"+-5", 0}, decimal_case{"- 5", 0},
                    decimal_case{"5-3", 5}, decimal_case{"", 0},
                    decimal_case{"\xB0"
                                 "5",
                                 0},
                    decimal_case{"2147483647", 2147483647}, decimal_case{"2147483648", 2147483647},
                    decimal_case{"-2147483648", INT32_MIN}, decimal_case{"-2147483649", INT32_MIN},
                    decimal_case{"4294967296", 2147483647}, decimal_case{"99999999999", 2147483647},
                    decimal_case{"-99999999999", INT32_MIN},
                    decimal_case{"0000000000002147483647", 2147483647},
                    decimal_case{"21474836470000000000", 2147483647},
                    decimal_case{std::string(100, '0') + "7", 7},
                    decimal_case{"-" + std::string(100000, '9'), INT32_MIN}));

TEST(DecimalReader, FedInPiecesGivesTheValueOfTheWholeText) {
  // Read a byte at a time as a long word arrives: the digits beyond any
  // buffer still count.
  decimal_reader reader;
  // The x ends the number, so the 99 fed after it must leave -1234 unchanged.
  const std::string text = "-" + std::string(500, '0') + "1234x99";
  for (char c : text) feed_decimal(reader, static_cast<unsigned char>(c));
  EXPECT_EQ(decimal_result(reader), -1234);
}

}  // namespace
