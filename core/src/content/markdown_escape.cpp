/*
 * Classifies characters and escapes text for Markdown output. class_at and class_before sort the
 * character at or before a byte position into space, punctuation or word, with the text's edges
 * counting as space. The append_ helpers add escaped text to the caller's string: words, image
 * descriptions, link destinations and titles. They see only the bytes they are given, plus whether
 * a space follows the word, so callers must pass whole words for the escapes at word edges to come
 * out right.
 */
#include "content/markdown_escape.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/utf8.h"

namespace sarvel::content {
namespace {

// Unicode punctuation and symbols by block, close enough for the scripts
// pages use: Latin-1 signs, general punctuation, currency, arrows and math,
// CJK and fullwidth punctuation.
bool is_unicode_punct(char32_t cp) {
  // ASCII goes by ascii::is_punct. The C1 controls and the no-break space fall below 0xA1 and
  // count as words. The Latin-1 ordinals, superscripts, micro sign and fractions are left out as
  // word characters.
  if (cp < 0x80) return ascii::is_punct(static_cast<char>(cp));
  if (cp <= 0xBF) {
    return cp >= 0xA1 && cp != 0xAA && cp != 0xB2 && cp != 0xB3 && cp != 0xB5 && cp != 0xB9 &&
           cp != 0xBA && !(cp >= 0xBC && cp <= 0xBE);
  }
  return cp == 0xD7 || cp == 0xF7 || (cp >= 0x2010 && cp <= 0x2027) || (cp >= 0x2030 && cp <= 0x205E) ||
         (cp >= 0x20A0 && cp <= 0x20CF) || (cp >= 0x2190 && cp <= 0x23FF) || (cp >= 0x2500 && cp <= 0x27BF) ||
         (cp >= 0x2E00 && cp <= 0x2E7F) || (cp >= 0x3001 && cp <= 0x3004) || (cp >= 0x3008 && cp <= 0x3020) ||
         cp == 0x3030 || (cp >= 0xFE10 && cp <= 0xFE6F) || (cp >= 0xFF01 && cp <= 0xFF0F) ||
         (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65);
}

CharClass class_of(char32_t cp) {
  // White space is tested first, so it is never classed as punctuation.
  if (utf8::is_white_space(cp)) return CharClass::kSpace;
  return is_unicode_punct(cp) ? CharClass::kPunct : CharClass::kWord;
}

// Characters of text that may need a backslash in front.
constexpr std::array<bool, 256> kMaybeEscaped = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("\\*`[]_<&~")) table[c] = true;
  return table;
}();

// True when `text[at]` ("&") starts something a Markdown reader would decode
// as a character reference: "&name;", "&#123;" or "&#x1F;".
bool starts_character_reference(std::string_view text, std::size_t at) {
  // The scan ends 34 bytes past the "&", which bounds the name length. For "&amp;", digits starts
  // at 1 and i stops at 4 on ';', so the result is true; "&#;" has no name characters and is
  // false.
  std::size_t i = at + 1;
  const std::size_t limit = std::min(text.size(), at + 34);
  if (i < limit && text[i] == '#') {
    ++i;
    if (i < limit && (text[i] == 'x' || text[i] == 'X')) ++i;
  }
  const std::size_t digits = i;
  while (i < limit && ascii::is_alnum(text[i])) ++i;
  return i > digits && i < limit && text[i] == ';';
}

// Appends `text` with white-space runs collapsed to one space and the
// characters in `specials` backslash-escaped (for titles).
void append_collapsed(std::string& out, std::string_view text, std::string_view specials) {
  // A space is written only between two non-space runs, so leading and trailing white space
  // vanish: "  a \n b " gives "a b".
  bool space = false;
  bool any = false;
  for (const char c : text) {
    if (is_html_space(static_cast<unsigned char>(c))) {
      space = any;
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    any = true;
    if (specials.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace

CharClass class_at(std::string_view text, std::size_t i) {
  // Past the end counts as space, so a delimiter at the text's end sees space after it.
  if (i >= text.size()) return CharClass::kSpace;
  return class_of(utf8::decode_next(text, i));
}

CharClass class_before(std::string_view text, std::size_t end) {
  if (end == 0) return CharClass::kSpace;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return class_at(text.substr(0, end), start);
}

std::size_t skip_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = utf8::decode_next(text, next);
    // Stops at ASCII characters, white space included; only non-ASCII white space is skipped.
    if (cp < 0x80 || !utf8::is_white_space(cp)) break;
    i = next;
  }
  return i;
}

std::size_t unicode_space_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  // Gives the byte length of one non-ASCII white-space character ending exactly at end, else 0;
  // U+00A0 (C2 A0) gives 2.
  if (start == end || static_cast<unsigned char>(text[start]) < 0x80) return 0;
  std::size_t next = start;
  const char32_t cp = utf8::decode_next(text, next);
  return next == end && utf8::is_white_space(cp) ? end - start : 0;
}

void append_escaped_word(std::string& out, std::string_view w, bool space_follows) {
  // copied is the first byte not yet appended. An escape appends up to the character, adds a
  // backslash, and leaves the character for the next chunk: "a*b" becomes "a\*b".
  std::size_t copied = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const auto c = static_cast<unsigned char>(w[k]);
    if (!kMaybeEscaped[c]) continue;
    // At a word's end, a following space reads as ' ' and the end of the text as 0.
    const unsigned char next =
        k + 1 < w.size() ? static_cast<unsigned char>(w[k + 1]) : (space_follows ? ' ' : 0);
    bool escape = true;
    if (c == '_') {
      // Inside a word "_" never delimits emphasis.
      const unsigned char prev = k > 0 ? static_cast<unsigned char>(w[k - 1]) : 0;
      escape = !(ascii::is_alnum(prev) && ascii::is_alnum(next));
    } else if (c == '<') {
      // "<" is escaped when it could open a tag, closing tag, comment or instruction, or at text
      // end: "<a" is escaped, while "<3" and "< " are not.
      escape = next == 0 || next == '/' || next == '!' || next == '?' ||
               (ascii::is_alnum(next) && !(next >= '0' && next <= '9'));
    } else if (c == '&') {
      escape = starts_character_reference(w, k);
    }
    if (!escape) continue;
    out.append(w.substr(copied, k - copied));
    out.push_back('\\');
    copied = k;
  }
  out.append(w.substr(copied));
}

void append_image_description(std::string& out, std::string_view text) {
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    if (is_html_space(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && !is_html_space(static_cast<unsigned char>(text[j]))) ++j;
    if (!first) out.push_back(' ');
    first = false;
    const std::string_view word = text.substr(i, j - i);
    std::size_t start = 0;
    // A backslash goes before each "!" of "![", and the next piece starts at that "!" so it is
    // copied after the backslash; "x![y" comes out as "x\!\[y".
    for (std::size_t bang = word.find("!["); bang != std::string_view::npos; bang = word.find("![", bang + 1)) {
      append_escaped_word(out, word.substr(start, bang - start), false);
      out.push_back('\\');
      start = bang;
    }
    append_escaped_word(out, word.substr(start), j < text.size());
    i = j;
  }
}

void append_destination(std::string& out, std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // Control bytes, space and DEL become percent escapes, so a space becomes "%20" and the
    // destination holds no white space.
    if (c <= 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(ascii::kUpperHexDigits[c >> 4]);
      out.push_back(ascii::kUpperHexDigits[c & 0xF]);
    } else if (c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' ||
               (c == '&' && starts_character_reference(url, i))) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

void append_title(std::string& out, std::string_view title) {
  // A title of white space only writes nothing, not even the quotes.
  if (title.find_first_not_of(" \t\n\f\r") == std::string_view::npos) return;
  out.append(" \"");
  append_collapsed(out, title, "\"\\");
  out.push_back('"');
}

std::size_t longest_run(std::string_view text, char c) {
  std::size_t longest = 0, run = 0;
  for (const char x : text) {
    // The run resets on any other character; "a``b```" with '`' gives 3.
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace sarvel::content
