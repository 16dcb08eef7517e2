// The Markdown writer of the HTML-to-Markdown converter: the line and block
// state of CommonMark output (paragraphs, headings, quotes, list items,
// code, rules and pipe tables), with inline text escaped so that it reads
// back literally, and emphasis and links whose markup is written only
// around content and repaired where a reader would not see it.
//
// The converter's walk drives it with begin/end calls in document order;
// finish() gives the Markdown. One writer serves one conversion, on one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/markdown_escape.h"

namespace sarvel::content {

// One cell of a pipe table: its Markdown, and how many columns it spans.
struct TableCell {
  std::string markdown;
  std::size_t columns = 1;
};

class MarkdownWriter {
 public:
  // `expected_size`: room to reserve for the Markdown.
  explicit MarkdownWriter(std::size_t expected_size);

  // Ends what is open and gives the Markdown written.
  std::string finish();

  // Whether everything written now stays on one line (in a table cell or a
  // heading), and whether inline code is being collected.
  bool single_line() const { return sink().single_line > 0; }
  bool in_code() const { return code_depth_ > 0; }

  // ---- inline content

  void text(std::string_view text);

  // Inline code: its text is collected and written as one code span.
  void begin_code() { ++code_depth_; }
  void end_code();

  // Preformatted text that holds links, which a fenced code block would
  // lose: one paragraph whose lines end in hard breaks, the text in code
  // spans with its spaces kept, the links around their code.
  void begin_preformatted();
  void end_preformatted();

  // A line break: two trailing spaces, a space in a single-line context.
  void hard_break();
  void image(std::string_view src, std::string_view alt, std::string_view title);
  void begin_emphasis(std::string_view delimiter);
  void end_emphasis();
  void begin_link(std::string_view href, std::string_view title);
  void end_link();

  // ---- blocks

  // Ends the current block: `level` 1 starts a new line, 2 leaves a blank
  // line. Inside a single-line context the break becomes a space.
  void block_break(int level);
  void begin_heading(int level);
  void end_heading();
  void begin_quote();
  void end_quote();

  // `can_interrupt`: the list's first marker can end a paragraph (bullets,
  // or numbering from 1), so a nested list may follow its item's text
  // directly on the next line.
  void begin_list(bool can_interrupt);
  void end_list() { block_break(2); }
  void begin_list_item(std::string marker);
  void end_list_item();
  void code_block(std::string_view code, std::string_view info);
  void rule();

  // A paragraph of ready Markdown (a table caption).
  void paragraph(std::string_view markdown);

  // ---- tables

  // Inline content goes to a fresh single-line sink until end_cell, which
  // returns it ready for a pipe table cell.
  void begin_cell();
  std::string end_cell();

  // Writes a pipe table: the first row is the header; every row is padded
  // with empty cells to the width of the widest, a cell's span counting as
  // that many columns.
  void table(const std::vector<std::vector<TableCell>>& rows);

 private:
  enum class LineKind : std::uint8_t {
    kText,     // paragraph text: its start is checked for block syntax
    kHeading,  // an ATX heading: its end is checked for a closing sequence
    kRaw,      // code, table rows, markers: written as they are
  };

  // A block that prefixes its lines: a block quote or a list item.
  struct Container {
    bool quote = false;
    std::string marker;    // list items: "- " or "12. "; continuation lines get as many spaces
    bool started = false;  // a line of it has been written
  };

  // Where blocks and inline content go: the page, or one table cell.
  struct Sink {
    std::string out;
    std::vector<Container> containers;
    int pending_breaks = 0;     // line ends owed before the next line: 1 new line, 2 blank line
    bool line_open = false;
    std::size_t line_start = 0;          // of the open line, prefixes included
    std::size_t line_content_start = 0;  // after the prefixes
    LineKind line_kind = LineKind::kText;
    LineKind text_kind = LineKind::kText;  // the kind of lines that inline content opens
    std::string block_prefix;              // written after the containers' prefixes, e.g. "## "
    bool pending_space = false;
    bool pending_hard_break = false;
    bool last_line_is_text = false;
    int single_line = 0;  // > 0: everything stays on one line (table cells, headings)
  };

  // An inline span whose markup surrounds content: emphasis or a link. Its
  // opening markup is written only with the first content inside it, so empty
  // spans vanish and white space moves outside. A block boundary inside it
  // closes it and it opens again with the next content, so a link around
  // paragraphs becomes one link per paragraph.
  struct Wrapper {
    bool link = false;
    std::string open;
    std::string close;
    bool written = false;    // opened in the current block
    bool emitted = false;    // its markup was actually written (emphasis may have to be left out)
    bool suspended = false;  // an outer link while an inner one is open: Markdown cannot nest links
    std::size_t outer_link = SIZE_MAX;
    std::size_t open_pos = 0;
  };

  // The emphasis closer written last, for the two repairs that depend on what
  // follows it: a following opener of the same kind merges with it
  // ("**a****b**" would not parse), and a word character right after a closer
  // that follows punctuation would leave the markup unread, so then both
  // delimiters are taken out again.
  struct LastCloser {
    bool valid = false;
    std::size_t opener_pos = 0;
    std::size_t closer_pos = 0;
    std::string delimiter;
  };

  Sink& sink() { return sinks_.back(); }
  const Sink& sink() const { return sinks_.back(); }

  // Writes one word (no white space inside), escaping what would read as
  // Markdown. `space_follows`: the word is known to end before white space.
  void word(std::string_view w, bool space_follows);

  // Prepares the output for inline content whose first character is
  // `first`: opens the line (or continues it after a hard break or a space)
  // and writes the opening markup of the spans around it.
  void begin_inline(CharClass first);
  void open_wrappers(CharClass first);

  // See LastCloser. `next` is the character about to follow the closer.
  void repair_last_closer(CharClass next);

  // Writes the collected text of inline code as one code span.
  void flush_code();

  // Closes the spans of the current block and ends its line.
  void end_inline_block();
  void close_wrappers_down_to(std::size_t index);
  void write_line(LineKind kind, std::string_view content);
  void start_line(LineKind kind);
  void write_prefix();
  void write_blank_prefix();
  void finish_line();

  // Escapes text at the start of the open line that would read as block
  // syntax: "# ", "> ", "- ", "+ ", "1. ", "1) ", "~~~", "===" or "---"
  // lines, and the like.
  void check_line_start();

  // Inserts a backslash into the current sink's output at `position`,
  // keeping the recorded positions of open markup right.
  void insert_backslash(std::size_t position);

  // A heading's trailing run of "#" after a space would be read as a
  // closing sequence and dropped.
  void check_heading_end();

  std::vector<Sink> sinks_;
  std::vector<Wrapper> wrappers_;
  std::size_t first_unwritten_ = 0;
  std::size_t active_link_ = SIZE_MAX;
  LastCloser last_closer_;
  int code_depth_ = 0;
  int preformatted_ = 0;
  std::string code_;  // collected inline code text, white space collapsed
};

}  // namespace sarvel::content
