#include "streams/decimal_value.h"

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
