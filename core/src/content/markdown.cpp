#include "content/markdown.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "content/element_rules.h"
#include "content/markdown_writer.h"
#include "content/valid_utf8.h"

namespace sarvel::content {
namespace {

// The walk over the tree: each element opens a frame that tells, when the
// walk leaves it, what it started in the writer.
class Converter {
 public:
  // `expected_size`: room to reserve for the Markdown.
  explicit Converter(std::size_t expected_size) : writer_(expected_size) {}

  std::string convert(myhtml_tree_node_t* root) {
    dom::walk(
        root, [this](myhtml_tree_node_t* node) { return enter(node); },
        [this](myhtml_tree_node_t* node) { leave(node); });
    return writer_.finish();
  }

 private:
  enum class Kind : std::uint8_t {
    kNone,
    kBlock,
    kHeading,
    kList,
    kListItem,
    kQuote,
    kCode,
    kPreformatted,
    kStrong,
    kEmphasis,
    kLink,
    kDataTable,
    kRow,
    kHeadingRow,
    kCell,
    kCaption,
  };

  struct Frame {
    Kind kind;
    std::size_t colspan = 1;
  };

  struct List {
    bool ordered;
    long next;
  };

  struct Table {
    std::vector<std::vector<TableCell>> rows;
    std::string caption;
    int open_cells = 0;
    int heading_rows = 0;  // open rows rendered as blocks
  };

  // In a pipe table but in none of its cells, where only white space and
  // table structure lie.
  bool outside_cells() const {
    return !tables_.empty() && tables_.back().open_cells == 0 && tables_.back().heading_rows == 0;
  }

  // Writes the rows collected so far (after the caption, once).
  void write_table_rows(Table& table) {
    if (!table.caption.empty()) writer_.paragraph(table.caption);
    table.caption.clear();
    writer_.table(table.rows);
    table.rows.clear();
  }

  dom::Step enter(myhtml_tree_node_t* node) {
    const myhtml_tag_id_t tag = dom::tag(node);
    if (tag == MyHTML_TAG__TEXT) {
      if (!outside_cells()) writer_.text(dom::text(node));
      return dom::Step::kOver;
    }
    if (!dom::is_element(node)) return dom::Step::kOver;
    frames_.push_back({Kind::kNone});
    if (is_hidden(tag)) return dom::Step::kOver;
    if (!dom::is_html(node)) return dom::Step::kInto;
    switch (tag) {
      case MyHTML_TAG_BR:
        writer_.hard_break();
        return dom::Step::kOver;
      case MyHTML_TAG_HR:
        writer_.rule();
        return dom::Step::kOver;
      case MyHTML_TAG_IMG: case MyHTML_TAG_IMAGE:
        return enter_image(node);
      case MyHTML_TAG_H1: case MyHTML_TAG_H2: case MyHTML_TAG_H3:
      case MyHTML_TAG_H4: case MyHTML_TAG_H5: case MyHTML_TAG_H6:
        return enter_heading(tag);
      case MyHTML_TAG_UL: case MyHTML_TAG_OL: case MyHTML_TAG_MENU: case MyHTML_TAG_DIR:
        return enter_list(node, tag == MyHTML_TAG_OL);
      case MyHTML_TAG_LI:
        return enter_list_item(node);
      case MyHTML_TAG_BLOCKQUOTE:
        return enter_quote();
      case MyHTML_TAG_PRE: case MyHTML_TAG_LISTING: case MyHTML_TAG_XMP: case MyHTML_TAG_PLAINTEXT:
        return enter_preformatted(node);
      case MyHTML_TAG_CODE: case MyHTML_TAG_KBD: case MyHTML_TAG_SAMP: case MyHTML_TAG_TT:
        return enter_code();
      case MyHTML_TAG_B: case MyHTML_TAG_STRONG:
        return enter_strong();
      case MyHTML_TAG_I: case MyHTML_TAG_EM:
        return enter_emphasis();
      case MyHTML_TAG_A:
        return enter_link(node);
      case MyHTML_TAG_TABLE:
        return enter_table(node);
      case MyHTML_TAG_TR:
        return enter_row(node);
      case MyHTML_TAG_TD: case MyHTML_TAG_TH:
        return enter_cell(node);
      case MyHTML_TAG_CAPTION:
        return enter_caption(node);
      default:
        return enter_other(tag);
    }
  }

  Frame& frame() { return frames_.back(); }

  // Any other element: a block of its own when it is one, else only its
  // content counts.
  dom::Step enter_other(myhtml_tag_id_t tag) {
    if (is_block(tag)) {
      frame().kind = Kind::kBlock;
      writer_.block_break(2);
    }
    return dom::Step::kInto;
  }

  dom::Step enter_image(myhtml_tree_node_t* node) {
    const std::string_view src = attribute_or_empty(node, "src");
    if (!src.empty() && !outside_cells()) {
      writer_.image(src, attribute_or_empty(node, "alt"), attribute_or_empty(node, "title"));
    }
    return dom::Step::kOver;
  }

  // A heading, or a block where a heading cannot go (in a table cell).
  dom::Step enter_heading(myhtml_tag_id_t tag) {
    if (writer_.single_line()) {
      frame().kind = Kind::kBlock;
      writer_.block_break(2);
    } else {
      frame().kind = Kind::kHeading;
      writer_.begin_heading(heading_level(tag));
    }
    return dom::Step::kInto;
  }

  dom::Step enter_list(myhtml_tree_node_t* node, bool ordered) {
    frame().kind = Kind::kList;
    long start = 1;
    if (ordered) start = std::clamp(parse_long(attribute_or_empty(node, "start"), 1), 0L, 999999999L);
    lists_.push_back({ordered, start});
    writer_.begin_list(!ordered || start == 1);
    return dom::Step::kInto;
  }

  // A list item with its marker: "- ", or the next number of an ordered
  // list (a value attribute sets it); a line of its own in a table cell.
  dom::Step enter_list_item(myhtml_tree_node_t* node) {
    if (writer_.single_line()) {
      frame().kind = Kind::kBlock;
      writer_.block_break(1);
      return dom::Step::kInto;
    }
    frame().kind = Kind::kListItem;
    std::string marker = "- ";
    if (!lists_.empty() && lists_.back().ordered) {
      List& list = lists_.back();
      std::string_view value;
      if (dom::attribute(node, "value", &value)) {
        list.next = std::clamp(parse_long(value, list.next), 0L, 999999999L);
      }
      marker = std::to_string(list.next) + ". ";
      list.next = std::min(list.next + 1, 999999999L);
    }
    writer_.begin_list_item(std::move(marker));
    return dom::Step::kInto;
  }

  dom::Step enter_quote() {
    if (writer_.single_line()) {
      frame().kind = Kind::kBlock;
      writer_.block_break(2);
    } else {
      frame().kind = Kind::kQuote;
      writer_.begin_quote();
    }
    return dom::Step::kInto;
  }

  // Preformatted text: a fenced code block; inline code where no block can
  // go; hard-broken code spans when it holds links.
  dom::Step enter_preformatted(myhtml_tree_node_t* node) {
    if (writer_.single_line() || writer_.in_code()) {
      frame().kind = Kind::kCode;
      writer_.begin_code();
      return dom::Step::kInto;
    }
    if (!outside_cells()) {
      bool has_links = false;
      const std::string code = preformatted_text(node, &has_links);
      if (has_links) {
        frame().kind = Kind::kPreformatted;
        writer_.begin_preformatted();
        return dom::Step::kInto;
      }
      if (code.find_first_not_of(" \t\n") != std::string::npos) {
        writer_.code_block(code, code_language(node));
      }
    }
    return dom::Step::kOver;
  }

  dom::Step enter_code() {
    frame().kind = Kind::kCode;
    writer_.begin_code();
    return dom::Step::kInto;
  }

  // Strong emphasis; nested strong elements add nothing.
  dom::Step enter_strong() {
    if (strong_depth_ == 0 && !writer_.in_code()) {
      frame().kind = Kind::kStrong;
      ++strong_depth_;
      writer_.begin_emphasis("**");
    }
    return dom::Step::kInto;
  }

  // Emphasis; nested emphasis elements add nothing.
  dom::Step enter_emphasis() {
    if (emphasis_depth_ == 0 && !writer_.in_code()) {
      frame().kind = Kind::kEmphasis;
      ++emphasis_depth_;
      writer_.begin_emphasis("*");
    }
    return dom::Step::kInto;
  }

  // A link when the element has an address; an anchor is its content only.
  dom::Step enter_link(myhtml_tree_node_t* node) {
    std::string_view href;
    if (dom::attribute(node, "href", &href)) {
      frame().kind = Kind::kLink;
      writer_.begin_link(href, attribute_or_empty(node, "title"));
    }
    return dom::Step::kInto;
  }

  // A data table collects its rows for a pipe table; a layout table is a
  // block whose cells are blocks.
  dom::Step enter_table(myhtml_tree_node_t* node) {
    if (!writer_.single_line() && is_data_table(node)) {
      frame().kind = Kind::kDataTable;
      writer_.block_break(2);
      tables_.emplace_back();
      return dom::Step::kInto;
    }
    return enter_other(MyHTML_TAG_TABLE);
  }

  // A row of a pipe table, or a heading row, which ends the pipe table so
  // far and comes out as blocks.
  dom::Step enter_row(myhtml_tree_node_t* node) {
    if (outside_cells() && is_heading_row(node)) {
      frame().kind = Kind::kHeadingRow;
      write_table_rows(tables_.back());
      ++tables_.back().heading_rows;
      writer_.block_break(2);
      return dom::Step::kInto;
    }
    if (outside_cells()) {
      frame().kind = Kind::kRow;
      tables_.back().rows.emplace_back();
      return dom::Step::kInto;
    }
    return enter_other(MyHTML_TAG_TR);
  }

  dom::Step enter_cell(myhtml_tree_node_t* node) {
    if (outside_cells()) {
      frame().kind = Kind::kCell;
      frame().colspan = column_span(node);
      if (tables_.back().rows.empty()) tables_.back().rows.emplace_back();
      ++tables_.back().open_cells;
      writer_.begin_cell();
      return dom::Step::kInto;
    }
    return enter_other(dom::tag(node));
  }

  // A pipe table's caption: a paragraph before the table.
  dom::Step enter_caption(myhtml_tree_node_t* node) {
    if (outside_cells()) {
      frame().kind = Kind::kCaption;
      ++tables_.back().open_cells;
      writer_.begin_cell();
      return dom::Step::kInto;
    }
    return enter_other(dom::tag(node));
  }

  void leave(myhtml_tree_node_t* node) {
    if (!dom::is_element(node)) return;
    const Frame frame = frames_.back();
    frames_.pop_back();
    switch (frame.kind) {
      case Kind::kNone:
        break;
      case Kind::kBlock:
        writer_.block_break(2);
        break;
      case Kind::kHeading:
        writer_.end_heading();
        break;
      case Kind::kList:
        lists_.pop_back();
        writer_.end_list();
        break;
      case Kind::kListItem:
        writer_.end_list_item();
        break;
      case Kind::kQuote:
        writer_.end_quote();
        break;
      case Kind::kCode:
        writer_.end_code();
        break;
      case Kind::kPreformatted:
        writer_.end_preformatted();
        break;
      case Kind::kStrong:
        --strong_depth_;
        writer_.end_emphasis();
        break;
      case Kind::kEmphasis:
        --emphasis_depth_;
        writer_.end_emphasis();
        break;
      case Kind::kLink:
        writer_.end_link();
        break;
      case Kind::kDataTable: {
        write_table_rows(tables_.back());
        tables_.pop_back();
        break;
      }
      case Kind::kRow:
        break;
      case Kind::kHeadingRow:
        --tables_.back().heading_rows;
        writer_.block_break(2);
        break;
      case Kind::kCell: {
        Table& table = tables_.back();
        --table.open_cells;
        table.rows.back().push_back({writer_.end_cell(), frame.colspan});
        break;
      }
      case Kind::kCaption: {
        Table& table = tables_.back();
        --table.open_cells;
        std::string caption = writer_.end_cell();
        if (!caption.empty()) {
          if (!table.caption.empty()) table.caption.push_back(' ');
          table.caption.append(caption);
        }
        break;
      }
    }
  }

  MarkdownWriter writer_;
  std::vector<Frame> frames_;
  std::vector<List> lists_;
  std::vector<Table> tables_;
  int strong_depth_ = 0;
  int emphasis_depth_ = 0;
};

}  // namespace

std::string document_markdown(const HtmlDocument& document) {
  try {
    std::string markdown = Converter(document.source_size() / 2).convert(document.root_element());
    make_valid_utf8(markdown);
    return markdown;
  } catch (const std::exception&) {
    return {};
  }
}

std::string html_to_markdown(std::string_view html) {
  try {
    return document_markdown(HtmlDocument(html));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace sarvel::content
