/*
 * Parses a signed decimal number one byte at a time. The reader carries its state between bytes,
 * so feed_decimal can be called from any loop; decimal_value feeds it a terminated text until the
 * number ends.
 */
#include "number_writer/decimal_value.h"

#include "number_writer/words.h"

void feed_decimal(decimal_reader& reader, unsigned char byte) {
  switch (reader.now) {
    case decimal_reader::before_sign:
      if (is_whitespace(byte)) return;
      reader.now = decimal_reader::in_digits;
      if (byte == '-') {
        reader.negative = true;
        return;
      }
      if (byte == '+') return;
      [[fallthrough]];
    case decimal_reader::in_digits:
      // A second sign ends the number too: in "+-5" the '-' arrives here and is no digit.
      if (!is_decimal_digit(byte)) {
        reader.now = decimal_reader::ended;
        return;
      }
      reader.magnitude = add_digit(reader.magnitude, byte - '0',
                                   reader.negative ? smallest_magnitude : largest_magnitude);
      return;
    case decimal_reader::ended:
      return;
  }
}

std::int32_t decimal_result(const decimal_reader& reader) {
  return signed_value(reader.negative, reader.magnitude);
}

std::int32_t decimal_value(const char* text) {
  decimal_reader reader;
  for (const char* at = text; *at != '\0' && reader.now != decimal_reader::ended; ++at) {
    feed_decimal(reader, static_cast<unsigned char>(*at));
  }
  return decimal_result(reader);
}
