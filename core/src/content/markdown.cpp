#include "content/markdown.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <vector>

#include "content/valid_utf8.h"
#include "text/utf8.h"

namespace sarvel::content {
namespace {

// Attributes such as colspan are capped here, as HTML caps them.
constexpr long kMaxColspan = 1000;

bool is_html_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_punct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}
// How CommonMark's emphasis rules see a character next to a delimiter.
enum class CharClass : std::uint8_t { kSpace, kPunct, kWord };

// Unicode punctuation and symbols by block, close enough for the scripts
// pages use: Latin-1 signs, general punctuation, currency, arrows and math,
// CJK and fullwidth punctuation.
bool is_unicode_punct(char32_t cp) {
  if (cp < 0x80) return is_ascii_punct(static_cast<unsigned char>(cp));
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
  if (utf8::is_white_space(cp)) return CharClass::kSpace;
  return is_unicode_punct(cp) ? CharClass::kPunct : CharClass::kWord;
}

// The class of the character that starts at `text[i]`.
CharClass class_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return CharClass::kSpace;
  return class_of(utf8::decode_next(text, i));
}

// The class of the character that ends at `text[end - 1]`; white space at
// the start of the text.
CharClass class_before(std::string_view text, std::size_t end) {
  if (end == 0) return CharClass::kSpace;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return class_at(text.substr(0, end), start);
}

// The length of the run of non-ASCII White_Space characters that starts
// `text`.
std::size_t skip_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = utf8::decode_next(text, next);
    if (cp < 0x80 || !utf8::is_white_space(cp)) break;
    i = next;
  }
  return i;
}

// The byte length of the non-ASCII White_Space character that ends at
// `text[end - 1]`; 0 when there is none.
std::size_t unicode_space_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  if (start == end || static_cast<unsigned char>(text[start]) < 0x80) return 0;
  std::size_t next = start;
  const char32_t cp = utf8::decode_next(text, next);
  return next == end && utf8::is_white_space(cp) ? end - start : 0;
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
  std::size_t i = at + 1;
  const std::size_t limit = std::min(text.size(), at + 34);
  if (i < limit && text[i] == '#') {
    ++i;
    if (i < limit && (text[i] == 'x' || text[i] == 'X')) ++i;
  }
  const std::size_t digits = i;
  while (i < limit && is_ascii_alnum(static_cast<unsigned char>(text[i]))) ++i;
  return i > digits && i < limit && text[i] == ';';
}

// Appends one word of text (no white space inside) with a backslash before
// each character that a Markdown reader would take for markup there.
// `space_follows`: the word is known to end before white space.
void append_escaped_word(std::string& out, std::string_view w, bool space_follows) {
  std::size_t copied = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const auto c = static_cast<unsigned char>(w[k]);
    if (!kMaybeEscaped[c]) continue;
    const unsigned char next =
        k + 1 < w.size() ? static_cast<unsigned char>(w[k + 1]) : (space_follows ? ' ' : 0);
    bool escape = true;
    if (c == '_') {
      // Inside a word "_" never delimits emphasis.
      const unsigned char prev = k > 0 ? static_cast<unsigned char>(w[k - 1]) : 0;
      escape = !(is_ascii_alnum(prev) && is_ascii_alnum(next));
    } else if (c == '<') {
      escape = next == 0 || next == '/' || next == '!' || next == '?' ||
               (is_ascii_alnum(next) && !(next >= '0' && next <= '9'));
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

// Appends `text` as the description of an image, which a reader shows as
// the plain text of its inline content: white-space runs collapsed to one
// space, and everything that would read as markup escaped as in words of
// text, so that the description reads back as `text` itself. A "!" before
// a "[" is escaped too, as before a link.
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
    for (std::size_t bang = word.find("!["); bang != std::string_view::npos; bang = word.find("![", bang + 1)) {
      append_escaped_word(out, word.substr(start, bang - start), false);
      out.push_back('\\');
      start = bang;
    }
    append_escaped_word(out, word.substr(start), j < text.size());
    i = j;
  }
}

// Appends `text` with white-space runs collapsed to one space and the
// characters in `specials` backslash-escaped (for titles).
void append_collapsed(std::string& out, std::string_view text, std::string_view specials) {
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

// Appends a link destination: controls and spaces percent-encoded,
// parentheses, "<" and backslashes escaped, so that any URL text stays one
// destination.
void append_destination(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' ||
               (c == '&' && starts_character_reference(url, i))) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Appends ` "title"` for a link or image title, when there is one.
void append_title(std::string& out, std::string_view title) {
  if (title.find_first_not_of(" \t\n\f\r") == std::string_view::npos) return;
  out.append(" \"");
  append_collapsed(out, title, "\"\\");
  out.push_back('"');
}

std::size_t longest_run(std::string_view text, char c) {
  std::size_t longest = 0, run = 0;
  for (const char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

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

// One cell of a pipe table: its Markdown, and how many columns it spans.
struct TableCell {
  std::string markdown;
  std::size_t columns = 1;
};

class MarkdownWriter {
 public:
  explicit MarkdownWriter(std::size_t expected_size) {
    sinks_.emplace_back();
    sinks_.front().out.reserve(expected_size);
  }

  std::string finish() {
    end_inline_block();
    return std::move(sinks_.front().out);
  }

  bool single_line() const { return sink().single_line > 0; }
  bool in_code() const { return code_depth_ > 0; }

  // ---- inline content

  void text(std::string_view text) {
    if (code_depth_ > 0 && preformatted_ > 0) {
      for (const char c : text) {
        if (c == '\n') {
          flush_code();
          hard_break();
        } else {
          code_.push_back(c);
        }
      }
      return;
    }
    if (code_depth_ > 0) {
      for (const char c : text) {
        if (is_html_space(static_cast<unsigned char>(c))) {
          if (code_.empty() || code_.back() != ' ') code_.push_back(' ');
        } else {
          code_.push_back(c);
        }
      }
      return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
      if (is_html_space(static_cast<unsigned char>(text[i]))) {
        sink().pending_space = true;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < text.size() && !is_html_space(static_cast<unsigned char>(text[j]))) ++j;
      word(text.substr(i, j - i), j < text.size());
      i = j;
    }
  }

  // Inline code: its text is collected and written as one code span.
  void begin_code() { ++code_depth_; }
  void end_code() {
    if (code_depth_ > 0 && --code_depth_ == 0) flush_code();
  }

  // Preformatted text that holds links, which a fenced code block would
  // lose: one paragraph whose lines end in hard breaks, the text in code
  // spans with its spaces kept, the links around their code.
  void begin_preformatted() {
    block_break(2);
    ++code_depth_;
    ++preformatted_;
  }
  void end_preformatted() {
    flush_code();
    --preformatted_;
    --code_depth_;
    block_break(2);
  }

  void hard_break() {
    flush_code();
    Sink& s = sink();
    if (!s.line_open) return;
    if (s.single_line > 0) {
      s.pending_space = true;
    } else if (s.pending_hard_break) {
      block_break(2);  // an empty line inside a paragraph: Markdown has only paragraph breaks
    } else {
      s.pending_hard_break = true;
      s.pending_space = false;
    }
  }

  void image(std::string_view src, std::string_view alt, std::string_view title) {
    flush_code();
    begin_inline(CharClass::kPunct);
    std::string& out = sink().out;
    out.append("![");
    append_image_description(out, alt);
    out.append("](");
    append_destination(out, src);
    append_title(out, title);
    out.push_back(')');
  }

  void begin_emphasis(std::string_view delimiter) {
    flush_code();
    Wrapper w;
    w.open = w.close = std::string(delimiter);
    wrappers_.push_back(std::move(w));
  }

  void end_emphasis() {
    flush_code();
    Wrapper w = std::move(wrappers_.back());
    wrappers_.pop_back();
    first_unwritten_ = std::min(first_unwritten_, wrappers_.size());
    if (!w.written || !w.emitted) return;
    std::string& out = sink().out;
    last_closer_ = {true, w.open_pos, out.size(), w.close};
    out.append(w.close);
  }

  void begin_link(std::string_view href, std::string_view title) {
    flush_code();
    std::string close("](");
    append_destination(close, href);
    append_title(close, title);
    close.push_back(')');
    Wrapper w;
    w.link = true;
    w.open = "[";
    w.close = std::move(close);
    w.outer_link = active_link_;
    if (active_link_ != SIZE_MAX) {
      close_wrappers_down_to(active_link_);
      wrappers_[active_link_].suspended = true;
    }
    active_link_ = wrappers_.size();
    wrappers_.push_back(std::move(w));
  }

  void end_link() {
    flush_code();
    Wrapper w = std::move(wrappers_.back());
    wrappers_.pop_back();
    first_unwritten_ = std::min(first_unwritten_, wrappers_.size());
    active_link_ = w.outer_link;
    if (active_link_ != SIZE_MAX) {
      wrappers_[active_link_].suspended = false;
      first_unwritten_ = std::min(first_unwritten_, active_link_);
    }
    if (!w.written || !w.emitted) return;
    last_closer_.valid = false;
    sink().out.append(w.close);
  }

  // ---- blocks

  // Ends the current block: `level` 1 starts a new line, 2 leaves a blank
  // line. Inside a single-line context the break becomes a space.
  void block_break(int level) {
    Sink& s = sink();
    if (s.single_line > 0) {
      flush_code();
      if (s.line_open) s.pending_space = true;
      return;
    }
    end_inline_block();
    s.pending_hard_break = false;
    s.pending_space = false;
    // A container that has written nothing yet owes its own break already.
    if (!s.containers.empty() && !s.containers.back().started) return;
    s.pending_breaks = std::max(s.pending_breaks, level);
  }

  void begin_heading(int level) {
    block_break(2);
    Sink& s = sink();
    s.block_prefix.assign(static_cast<std::size_t>(level), '#');
    s.block_prefix.push_back(' ');
    s.text_kind = LineKind::kHeading;
    ++s.single_line;
  }

  void end_heading() {
    Sink& s = sink();
    flush_code();
    --s.single_line;
    end_inline_block();
    s.block_prefix.clear();
    s.text_kind = LineKind::kText;
    block_break(2);
  }

  void begin_quote() {
    block_break(2);
    sink().containers.push_back({true, {}, false});
  }

  void end_quote() {
    end_inline_block();
    sink().containers.pop_back();
    block_break(2);
  }

  // `can_interrupt`: the list's first marker can end a paragraph (bullets,
  // or numbering from 1), so a nested list may follow its item's text
  // directly on the next line.
  void begin_list(bool can_interrupt) {
    const Sink& s = sink();
    const bool in_started_item =
        !s.containers.empty() && !s.containers.back().quote && s.containers.back().started;
    block_break(in_started_item && can_interrupt ? 1 : 2);
  }

  void end_list() { block_break(2); }

  void begin_list_item(std::string marker) {
    block_break(1);
    sink().containers.push_back({false, std::move(marker), false});
  }

  void end_list_item() {
    end_inline_block();
    Sink& s = sink();
    if (!s.containers.back().started) {
      // An empty item still counts. Right under a paragraph line its bare
      // marker could be read as a heading underline, hence the blank line.
      if (s.pending_breaks == 1 && s.last_line_is_text) s.pending_breaks = 2;
      write_line(LineKind::kRaw, {});
    }
    s.containers.pop_back();
    block_break(1);
  }

  void code_block(std::string_view code, std::string_view info) {
    block_break(2);
    const std::string fence(std::max<std::size_t>(3, longest_run(code, '`') + 1), '`');
    write_line(LineKind::kRaw, fence + std::string(info));
    std::size_t start = 0;
    while (start <= code.size()) {
      std::size_t end = code.find('\n', start);
      if (end == std::string_view::npos) end = code.size();
      write_line(LineKind::kRaw, code.substr(start, end - start));
      start = end + 1;
    }
    write_line(LineKind::kRaw, fence);
    block_break(2);
  }

  void rule() {
    if (single_line()) {
      block_break(1);
      return;
    }
    block_break(2);
    write_line(LineKind::kRaw, "* * *");
    block_break(2);
  }

  // A paragraph of ready Markdown (a table caption).
  void paragraph(std::string_view markdown) {
    block_break(2);
    write_line(LineKind::kText, markdown);
    block_break(2);
  }

  // ---- tables

  // Inline content goes to a fresh single-line sink until end_cell, which
  // returns it ready for a pipe table cell.
  void begin_cell() {
    flush_code();
    close_wrappers_down_to(0);
    Sink cell;
    cell.single_line = 1;
    cell.text_kind = LineKind::kRaw;
    sinks_.push_back(std::move(cell));
    last_closer_.valid = false;
  }

  std::string end_cell() {
    end_inline_block();
    std::string content = std::move(sinks_.back().out);
    sinks_.pop_back();
    last_closer_.valid = false;
    std::string cell;
    cell.reserve(content.size());
    for (const char c : content) {
      if (c == '|') cell.push_back('\\');
      cell.push_back(c == '\n' ? ' ' : c);
    }
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    return cell;
  }

  // Writes a pipe table: the first row is the header; every row is padded
  // with empty cells to the width of the widest, a cell's span counting as
  // that many columns.
  void table(const std::vector<std::vector<TableCell>>& rows) {
    std::size_t columns = 0;
    for (const auto& row : rows) {
      std::size_t width = 0;
      for (const TableCell& cell : row) width += cell.columns;
      columns = std::max(columns, width);
    }
    if (columns == 0) return;
    block_break(2);
    bool header = true;
    for (const auto& row : rows) {
      if (row.empty()) continue;
      std::string line = "|";
      std::size_t written = 0;
      for (const TableCell& cell : row) {
        line.push_back(' ');
        line.append(cell.markdown);
        line.append(" |");
        for (std::size_t i = 1; i < cell.columns; ++i) line.append("  |");
        written += cell.columns;
      }
      for (; written < columns; ++written) line.append("  |");
      write_line(LineKind::kRaw, line);
      if (header) {
        line = "|";
        for (std::size_t i = 0; i < columns; ++i) line.append(" --- |");
        write_line(LineKind::kRaw, line);
        header = false;
      }
    }
    block_break(2);
  }

 private:
  Sink& sink() { return sinks_.back(); }
  const Sink& sink() const { return sinks_.back(); }

  // Writes one word (no white space inside), escaping what would read as
  // Markdown. `space_follows`: the word is known to end before white space.
  void word(std::string_view w, bool space_follows) {
    // No-break and other non-ASCII spaces at a word's ends count as a space,
    // so that they stay outside emphasis (where they would undo it); alone
    // (a no-break space between words, or in an empty cell) likewise.
    bool space_after = false;
    if (static_cast<unsigned char>(w[0]) >= 0xC2 || static_cast<unsigned char>(w.back()) >= 0x80) {
      const std::size_t begin = skip_unicode_space(w);
      std::size_t end = w.size();
      while (end > begin) {
        const std::size_t length = unicode_space_before(w, end);
        if (length == 0) break;
        end -= length;
      }
      if (begin == end) {
        sink().pending_space = true;
        return;
      }
      if (begin > 0) sink().pending_space = true;
      space_after = end < w.size();
      if (space_after) space_follows = true;
      w = w.substr(begin, end - begin);
    }
    begin_inline(class_at(w, 0));
    append_escaped_word(sink().out, w, space_follows);
    if (space_after) sink().pending_space = true;
  }

  // Prepares the output for inline content whose first character is
  // `first`: opens the line (or continues it after a hard break or a space)
  // and writes the opening markup of the spans around it.
  void begin_inline(CharClass first) {
    Sink& s = sink();
    if (s.line_open && !s.pending_hard_break && first_unwritten_ == wrappers_.size() && !last_closer_.valid) {
      // The common case within a paragraph: at most a space to write.
      if (s.pending_space) s.out.push_back(' ');
      s.pending_space = false;
      return;
    }
    if (!s.line_open) {
      start_line(s.text_kind);
    } else if (s.pending_hard_break) {
      if (s.line_kind == LineKind::kText) check_line_start();
      last_closer_.valid = false;
      s.out.append("  \n");
      write_prefix();
      s.line_content_start = s.out.size();
      s.pending_hard_break = false;
      s.pending_space = false;
    } else if (s.pending_space) {
      last_closer_.valid = false;
      s.out.push_back(' ');
      s.pending_space = false;
    }
    s.pending_space = false;
    open_wrappers(first);
    repair_last_closer(first);
  }

  void open_wrappers(CharClass first) {
    std::string& out = sink().out;
    for (std::size_t i = first_unwritten_; i < wrappers_.size(); ++i) {
      Wrapper& w = wrappers_[i];
      if (w.written || w.suspended) continue;
      w.written = true;
      w.emitted = true;
      if (w.link) {
        repair_last_closer(CharClass::kPunct);
        if (!out.empty() && out.back() == '!') insert_backslash(out.size() - 1);  // not an image
        last_closer_.valid = false;
        w.open_pos = out.size();
        out.append(w.open);
        continue;
      }
      if (last_closer_.valid && last_closer_.closer_pos + last_closer_.delimiter.size() == out.size() &&
          last_closer_.delimiter == w.open) {
        out.resize(last_closer_.closer_pos);  // "**a**" + "**b**" becomes "**ab**"
        w.open_pos = last_closer_.opener_pos;
        last_closer_.valid = false;
        continue;
      }
      // The opener must be left-flanking: punctuation right after it needs
      // white space or punctuation before it.
      CharClass after = first;
      for (std::size_t k = i + 1; k < wrappers_.size(); ++k) {
        if (wrappers_[k].link && !wrappers_[k].written && !wrappers_[k].suspended) {
          after = CharClass::kPunct;  // "["
          break;
        }
      }
      if (after == CharClass::kPunct && out.size() > sink().line_content_start &&
          class_before(out, out.size()) == CharClass::kWord) {
        w.emitted = false;
        continue;
      }
      repair_last_closer(CharClass::kPunct);  // "*"
      w.open_pos = out.size();
      out.append(w.open);
    }
    first_unwritten_ = wrappers_.size();
  }

  // See LastCloser. `next` is the character about to follow the closer.
  void repair_last_closer(CharClass next) {
    if (!last_closer_.valid) return;
    last_closer_.valid = false;
    std::string& out = sink().out;
    const std::size_t length = last_closer_.delimiter.size();
    if (last_closer_.closer_pos + length != out.size() || last_closer_.closer_pos == 0) return;
    const bool unread = class_before(out, last_closer_.closer_pos) == CharClass::kPunct && next == CharClass::kWord;
    if (!unread) return;
    out.erase(last_closer_.closer_pos, length);
    if (last_closer_.opener_pos + length <= out.size()) out.erase(last_closer_.opener_pos, length);
  }

  // Writes the collected text of inline code as one code span.
  void flush_code() {
    if (code_.empty()) return;
    const std::string code = std::move(code_);
    code_.clear();
    std::size_t first = code.find_first_not_of(' ');
    if (first == std::string::npos && preformatted_ == 0) {
      sink().pending_space = true;
      return;
    }
    std::size_t last = code.find_last_not_of(' ');
    if (preformatted_ > 0) {  // spaces are part of the text
      first = 0;
      last = code.size() - 1;
    }
    const std::string_view body(code.data() + first, last - first + 1);
    if (first > 0) sink().pending_space = true;
    begin_inline(CharClass::kPunct);
    const std::string fence(longest_run(body, '`') + 1, '`');
    // A reader strips one space from each end when both ends have one.
    const bool spaces_around = body.front() == ' ' && body.back() == ' ' &&
                               body.find_first_not_of(' ') != std::string_view::npos;
    const bool pad = body.front() == '`' || body.back() == '`' || spaces_around;
    std::string& out = sink().out;
    out.append(fence);
    if (pad) out.push_back(' ');
    out.append(body);
    if (pad) out.push_back(' ');
    out.append(fence);
    if (last + 1 < code.size()) sink().pending_space = true;
  }

  // Closes the spans of the current block and ends its line.
  void end_inline_block() {
    flush_code();
    close_wrappers_down_to(0);
    finish_line();
  }

  void close_wrappers_down_to(std::size_t index) {
    std::string& out = sink().out;
    for (std::size_t i = wrappers_.size(); i-- > index;) {
      Wrapper& w = wrappers_[i];
      if (!w.written) continue;
      if (w.emitted) out.append(w.close);
      w.written = false;
      w.emitted = false;
    }
    first_unwritten_ = std::min(first_unwritten_, index);
    last_closer_.valid = false;
  }

  void write_line(LineKind kind, std::string_view content) {
    start_line(kind);
    sink().out.append(content);
    finish_line();
  }

  void start_line(LineKind kind) {
    Sink& s = sink();
    if (!s.out.empty()) {
      s.out.push_back('\n');
      if (s.pending_breaks >= 2) {
        write_blank_prefix();
        s.out.push_back('\n');
      }
    }
    s.pending_breaks = 0;
    s.line_start = s.out.size();
    write_prefix();
    if (kind == LineKind::kHeading) s.out.append(s.block_prefix);
    s.line_open = true;
    s.line_kind = kind;
    s.line_content_start = s.out.size();
    s.pending_space = false;
    s.pending_hard_break = false;
    last_closer_.valid = false;
  }

  void write_prefix() {
    Sink& s = sink();
    for (Container& c : s.containers) {
      if (c.quote) {
        s.out.append("> ");
      } else if (c.started) {
        s.out.append(c.marker.size(), ' ');
      } else {
        s.out.append(c.marker);
      }
      c.started = true;
    }
  }

  void write_blank_prefix() {
    Sink& s = sink();
    for (const Container& c : s.containers) {
      if (!c.started) break;
      if (c.quote) {
        s.out.append("> ");
      } else {
        s.out.append(c.marker.size(), ' ');
      }
    }
    while (!s.out.empty() && s.out.back() == ' ') s.out.pop_back();
  }

  void finish_line() {
    Sink& s = sink();
    if (!s.line_open) return;
    if (s.line_kind == LineKind::kText) check_line_start();
    if (s.line_kind == LineKind::kHeading) check_heading_end();
    while (s.out.size() > s.line_start && s.out.back() == ' ') s.out.pop_back();
    s.last_line_is_text = s.line_kind == LineKind::kText;
    s.line_open = false;
    last_closer_.valid = false;
  }

  // Escapes text at the start of the open line that would read as block
  // syntax: "# ", "> ", "- ", "+ ", "1. ", "1) ", "~~~", "===" or "---"
  // lines, and the like.
  void check_line_start() {
    Sink& s = sink();
    std::string& out = s.out;
    const std::size_t p = s.line_content_start;
    if (p >= out.size()) return;
    const auto at = [&](std::size_t i) { return i < out.size() ? out[i] : '\0'; };
    const auto ends_marker = [&](std::size_t i) {
      return i >= out.size() || out[i] == ' ' || out[i] == '\t';
    };
    const char c = out[p];
    std::size_t insert_at = std::string::npos;
    if (c == '#') {
      std::size_t i = p;
      while (at(i) == '#') ++i;
      if (i - p <= 6 && ends_marker(i)) insert_at = p;
    } else if (c == '>') {
      insert_at = p;
    } else if ((c == '-' || c == '+') && ends_marker(p + 1)) {
      insert_at = p;
    } else if (c >= '0' && c <= '9') {
      std::size_t i = p;
      while (i - p < 10 && at(i) >= '0' && at(i) <= '9') ++i;
      if (i - p <= 9 && (at(i) == '.' || at(i) == ')') && ends_marker(i + 1)) insert_at = i;
    } else if (c == '-' || c == '=' || c == '|' || c == ':') {
      // Setext underlines, rules and table delimiter rows.
      const std::string_view line(out.data() + p, out.size() - p);
      if (line.find_first_not_of("-=|: \t") == std::string_view::npos) insert_at = p;
    }
    if (insert_at != std::string::npos) insert_backslash(insert_at);
  }

  // Inserts a backslash into the current sink's output at `position`,
  // keeping the recorded positions of open markup right.
  void insert_backslash(std::size_t position) {
    sink().out.insert(position, 1, '\\');
    for (Wrapper& w : wrappers_) {
      if (w.written && w.open_pos >= position) ++w.open_pos;
    }
    last_closer_.valid = false;
  }

  // A heading's trailing run of "#" after a space would be read as a
  // closing sequence and dropped.
  void check_heading_end() {
    Sink& s = sink();
    std::string& out = s.out;
    std::size_t i = out.size();
    while (i > s.line_content_start && out[i - 1] == '#') --i;
    if (i == out.size()) return;
    if (i == s.line_content_start || out[i - 1] == ' ') insert_backslash(i);
  }

  std::vector<Sink> sinks_;
  std::vector<Wrapper> wrappers_;
  std::size_t first_unwritten_ = 0;
  std::size_t active_link_ = SIZE_MAX;
  LastCloser last_closer_;
  int code_depth_ = 0;
  int preformatted_ = 0;
  std::string code_;  // collected inline code text, white space collapsed
};

// ---- the tree walk

long parse_long(std::string_view text, long fallback) {
  const std::size_t begin = text.find_first_not_of(" \t\n\f\r");
  if (begin == std::string_view::npos) return fallback;
  text.remove_prefix(begin);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return fallback;
  return value;
}

std::string_view attribute_or_empty(myhtml_tree_node_t* node, std::string_view name) {
  std::string_view value;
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

// Elements whose content is never displayed.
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

bool is_heading(myhtml_tag_id_t tag) { return heading_level(tag) != 0; }

// A row of one cell that holds a heading: it titles the rows after it, as
// the member tables of generated API documentation do.
bool is_heading_row(myhtml_tree_node_t* row) {
  myhtml_tree_node_t* cell = nullptr;
  for (myhtml_tree_node_t* c = dom::first_child(row); c != nullptr; c = dom::next_sibling(c)) {
    const myhtml_tag_id_t tag = dom::tag(c);
    if (tag != MyHTML_TAG_TD && tag != MyHTML_TAG_TH) continue;
    if (cell != nullptr) return false;
    cell = c;
  }
  bool heading = false;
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

// The columns a table cell spans: its colspan, within the bounds HTML sets.
std::size_t column_span(myhtml_tree_node_t* cell) {
  return static_cast<std::size_t>(std::clamp(parse_long(attribute_or_empty(cell, "colspan"), 1), 1L, kMaxColspan));
}

// The cells of a table row and the columns they span together.
struct RowShape {
  std::size_t cells = 0;
  std::size_t columns = 0;
};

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

// A table rendered as pipe tables: nothing inside it that a one-line cell
// would lose (an inner table, a list, a heading outside a heading row,
// preformatted text, a quote), at least one row with two cells or more
// (a single column is layout, better read as paragraphs), and spans that
// leave the padded rows within a few columns per cell (so that the Markdown
// stays linear in the page). Other tables come out as paragraphs, cell by
// cell; heading rows split a pipe table in two around the heading. The
// scan stops at the first element that makes a layout table, so scanning
// every table of a page stays linear.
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
        if (!dom::is_element(node)) return dom::Step::kOver;
        const myhtml_tag_id_t tag = dom::tag(node);
        if (node != table && is_multiline_block(tag) && dom::is_html(node)) {
          layout = true;
          return dom::Step::kStop;
        }
        if (tag == MyHTML_TAG_TR) {
          if (is_heading_row(node)) {
            in_part = false;
            return dom::Step::kOver;
          }
          const RowShape shape = row_shape(node);
          if (shape.cells >= 2) has_columns = true;
          if (shape.cells > 0 && dom::is_html(node)) {
            cells += shape.cells;
            ++rows;
            widest = std::max(widest, shape.columns);
            if (!in_part) ++parts;
            in_part = true;
          }
        }
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  if (!has_columns || layout) return false;
  // With spans capped at kMaxColspan, no page that fits in memory overflows this.
  return (rows + parts) * widest <= kMaxColumnsPerCell * cells + kColumnAllowance;
}

// The text of a pre element as it is displayed: text nodes as they are, br
// as a line end; trailing line ends and white space dropped. `has_links`
// tells whether a link with an address lies inside.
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
    if (text.back() == '\n') {
      text.pop_back();
      continue;
    }
    const std::size_t line = text.find_last_of('\n') + 1;  // 0 without a line end
    if (text.find_first_not_of(" \t", line) != std::string::npos) break;
    text.resize(line);
  }
  return text;
}

// The code language of a pre element, from a "language-x" or "lang-x" class
// on it or on its first child element; "" when it names none.
std::string code_language(myhtml_tree_node_t* pre) {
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
      const std::size_t end = std::min(classes.find_first_of(" \t\n\f\r"), classes.size());
      std::string_view name = classes.substr(0, end);
      classes.remove_prefix(end);
      for (std::string_view prefix : {"language-", "lang-"}) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        std::string language;
        for (const char c : name.substr(prefix.size())) {
          if (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_' || c == '+' || c == '#' ||
              c == '.' || c == '-') {
            language.push_back(c);
          }
        }
        return language;
      }
    }
  }
  return {};
}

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
    Frame& frame = frames_.back();
    switch (tag) {
      case MyHTML_TAG_BR:
        writer_.hard_break();
        return dom::Step::kOver;
      case MyHTML_TAG_HR:
        writer_.rule();
        return dom::Step::kOver;
      case MyHTML_TAG_IMG:
      case MyHTML_TAG_IMAGE: {
        const std::string_view src = attribute_or_empty(node, "src");
        if (!src.empty() && !outside_cells()) {
          writer_.image(src, attribute_or_empty(node, "alt"), attribute_or_empty(node, "title"));
        }
        return dom::Step::kOver;
      }
      case MyHTML_TAG_H1: case MyHTML_TAG_H2: case MyHTML_TAG_H3:
      case MyHTML_TAG_H4: case MyHTML_TAG_H5: case MyHTML_TAG_H6:
        if (writer_.single_line()) {
          frame.kind = Kind::kBlock;
          writer_.block_break(2);
        } else {
          frame.kind = Kind::kHeading;
          writer_.begin_heading(heading_level(tag));
        }
        return dom::Step::kInto;
      case MyHTML_TAG_UL: case MyHTML_TAG_OL: case MyHTML_TAG_MENU: case MyHTML_TAG_DIR: {
        frame.kind = Kind::kList;
        const bool ordered = tag == MyHTML_TAG_OL;
        long start = 1;
        if (ordered) start = std::clamp(parse_long(attribute_or_empty(node, "start"), 1), 0L, 999999999L);
        lists_.push_back({ordered, start});
        writer_.begin_list(!ordered || start == 1);
        return dom::Step::kInto;
      }
      case MyHTML_TAG_LI: {
        if (writer_.single_line()) {
          frame.kind = Kind::kBlock;
          writer_.block_break(1);
          return dom::Step::kInto;
        }
        frame.kind = Kind::kListItem;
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
      case MyHTML_TAG_BLOCKQUOTE:
        if (writer_.single_line()) {
          frame.kind = Kind::kBlock;
          writer_.block_break(2);
        } else {
          frame.kind = Kind::kQuote;
          writer_.begin_quote();
        }
        return dom::Step::kInto;
      case MyHTML_TAG_PRE: case MyHTML_TAG_LISTING: case MyHTML_TAG_XMP: case MyHTML_TAG_PLAINTEXT:
        if (writer_.single_line() || writer_.in_code()) {
          frame.kind = Kind::kCode;
          writer_.begin_code();
          return dom::Step::kInto;
        }
        if (!outside_cells()) {
          bool has_links = false;
          const std::string code = preformatted_text(node, &has_links);
          if (has_links) {
            frame.kind = Kind::kPreformatted;
            writer_.begin_preformatted();
            return dom::Step::kInto;
          }
          if (code.find_first_not_of(" \t\n") != std::string::npos) {
            writer_.code_block(code, code_language(node));
          }
        }
        return dom::Step::kOver;
      case MyHTML_TAG_CODE: case MyHTML_TAG_KBD: case MyHTML_TAG_SAMP: case MyHTML_TAG_TT:
        frame.kind = Kind::kCode;
        writer_.begin_code();
        return dom::Step::kInto;
      case MyHTML_TAG_B: case MyHTML_TAG_STRONG:
        if (strong_depth_ == 0 && !writer_.in_code()) {
          frame.kind = Kind::kStrong;
          ++strong_depth_;
          writer_.begin_emphasis("**");
        }
        return dom::Step::kInto;
      case MyHTML_TAG_I: case MyHTML_TAG_EM:
        if (emphasis_depth_ == 0 && !writer_.in_code()) {
          frame.kind = Kind::kEmphasis;
          ++emphasis_depth_;
          writer_.begin_emphasis("*");
        }
        return dom::Step::kInto;
      case MyHTML_TAG_A: {
        std::string_view href;
        if (dom::attribute(node, "href", &href)) {
          frame.kind = Kind::kLink;
          writer_.begin_link(href, attribute_or_empty(node, "title"));
        }
        return dom::Step::kInto;
      }
      case MyHTML_TAG_TABLE:
        if (!writer_.single_line() && is_data_table(node)) {
          frame.kind = Kind::kDataTable;
          writer_.block_break(2);
          tables_.emplace_back();
          return dom::Step::kInto;
        }
        break;
      case MyHTML_TAG_TR:
        if (outside_cells() && is_heading_row(node)) {
          frame.kind = Kind::kHeadingRow;
          write_table_rows(tables_.back());
          ++tables_.back().heading_rows;
          writer_.block_break(2);
          return dom::Step::kInto;
        }
        if (outside_cells()) {
          frame.kind = Kind::kRow;
          tables_.back().rows.emplace_back();
          return dom::Step::kInto;
        }
        break;
      case MyHTML_TAG_TD: case MyHTML_TAG_TH:
        if (outside_cells()) {
          frame.kind = Kind::kCell;
          frame.colspan = column_span(node);
          if (tables_.back().rows.empty()) tables_.back().rows.emplace_back();
          ++tables_.back().open_cells;
          writer_.begin_cell();
          return dom::Step::kInto;
        }
        break;
      case MyHTML_TAG_CAPTION:
        if (outside_cells()) {
          frame.kind = Kind::kCaption;
          ++tables_.back().open_cells;
          writer_.begin_cell();
          return dom::Step::kInto;
        }
        break;
      default:
        break;
    }
    if (is_block(tag)) {
      frame.kind = Kind::kBlock;
      writer_.block_break(2);
    }
    return dom::Step::kInto;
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
