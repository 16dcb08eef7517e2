/*
 * Decodes, re-encodes and classifies UTF-8 text one scalar value at a time. `decode_next` is the
 * single decoder: it rejects overlong forms, surrogates and values above U+10FFFF through the
 * allowed range of the second byte. Lossy repair, validation, trimming and word splitting all walk
 * the text by calling it in a loop. `count_chars` and `take_chars` instead count bytes that are
 * not continuation bytes, so on invalid input their counts can differ from what `decode_next`
 * would step through.
 */
#include "text/utf8.h"

namespace sarvel::utf8 {

bool is_white_space(char32_t cp) {
  // At or below 0x20, only space and TAB through CR (0x09..0x0D) are white space.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  // Nothing from 0x21 to 0x84 is white space, so most text returns here.
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

char32_t decode_next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  // The limits are narrowed for four lead bytes. E0 needs A0..BF, so overlong three-byte forms
  // fail (E0 80 80 would be U+0000). ED allows only 80..9F, which excludes the surrogates
  // U+D800..U+DFFF. F0 needs 90..BF against overlong four-byte forms. F4 allows only 80..8F, which
  // keeps results at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  std::size_t i = 1;
  for (; i < len; ++i) {
    // A sequence cut off by the end of the text is invalid.
    if (pos + i >= text.size()) break;
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i < len) {
    // The lead byte and the continuation bytes that were accepted are consumed, but the failing
    // byte is not. For E2 82 41, two bytes become U+FFFD and the next call decodes 'A'.
    pos += i;  // the maximal invalid subpart
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy ASCII runs without decoding them one by one.
    std::size_t run = pos;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.data() + pos, run - pos);
    pos = run;
    if (pos >= bytes.size()) break;
    const std::size_t start = pos;
    const char32_t cp = decode_next(bytes, pos);
    // `decode_next` returns 0xFFFD both for an error and for a real U+FFFD, which is encoded as EF
    // BF BD. A real one is copied like any valid sequence. Each invalid subpart becomes one
    // U+FFFD: for C3 28, the C3 is replaced and '(' is copied by the next ASCII run.
    if (cp == 0xFFFD && !(pos - start == 3 && bytes.compare(start, 3, "\xEF\xBF\xBD") == 0)) {
      append(out, 0xFFFD);
    } else {
      out.append(bytes.data() + start, pos - start);
    }
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    // As in `decode_lossy`, an encoded U+FFFD in the input is valid; only a decoding error makes
    // the text invalid.
    if (decode_next(bytes, pos) == 0xFFFD &&
        !(pos - start == 3 && bytes.compare(start, 3, "\xEF\xBF\xBD") == 0)) {
      return false;
    }
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decoding advances `next`, a copy, so `pos` stays at the first non-white character.
    if (!is_white_space(decode_next(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering the end of the last non-white character.
  std::size_t pos = 0, end = 0;
  while (pos < text.size()) {
    // `end` is set just past each non-white character, so trailing white space is cut off. An
    // all-white text keeps `end` at 0 and gives an empty view.
    if (!is_white_space(decode_next(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const bool white = is_white_space(decode_next(text, pos));
    if (white && in_word) {
      // The word ends where the white character starts (`start`), not after it.
      words.push_back(text.substr(word_start, start - word_start));
      in_word = false;
    } else if (!white && !in_word) {
      word_start = start;
      in_word = true;
    }
  }
  // A text that ends inside a word still yields that last word.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::size_t count_words(std::string_view text) {
  std::size_t count = 0, pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    bool white;
    // ASCII fast path: the same ASCII white-space set as `is_white_space`. The first non-ASCII
    // white character is U+0085, so only bytes of 0x80 and above need decoding. The count equals
    // `split_words(text).size()`.
    if (b < 0x80) {
      white = b == 0x20 || (b >= 0x09 && b <= 0x0D);
      ++pos;
    } else {
      white = is_white_space(decode_next(text, pos));
    }
    if (!white && !in_word) ++count;
    in_word = !white;
  }
  return count;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Each byte that is not of the form 10xxxxxx starts a character: "hé" is 3 bytes and 2
    // characters.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    // The loop steps over one lead byte, then over its continuation bytes. `take_chars("héllo",
    // 2)` gives "hé", which is 3 bytes; n = 0 gives an empty view.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

}  // namespace sarvel::utf8
