// A second reading of the input rules, kept as plain as it can be: one byte
// at a time over the whole input held in memory, with none of the stream's
// blocks, none of the fast path and nothing shared with the tool's reader.
// The fuzz targets trap wherever the tool and this model disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text_model {

inline bool is_blank(unsigned char byte) {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

// The bytes a stream delivers from `raw`: nothing from the first 0x1A on, a
// byte-order mark at the very start skipped, and a carriage return dropped
// with the byte behind it delivered as it is.
inline std::string delivered(const unsigned char* raw, std::size_t size) {
  std::size_t end = 0;
  while (end < size && raw[end] != 0x1A) ++end;
  std::size_t at = 0;
  if (end >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) at = 3;
  std::string bytes;
  bytes.reserve(end - at);
  while (at < end) {
    unsigned char byte = raw[at++];
    if (byte == '\r') {
      if (at == end) break;
      byte = raw[at++];
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// A word of the delivered bytes, which must outlive it.
struct word {
  std::string_view bytes;  // every byte of the word, zero bytes included
  bool ended_by_blank;     // false for a word that runs to the end of the input
};

// Calls `each` with every word in turn, until it returns false.
template <typename action>
void for_each_word(std::string_view bytes, action each) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (is_blank(static_cast<unsigned char>(bytes[at]))) {
      ++at;
      continue;
    }
    std::size_t start = at;
    while (at < bytes.size() && !is_blank(static_cast<unsigned char>(bytes[at]))) ++at;
    if (!each(word{bytes.substr(start, at - start), at < bytes.size()})) return;
  }
}

inline std::vector<word> words_of(std::string_view bytes) {
  std::vector<word> words;
  for_each_word(bytes, [&](const word& w) {
    words.push_back(w);
    return true;
  });
  return words;
}

// What every later use of a word sees: its bytes up to the first zero byte.
inline std::string_view text_of(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

// Blanks, one optional sign, digits; clamped to the 32-bit range.
inline std::int32_t value_of(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Equal to `keyword` once A to Z are folded to a to z, and nothing else.
inline bool same_keyword(std::string_view text, const char* keyword) {
  std::size_t i = 0;
  for (; keyword[i] != '\0'; ++i) {
    if (i == text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return i == text.size();
}

inline bool is_stop_word(std::string_view bytes) {
  return same_keyword(text_of(bytes), "end");
}

inline bool writes_elements(std::int8_t width) {
  return width == 1 || width == 2 || width == 4;
}

inline void append_element(std::string& elements, std::int32_t value, std::int8_t width) {
  if (!writes_elements(width)) return;
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < width; ++i) elements.push_back(static_cast<char>(bits >> (8 * i)));
}

}  // namespace text_model
