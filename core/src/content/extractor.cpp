#include "content/extractor.h"

#include <algorithm>
#include <cstring>

#include "content/element_match.h"
#include "text/utf8.h"

namespace sarvel::content {
namespace {

constexpr std::string_view kSummarySeparator = ". ";
constexpr std::size_t kSummaryBudget = 300;

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

// The trimmed "content" attribute of `element`, or "" without one.
std::string trimmed_content(myhtml_tree_node_t* element) {
  std::string_view content;
  if (element == nullptr || !dom::attribute(element, "content", &content)) return {};
  return trimmed(content);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_tag_boundary(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

// The leftmost occurrence of one pattern at or after a position, remembered:
// the passes of strip_unwanted_elements ask for it from ever later positions,
// so a pattern missing after some position is never searched for again, and
// the text is scanned at most once per pattern and pass.
class ForwardSearch {
 public:
  ForwardSearch(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

  std::optional<std::size_t> from(std::size_t position) {
    if (searched_ && position >= searched_from_ && (!found_ || *found_ >= position)) return found_;
    searched_ = true;
    searched_from_ = position;
    found_ = next_substring_match(text_, pattern_, position);
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view pattern_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::optional<std::size_t> found_;
};

// One pass of strip_unwanted_elements for the element `name`.
std::string strip_pass(std::string_view text, std::string_view name) {
  std::string opening("<");
  opening.append(name);
  std::string closing("</");
  closing.append(name).push_back('>');
  ForwardSearch next_closing(text, closing);
  ForwardSearch next_tag_end(text, ">");
  std::string out;
  out.reserve(text.size());
  std::size_t rest = 0;  // start of the remainder
  while (true) {
    const std::optional<std::size_t> match = next_substring_match(text, opening, rest);
    if (!match) {
      out.append(text.substr(rest));
      return out;
    }
    const std::size_t m = *match;
    const std::size_t e = m + opening.size();
    if (e < text.size() && !is_tag_boundary(text[e])) {
      out.append(text.substr(rest, e - rest));  // '<navbar', '<scripts': not this element
      rest = e;
      continue;
    }
    out.append(text.substr(rest, m - rest));
    if (const auto c = next_closing.from(m)) {
      rest = *c + closing.size();
    } else if (const auto g = next_tag_end.from(m)) {
      rest = *g + 1;  // opening tag alone
    } else {
      return out;  // an unterminated opening tag takes the rest of the text
    }
  }
}

// Byte length of the White_Space character at `text[i]`, 0 when there is
// none. Continuation bytes never start a match, so callers may step over
// other characters byte by byte.
inline std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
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

// Appends the words of `text` to `out`, each preceded by one space unless
// `out` is empty.
void append_words(std::string& out, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t space;
    while (i < n && (space = white_space_at(text, i)) != 0) i += space;
    if (i >= n) return;
    const std::size_t start = i;
    while (i < n && white_space_at(text, i) == 0) ++i;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(start, i - start));
  }
}

}  // namespace

std::optional<std::size_t> next_substring_match(std::string_view text, std::string_view pattern,
                                                std::size_t from) {
  if (from > text.size()) return std::nullopt;
  if (pattern.empty()) return from;
  if (text.size() - from < pattern.size()) return std::nullopt;
  const char first = ascii_lower(pattern[0]);
  const bool first_is_letter = first >= 'a' && first <= 'z';
  const std::size_t last_start = text.size() - pattern.size();
  std::size_t i = from;
  while (i <= last_start) {
    if (first_is_letter) {
      if (ascii_lower(text[i]) != first) {
        ++i;
        continue;
      }
    } else {
      const void* hit = std::memchr(text.data() + i, first, last_start - i + 1);
      if (hit == nullptr) return std::nullopt;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    }
    std::size_t k = 1;
    while (k < pattern.size() && ascii_lower(text[i + k]) == ascii_lower(pattern[k])) ++k;
    if (k == pattern.size()) return i;
    ++i;
  }
  return std::nullopt;
}

std::string join_text_nodes(std::span<const std::string_view> pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(pieces[i]);
  }
  return out;
}

std::string extract_title(const HtmlDocument& page) {
  std::string title =
      trimmed_content(first_matching_element(page, {{MyHTML_TAG_META, "property", "og:title"}}));
  if (!title.empty()) return title;
  myhtml_tree_node_t* element = first_matching_element(page, {{MyHTML_TAG_TITLE, {}, {}}});
  dom::walk(
      element,
      [&](myhtml_tree_node_t* node) {
        if (dom::is_text(node)) title.append(dom::text(node));
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  return trimmed(title);
}

std::string extract_description(const HtmlDocument& page) {
  return trimmed_content(first_matching_element(
      page, {{MyHTML_TAG_META, "name", "description"}, {MyHTML_TAG_META, "property", "og:description"}}));
}

std::string strip_unwanted_elements(std::string_view html) {
  std::string current(html);
  for (std::string_view name : kStrippedTags) {
    // Most pages lack most of these elements; a pass without a match would
    // only copy the text.
    std::string opening("<");
    opening.append(name);
    if (!next_substring_match(current, opening, 0)) continue;
    current = strip_pass(current, name);
  }
  return current;
}

std::string document_text(const HtmlDocument& document) {
  // Joining the text nodes with single spaces and splitting the result into
  // words gives each node's words in turn, so the words go straight out.
  std::string out;
  dom::walk(
      document.root_element(),
      [&](myhtml_tree_node_t* node) {
        if (dom::is_text(node)) append_words(out, dom::text(node));
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  return out;
}

std::string html_to_text(std::string_view html) { return document_text(HtmlDocument(html)); }

std::string collapse_blank_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int blank_run = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_blank(line)) {
      out.append(line);
      out.push_back('\n');
      blank_run = 0;
    } else if (++blank_run <= 2) {
      out.push_back('\n');
    }
    start = next;
  }
  return trimmed(out);
}

std::string build_summary(std::string_view text) {
  std::string summary;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(kSummarySeparator, start);
    const std::string_view piece =
        utf8::trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) {
      if (summary.size() + piece.size() + 2 > kSummaryBudget) break;
      if (!summary.empty()) summary.push_back(' ');
      summary.append(piece);
      summary.push_back('.');
    }
    if (end == std::string_view::npos) break;
    start = end + kSummarySeparator.size();
  }
  if (summary.size() < std::min(text.size(), kSummaryBudget) && !summary.ends_with("...")) {
    summary.append("..");
  }
  return trimmed(summary);
}

}  // namespace sarvel::content
