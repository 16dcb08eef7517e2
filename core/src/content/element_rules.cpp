/*
 * Sorts HTML elements for the Markdown converter with tag switches, and decides whether a table
 * becomes a pipe table. is_data_table makes one walk that counts real cells, rows, runs of rows
 * between heading rows and the widest row, using row_shape, column_span and is_heading_row; it
 * stops at the first element a one-line cell could not hold. The other helpers parse integer
 * attributes leniently, collect the displayed text of pre, and read a code language from class
 * names.
 */
#include "content/element_rules.h"

#include <algorithm>
#include <charconv>

#include "content/markdown_escape.h"
#include "text/ascii.h"

namespace sarvel::content {
namespace {

// Attributes such as colspan are capped here, as HTML caps them.
constexpr long kMaxColspan = 1000;

// Elements that a pipe table cell, being one line, cannot hold.
bool is_multiline_block(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_TABLE: case MyHTML_TAG_UL: case MyHTML_TAG_OL: case MyHTML_TAG_DL:
    case MyHTML_TAG_MENU: case MyHTML_TAG_DIR: case MyHTML_TAG_PRE: case MyHTML_TAG_BLOCKQUOTE:
    case MyHTML_TAG_H1: case MyHTML_TAG_H2: case MyHTML_TAG_H3:
    case MyHTML_TAG_H4: case MyHTML_TAG_H5: case MyHTML_TAG_H6:
      return true;
    default:
      return false;
  }
}

// heading_level gives 0 for any tag outside h1 to h6, so non-zero means heading.
bool is_heading(myhtml_tag_id_t tag) { return heading_level(tag) != 0; }

// The cells of a table row and the columns they span together.
struct RowShape {
  std::size_t cells = 0;
  std::size_t columns = 0;
};

// Only direct td/th children in the HTML namespace count. For example, cells with colspan="3" and
// no colspan give cells 2 and columns 4.
RowShape row_shape(myhtml_tree_node_t* row) {
  RowShape shape;
  for (myhtml_tree_node_t* c = dom::first_child(row); c != nullptr; c = dom::next_sibling(c)) {
    const myhtml_tag_id_t tag = dom::tag(c);
    if ((tag != MyHTML_TAG_TD && tag != MyHTML_TAG_TH) || !dom::is_html(c)) continue;
    ++shape.cells;
    shape.columns += column_span(c);
  }
  return shape;
}

// A pipe table pads every row with empty cells to the width of its widest
// row, so a few wide spans could make its Markdown many times the size of
// the page. Tables whose padded rows would hold more than this many columns
// per real cell, beyond a small allowance, are read as layout instead.
constexpr std::size_t kMaxColumnsPerCell = 4;
constexpr std::size_t kColumnAllowance = 64;

}  // namespace

// A leading '-' is accepted but '+' is not, and parsing stops at the first non-digit, so " 12px"
// gives 12. Empty text, "abc" and values beyond long's range give `fallback`.
long parse_long(std::string_view text, long fallback) {
  const std::size_t begin = text.find_first_not_of(" \t\n\f\r");
  if (begin == std::string_view::npos) return fallback;
  text.remove_prefix(begin);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports both "no digits" and "out of range" through its error code.
  if (error != std::errc() || end == text.data()) return fallback;
  return value;
}

std::string_view attribute_or_empty(myhtml_tree_node_t* node, std::string_view name) {
  std::string_view value;
  // A present attribute with an empty value and an absent one look the same to callers.
  return dom::attribute(node, name, &value) ? value : std::string_view();
}

int heading_level(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_H1: return 1;
    case MyHTML_TAG_H2: return 2;
    case MyHTML_TAG_H3: return 3;
    case MyHTML_TAG_H4: return 4;
    case MyHTML_TAG_H5: return 5;
    case MyHTML_TAG_H6: return 6;
    default: return 0;
  }
}

bool is_block(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_ADDRESS: case MyHTML_TAG_ARTICLE: case MyHTML_TAG_ASIDE:
    case MyHTML_TAG_CENTER: case MyHTML_TAG_DETAILS: case MyHTML_TAG_DIALOG:
    case MyHTML_TAG_DD: case MyHTML_TAG_DIV: case MyHTML_TAG_DL: case MyHTML_TAG_DT:
    case MyHTML_TAG_FIELDSET: case MyHTML_TAG_FIGCAPTION: case MyHTML_TAG_FIGURE:
    case MyHTML_TAG_FOOTER: case MyHTML_TAG_FORM: case MyHTML_TAG_HEADER:
    case MyHTML_TAG_HGROUP: case MyHTML_TAG_LEGEND: case MyHTML_TAG_MAIN:
    case MyHTML_TAG_NAV: case MyHTML_TAG_P: case MyHTML_TAG_SECTION:
    case MyHTML_TAG_SUMMARY: case MyHTML_TAG_OPTION: case MyHTML_TAG_OPTGROUP:
    case MyHTML_TAG_BODY: case MyHTML_TAG_FRAMESET: case MyHTML_TAG_NOSCRIPT:
    case MyHTML_TAG_TABLE: case MyHTML_TAG_CAPTION: case MyHTML_TAG_TR:
    case MyHTML_TAG_TD: case MyHTML_TAG_TH:
      return true;
    default:
      return false;
  }
}

bool is_hidden(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_HEAD: case MyHTML_TAG_SCRIPT: case MyHTML_TAG_STYLE:
    case MyHTML_TAG_TEMPLATE: case MyHTML_TAG_TITLE: case MyHTML_TAG_IFRAME:
    case MyHTML_TAG_NOEMBED: case MyHTML_TAG_NOFRAMES: case MyHTML_TAG_DATALIST:
      return true;
    default:
      return false;
  }
}

bool is_heading_row(myhtml_tree_node_t* row) {
  myhtml_tree_node_t* cell = nullptr;
  for (myhtml_tree_node_t* c = dom::first_child(row); c != nullptr; c = dom::next_sibling(c)) {
    const myhtml_tag_id_t tag = dom::tag(c);
    // Unlike row_shape, td/th here count in any namespace; a second cell ends the search with
    // false.
    if (tag != MyHTML_TAG_TD && tag != MyHTML_TAG_TH) continue;
    if (cell != nullptr) return false;
    cell = c;
  }
  bool heading = false;
  // Headings are searched at any depth inside the one cell, but only those in the HTML namespace
  // count.
  dom::walk(
      cell,
      [&](myhtml_tree_node_t* node) {
        if (is_heading(dom::tag(node)) && dom::is_html(node)) {
          heading = true;
          return dom::Step::kStop;
        }
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  return heading;
}

std::size_t column_span(myhtml_tree_node_t* cell) {
  // A missing, non-numeric, zero or negative colspan gives 1, and "5000" gives 1000.
  return static_cast<std::size_t>(std::clamp(parse_long(attribute_or_empty(cell, "colspan"), 1), 1L, kMaxColspan));
}

bool is_data_table(myhtml_tree_node_t* table) {
  bool has_columns = false;
  bool layout = false;
  std::size_t cells = 0;
  std::size_t rows = 0;
  std::size_t widest = 0;
  std::size_t parts = 0;  // runs of rows between heading rows, each with its delimiter row
  bool in_part = false;
  dom::walk(
      table,
      [&](myhtml_tree_node_t* node) {
        // Text and other non-element nodes are skipped without descending.
        if (!dom::is_element(node)) return dom::Step::kOver;
        const myhtml_tag_id_t tag = dom::tag(node);
        // The table itself is excluded because TABLE is a multi-line block and would otherwise
        // stop the scan at once.
        if (node != table && is_multiline_block(tag) && dom::is_html(node)) {
          layout = true;
          return dom::Step::kStop;
        }
        if (tag == MyHTML_TAG_TR) {
          // A heading row closes the current part, so the next counted row opens a new one. Its
          // cells are not entered, so its heading never reaches the layout check above.
          if (is_heading_row(node)) {
            in_part = false;
            return dom::Step::kOver;
          }
          const RowShape shape = row_shape(node);
          // A row of two cells or more sets has_columns in any namespace, but only HTML rows with
          // cells add to the totals.
          if (shape.cells >= 2) has_columns = true;
          if (shape.cells > 0 && dom::is_html(node)) {
            cells += shape.cells;
            ++rows;
            widest = std::max(widest, shape.columns);
            // Each part adds one row to the padded count, for the delimiter row written under its
            // first row.
            if (!in_part) ++parts;
            in_part = true;
          }
        }
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  // For example, 4 rows of 2 cells in one part give (4+1)*2 = 10 <= 4*8+64 = 96, a data table. If
  // one cell spans 1000 instead, widest is 1001 and 5*1001 exceeds 96, so the table is read as
  // layout.
  if (!has_columns || layout) return false;
  // With spans capped at kMaxColspan, no page that fits in memory overflows this.
  return (rows + parts) * widest <= kMaxColumnsPerCell * cells + kColumnAllowance;
}

// Text nodes are appended as they are and each br adds a line end. has_links is set by any a
// element that has an href attribute, whatever its value.
std::string preformatted_text(myhtml_tree_node_t* pre, bool* has_links) {
  std::string text;
  *has_links = false;
  dom::walk(
      pre,
      [&](myhtml_tree_node_t* node) {
        if (dom::is_text(node)) {
          text.append(dom::text(node));
        } else if (dom::tag(node) == MyHTML_TAG_BR) {
          text.push_back('\n');
        } else if (dom::tag(node) == MyHTML_TAG_A && myhtml_attribute_by_key(node, "href", 4) != nullptr) {
          *has_links = true;
        }
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  // Drop trailing line ends and a last line of white space only.
  while (!text.empty()) {
    // Trailing line ends go first, so a blank last line is then exposed to the check below.
    if (text.back() == '\n') {
      text.pop_back();
      continue;
    }
    // Without any '\n', npos + 1 wraps to 0, so the whole text counts as the last line and
    // all-blank text becomes "".
    const std::size_t line = text.find_last_of('\n') + 1;  // 0 without a line end
    if (text.find_first_not_of(" \t", line) != std::string::npos) break;
    // Trace for "a\n  \n\n": two line ends are popped, the blank line "  " is cut to give "a\n",
    // and that line end is popped too, leaving "a".
    text.resize(line);
  }
  return text;
}

std::string code_language(myhtml_tree_node_t* pre) {
  // The pre's own class is checked before that of its first child element.
  myhtml_tree_node_t* candidates[2] = {pre, nullptr};
  for (myhtml_tree_node_t* c = dom::first_child(pre); c != nullptr; c = dom::next_sibling(c)) {
    if (dom::is_element(c)) {
      candidates[1] = c;
      break;
    }
  }
  for (myhtml_tree_node_t* node : candidates) {
    if (node == nullptr) continue;
    std::string_view classes = attribute_or_empty(node, "class");
    while (!classes.empty()) {
      const std::size_t start = classes.find_first_not_of(" \t\n\f\r");
      if (start == std::string_view::npos) break;
      classes.remove_prefix(start);
      // The last token has no following white space, so find_first_of gives npos and min clamps it
      // to the size.
      const std::size_t end = std::min(classes.find_first_of(" \t\n\f\r"), classes.size());
      std::string_view name = classes.substr(0, end);
      classes.remove_prefix(end);
      for (std::string_view prefix : {"language-", "lang-"}) {
        // A bare "language-" or "lang-" class is passed over so that later class names get their
        // turn.
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        std::string language;
        for (const char c : name.substr(prefix.size())) {
          if (ascii::is_alnum(c) || c == '_' || c == '+' || c == '#' ||
              c == '.' || c == '-') {
            language.push_back(c);
          }
        }
        // The first class name with a prefix decides, even if filtering leaves it empty:
        // "language-c++" gives "c++", while "language-!!" gives "" and stops the search.
        return language;
      }
    }
  }
  return {};
}

}  // namespace sarvel::content
