/*
 * Turns a parsed page into its title, description and plain text, and adds text helpers for
 * collapsing blank lines, building summaries and searching without regard to ASCII case. Title and
 * description come from one first_matches walk over three selector lists, whose result slots
 * follow the order of kSelectors. head_decides_title_and_description runs the same walk on a
 * partly parsed head so that HtmlDocument can stop parsing early. Title, description and document
 * text pass through make_valid_utf8 before they are returned.
 */
#include "content/extractor.h"

#include <algorithm>
#include <cstring>

#include "content/element_match.h"
#include "content/valid_utf8.h"
#include "content/white_space.h"
#include "text/ascii.h"

namespace sarvel::content {
namespace {

// The three selectors: "meta[property='og:title']", "title" and
// "meta[name='description'], meta[property='og:description']".
constexpr ElementPattern kOgTitle[] = {{MyHTML_TAG_META, "property", "og:title"}};
constexpr ElementPattern kTitle[] = {{MyHTML_TAG_TITLE, {}, {}}};
constexpr ElementPattern kDescription[] = {{MyHTML_TAG_META, "name", "description"},
                                           {MyHTML_TAG_META, "property", "og:description"}};
// This order fixes the indices 0, 1 and 2 that find_heading_elements reads back.
constexpr SelectorList kSelectors[] = {kOgTitle, kTitle, kDescription};

// The first og:title, title and description elements under `root`.
struct HeadingElements {
  myhtml_tree_node_t* og_title;
  myhtml_tree_node_t* title;
  myhtml_tree_node_t* description;
};

HeadingElements find_heading_elements(myhtml_tree_node_t* root) {
  const std::vector<myhtml_tree_node_t*> found = first_matches(root, kSelectors);
  // first_matches returns one slot per list, so exactly three entries are there, each possibly
  // null.
  return {found[0], found[1], found[2]};
}

constexpr std::string_view kSummarySeparator = ". ";
constexpr std::size_t kSummaryBudget = 300;

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// The trimmed "content" attribute of `element`, or "" without one.
std::string trimmed_content(myhtml_tree_node_t* element) {
  std::string_view content;
  // A null element (no match) and a missing attribute both give "".
  if (element == nullptr || !dom::attribute(element, "content", &content)) return {};
  return trimmed(content);
}

// Appends the words of `text` to `out`, each preceded by one space unless
// `out` is empty.
void append_words(std::string& out, std::string_view text) {
  // Runs that white_space_at reports as white space are skipped whole; the bytes up to the next
  // such run form a word. For example, with out "Hel" and text " lo ", out becomes "Hel lo".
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
  // This check also keeps the subtraction for last_start below from wrapping.
  if (text.size() - from < pattern.size()) return std::nullopt;
  const char first = ascii::to_lower(pattern[0]);
  const bool first_is_letter = ascii::is_alpha(first);
  const std::size_t last_start = text.size() - pattern.size();
  std::size_t i = from;
  while (i <= last_start) {
    // A letter can appear in either case, so it is folded and compared byte by byte; any other
    // first byte is found by memchr instead.
    if (first_is_letter) {
      if (ascii::to_lower(text[i]) != first) {
        ++i;
        continue;
      }
    } else {
      // The length covers only the start positions where the whole pattern still fits.
      const void* hit = std::memchr(text.data() + i, first, last_start - i + 1);
      if (hit == nullptr) return std::nullopt;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    }
    std::size_t k = 1;
    while (k < pattern.size() && ascii::to_lower(text[i + k]) == ascii::to_lower(pattern[k])) ++k;
    // For example, text "A. b" with pattern ". " from 0: memchr lands on 1, the space matches, and
    // 1 is returned.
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

std::string extract_title(const HtmlDocument& page) { return extract_title_and_description(page).title; }

std::string extract_description(const HtmlDocument& page) {
  return extract_title_and_description(page).description;
}

TitleAndDescription extract_title_and_description(const HtmlDocument& page) {
  const HeadingElements elements = find_heading_elements(page.root_element());
  TitleAndDescription result;
  result.description = trimmed_content(elements.description);
  make_valid_utf8(result.description);
  result.title = trimmed_content(elements.og_title);
  make_valid_utf8(result.title);
  // A non-blank og:title wins outright; otherwise the text of the title element is gathered.
  if (!result.title.empty()) return result;
  std::string text;  // all text below the title element, nothing between
  dom::walk(
      elements.title,
      [&](myhtml_tree_node_t* node) {
        // Text nodes at any depth are concatenated with nothing between them, unlike
        // document_text.
        if (dom::is_text(node)) text.append(dom::text(node));
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  result.title = trimmed(text);
  make_valid_utf8(result.title);
  return result;
}

bool head_decides_title_and_description(myhtml_tree_node_t* head) {
  const HeadingElements elements = find_heading_elements(head);
  // Without both elements, a later meta could still change the result, so parsing has to go on.
  if (elements.og_title == nullptr || elements.description == nullptr) return false;  // could still come
  if (!trimmed_content(elements.og_title).empty()) return true;
  // The title element is complete once something follows it.
  return elements.title != nullptr && dom::next_sibling(elements.title) != nullptr;
}

std::string document_text(const HtmlDocument& document) {
  // Joining the text nodes with single spaces and splitting the result into
  // words gives each node's words in turn, so the words go straight out.
  std::string out;
  // This only reserves capacity and has no effect on the result.
  out.reserve(document.source_size() / 4);
  dom::walk(
      document.root_element(),
      [&](myhtml_tree_node_t* node) {
        if (dom::is_text(node)) append_words(out, dom::text(node));
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  make_valid_utf8(out);
  return out;
}

std::string html_to_text(std::string_view html) { return document_text(HtmlDocument(html)); }

std::string collapse_blank_lines(std::string_view text) {
  // Lines that stay as they are are copied in runs; only blank lines and
  // CRs before LF interrupt a run.
  std::string out;
  out.reserve(text.size());
  std::size_t copy_from = 0;  // start of the text not yet copied or dropped
  const auto copy_to = [&](std::size_t to) { out.append(text.substr(copy_from, to - copy_from)); };
  int blank_run = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto* lf = static_cast<const char*>(std::memchr(text.data() + start, '\n', text.size() - start));
    const std::size_t end = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
    const std::size_t next = lf ? end + 1 : end;
    // Only a CR directly before an LF is dropped; a lone CR at the very end of the text stays.
    const bool cr = lf && end > start && text[end - 1] == '\r';
    if (!is_blank(text.substr(start, end - start - (cr ? 1 : 0)))) {
      blank_run = 0;
      if (cr) {
        copy_to(end - 1);
        copy_from = end;
      }
    } else {
      // Before a blank line, the pending run of kept text is flushed, and the blank line's own
      // bytes are skipped.
      copy_to(start);
      // Trace for "a\r\n \n\n\nb": "a" is kept without its CR, three blank lines follow, and only
      // two of them add "\n", giving "a\n\n\nb".
      if (++blank_run <= 2) out.push_back('\n');
      copy_from = next;
    }
    start = next;
  }
  copy_to(text.size());
  const std::string_view kept = trim_white_space(out);
  // The copy is avoided when trimming removes nothing.
  if (kept.size() == out.size()) return out;
  return std::string(kept);
}

std::string build_summary(std::string_view text) {
  std::string summary;
  std::size_t start = 0;
  while (true) {
    const std::optional<std::size_t> end = next_substring_match(text, kSummarySeparator, start);
    // When no separator remains, npos takes the rest of the text as the last piece.
    const std::string_view piece = trim_white_space(text.substr(start, end ? *end - start : text.npos));
    if (!piece.empty()) {
      // A piece costs length + 2 even when it is the first one.
      if (summary.size() + piece.size() + 2 > kSummaryBudget) break;  // later pieces are not tried
      if (!summary.empty()) summary.push_back(' ');
      summary.append(piece);
      summary.push_back('.');
    }
    if (!end) break;
    start = *end + kSummarySeparator.size();
  }
  // The '.' already ending the summary plus ".." makes "...". For example, "One. Two. Three" gives
  // "One. Two. Three.", which at 16 bytes is not shorter than the text, so nothing is appended.
  if (summary.size() < std::min(text.size(), kSummaryBudget) && !summary.ends_with("...")) {
    summary.append("..");
  }
  return trimmed(summary);
}

}  // namespace sarvel::content
