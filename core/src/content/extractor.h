// The content extractor: turns the HTML text of one fetched page into the
// pieces the page tools show: title, description, the HTML without unwanted
// elements, a plain text and a short summary (the Markdown rendering lives in
// markdown.h).
//
// Every operation is a pure function of its input; none fails, none keeps
// state between calls (beyond the per-thread parser of HtmlDocument), and
// any thread may call them at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content/html_document.h"

namespace sarvel::content {

// The elements that `strip_unwanted_elements` removes, in the order of its
// passes.
inline constexpr std::array<std::string_view, 10> kStrippedTags = {
    "script", "style", "nav", "header", "footer", "aside", "iframe", "noscript", "svg", "canvas"};

// The page's title: the trimmed "content" of the first
// meta[property='og:title'] when that is not blank, else the trimmed text of
// the first title element (any namespace), else "".
std::string extract_title(const HtmlDocument& page);

// The trimmed "content" of the first element that matches
// meta[name='description'] or meta[property='og:description'] (whichever
// comes first in the document); "" when that element has no "content" or
// there is none.
std::string extract_description(const HtmlDocument& page);

// extract_title and extract_description together, in one walk of the
// document.
struct TitleAndDescription {
  std::string title;
  std::string description;
};
TitleAndDescription extract_title_and_description(const HtmlDocument& page);

// Whether the head of a page, parsed so far, already fixes what
// extract_title and extract_description give for the whole page: it holds
// an og:title meta with a non-blank "content" (or one with a blank one and a
// complete title element) and a description meta. Nothing later in a page
// comes before its head, so the rest of the page cannot change them; for
// HtmlDocument's early stop.
bool head_decides_title_and_description(myhtml_tree_node_t* head);

// `html` with the elements of kStrippedTags cut out by a purely textual scan,
// one pass per name in table order, each pass reading the previous one's
// output. Per pass: "<name" (ASCII case ignored) followed by TAB, LF, CR,
// space, "/", ">" or the end of the text starts an element, which is cut up
// to and including the next "</name>"; without one, only up to the next ">"
// (the content stays); without either, up to the end. Comments, attribute
// values and nesting are not recognised. Cuts fall next to ASCII bytes, so
// valid UTF-8 stays valid.
std::string strip_unwanted_elements(std::string_view html);

// The plain text of `html` parsed as a complete document: every text node
// under the root element (the head's included) in document order, joined by
// `join_text_nodes`, then split into words joined by single spaces. So
// '<p>Hel<b>lo</b></p>' gives 'Hel lo'. "" when there is no text.
std::string html_to_text(std::string_view html);
// The same for an already parsed document.
std::string document_text(const HtmlDocument& document);

// `text` with runs of blank lines shortened to at most two: lines end at LF
// (a CR right before it is dropped), a blank line (white space only) becomes
// empty, a third or later blank line in a row is dropped, and the result is
// trimmed.
std::string collapse_blank_lines(std::string_view text);

// A summary of at most 301 bytes: the pieces of `text` between ". "
// separators, trimmed, each followed by ".", joined by spaces while they fit
// in 300 bytes (a piece costs its length + 2; the first piece that does not
// fit ends the summary); ".." is appended when the summary is shorter than
// both `text` and 300 bytes and does not already end in "...". The result
// is trimmed: "" for an empty text, ".." when no piece fits.
std::string build_summary(std::string_view text);

// The pieces joined with one space between neighbours; "" for no pieces.
std::string join_text_nodes(std::span<const std::string_view> pieces);

// The start of the leftmost occurrence of `pattern` in `text` at or after
// `from`, comparing ASCII letters without regard to case; nullopt when there
// is none (also when `from` lies beyond the end).
std::optional<std::size_t> next_substring_match(std::string_view text, std::string_view pattern,
                                                std::size_t from);

}  // namespace sarvel::content
