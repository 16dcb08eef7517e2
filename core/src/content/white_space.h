// Unicode White_Space in valid UTF-8 text, for the hot loops of the
// extractor: the same characters as utf8::is_white_space, found without
// decoding (TAB, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
//
// The text must be valid UTF-8, which lets the end of a text be read
// backwards. Pure; any thread may call these.
#pragma once

#include <cstddef>
#include <string_view>

namespace sarvel::content {

// Byte length of the White_Space character that starts at `text[i]`; 0 when
// there is none. Continuation bytes never start one, so callers may step
// over other characters byte by byte.
inline std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned b = byte(i);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  switch (b) {
    case 0xC2:  // U+0085, U+00A0
      return (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return (byte(i + 1) == 0x9A && byte(i + 2) == 0x80) ? 3 : 0;
    case 0xE2: {  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      const unsigned b1 = byte(i + 1), b2 = byte(i + 2);
      if (b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    }
    case 0xE3:  // U+3000
      return (byte(i + 1) == 0x80 && byte(i + 2) == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// Byte length of the White_Space character that ends at `text[end - 1]`; 0
// when there is none.
inline std::size_t white_space_before(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return white_space_at(text, start) == end - start ? end - start : 0;
}

inline std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, end = text.size(), n;
  while (begin < end && (n = white_space_at(text, begin)) != 0) begin += n;
  while (end > begin && (n = white_space_before(text, end)) != 0) end -= n;
  return text.substr(begin, end - begin);
}

inline bool is_blank(std::string_view text) {
  std::size_t i = 0, n;
  while (i < text.size() && (n = white_space_at(text, i)) != 0) i += n;
  return i == text.size();
}

}  // namespace sarvel::content
