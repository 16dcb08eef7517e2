// Text as a Markdown reader sees it: the character classes that its
// emphasis rules go by, and the escapes that make it read text literally
// (words, image descriptions, link destinations and titles).
//
// Pure; any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sarvel::content {

// HTML's ASCII white space: the characters that HTML collapses in text.
inline bool is_html_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ---- character classes

// How CommonMark's emphasis rules see a character next to a delimiter.
enum class CharClass : std::uint8_t { kSpace, kPunct, kWord };

// The class of the character that starts at `text[i]`; white space at the
// end of the text.
CharClass class_at(std::string_view text, std::size_t i);

// The class of the character that ends at `text[end - 1]`; white space at
// the start of the text.
CharClass class_before(std::string_view text, std::size_t end);

// The length of the run of non-ASCII White_Space characters that starts
// `text`.
std::size_t skip_unicode_space(std::string_view text);

// The byte length of the non-ASCII White_Space character that ends at
// `text[end - 1]`; 0 when there is none.
std::size_t unicode_space_before(std::string_view text, std::size_t end);

// ---- escaping

// Appends one word of text (no white space inside) with a backslash before
// each character that a Markdown reader would take for markup there.
// `space_follows`: the word is known to end before white space.
void append_escaped_word(std::string& out, std::string_view w, bool space_follows);

// Appends `text` as the description of an image, which a reader shows as
// the plain text of its inline content: white-space runs collapsed to one
// space, and everything that would read as markup escaped as in words of
// text, so that the description reads back as `text` itself. A "!" before
// a "[" is escaped too, as before a link.
void append_image_description(std::string& out, std::string_view text);

// Appends a link destination: controls and spaces percent-encoded,
// parentheses, "<" and backslashes escaped, so that any URL text stays one
// destination.
void append_destination(std::string& out, std::string_view url);

// Appends ` "title"` for a link or image title, when there is one.
void append_title(std::string& out, std::string_view title);

// The length of the longest run of `c` in `text` (to choose a longer code
// fence).
std::size_t longest_run(std::string_view text, char c);

}  // namespace sarvel::content
