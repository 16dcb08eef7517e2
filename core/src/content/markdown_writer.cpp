/*
 * Turns a document walk's begin/end calls into CommonMark text. It keeps a stack of sinks (the
 * page first, then one per open table cell), a stack of wrappers for emphasis and links, and the
 * text of inline code collected so far. Inline content goes from text() through word() or
 * flush_code() to begin_inline(), which opens the line with start_line() and then writes the
 * opening markup of pending wrappers. Block calls go through block_break(), which closes inline
 * state and records the line ends owed in pending_breaks. A line is escaped against block syntax
 * when it is ended or broken.
 */
#include "content/markdown_writer.h"

#include <algorithm>
#include <utility>

namespace sarvel::content {

MarkdownWriter::MarkdownWriter(std::size_t expected_size) {
  // The page sink stays at the front; cells push and pop above it, and finish() returns only the
  // front sink.
  sinks_.emplace_back();
  sinks_.front().out.reserve(expected_size);
}

std::string MarkdownWriter::finish() {
  // Ends the open line, so the last line also gets its start and heading-end escapes before the
  // text is moved out.
  end_inline_block();
  return std::move(sinks_.front().out);
}

void MarkdownWriter::text(std::string_view text) {
  // Preformatted code: each newline writes the code so far as one span and requests a hard break.
  // Spaces are kept as they are.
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
  // Inline code: each run of HTML white space becomes one space, also across calls, because the
  // check looks at the end of code_. For example "a \n b" becomes "a b".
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
  // White space only sets pending_space; it is written later, or dropped. space_follows is true
  // only when the word ends before white space within this same chunk.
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

void MarkdownWriter::end_code() {
  // An unmatched end is ignored. Nested code is written once, when the outermost span ends.
  if (code_depth_ > 0 && --code_depth_ == 0) flush_code();
}

void MarkdownWriter::begin_preformatted() {
  block_break(2);
  ++code_depth_;
  ++preformatted_;
}

// The code is flushed before the counters drop, because flush_code keeps spaces only while
// preformatted_ > 0.
void MarkdownWriter::end_preformatted() {
  flush_code();
  --preformatted_;
  --code_depth_;
  block_break(2);
}

void MarkdownWriter::hard_break() {
  flush_code();
  Sink& s = sink();
  // A break before any content on the line is dropped. A recorded break is written by begin_inline
  // only when more content follows, so trailing breaks vanish.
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

void MarkdownWriter::image(std::string_view src, std::string_view alt, std::string_view title) {
  flush_code();
  // An image starts with "!", which is punctuation for the emphasis rules.
  begin_inline(CharClass::kPunct);
  std::string& out = sink().out;
  out.append("![");
  append_image_description(out, alt);
  out.append("](");
  append_destination(out, src);
  append_title(out, title);
  out.push_back(')');
}

void MarkdownWriter::begin_emphasis(std::string_view delimiter) {
  flush_code();
  Wrapper w;
  w.open = w.close = std::string(delimiter);
  // Nothing is written yet; the delimiter goes out with the first content inside, and the same
  // delimiter closes.
  wrappers_.push_back(std::move(w));
}

void MarkdownWriter::end_emphasis() {
  flush_code();
  Wrapper w = std::move(wrappers_.back());
  wrappers_.pop_back();
  // Keeps first_unwritten_ within the smaller stack.
  first_unwritten_ = std::min(first_unwritten_, wrappers_.size());
  // An empty span, or one whose opener was left out, writes no closer. Otherwise the closer is
  // recorded, so that the next content can merge with it or remove it.
  if (!w.written || !w.emitted) return;
  std::string& out = sink().out;
  last_closer_ = {true, w.open_pos, out.size(), w.close};
  out.append(w.close);
}

void MarkdownWriter::begin_link(std::string_view href, std::string_view title) {
  flush_code();
  // The whole closing markup, "](destination "title")", is built now and written at end_link.
  std::string close("](");
  append_destination(close, href);
  append_title(close, title);
  close.push_back(')');
  Wrapper w;
  w.link = true;
  w.open = "[";
  w.close = std::move(close);
  w.outer_link = active_link_;
  // Markdown has no nested links. The outer link and the wrappers inside it are closed (the link's
  // index is included) and the link is suspended until this one ends.
  if (active_link_ != SIZE_MAX) {
    close_wrappers_down_to(active_link_);
    wrappers_[active_link_].suspended = true;
  }
  active_link_ = wrappers_.size();
  wrappers_.push_back(std::move(w));
}

void MarkdownWriter::end_link() {
  flush_code();
  Wrapper w = std::move(wrappers_.back());
  wrappers_.pop_back();
  first_unwritten_ = std::min(first_unwritten_, wrappers_.size());
  active_link_ = w.outer_link;
  // The outer link is resumed. Lowering first_unwritten_ to it makes the next content open it
  // again with a fresh "[".
  if (active_link_ != SIZE_MAX) {
    wrappers_[active_link_].suspended = false;
    first_unwritten_ = std::min(first_unwritten_, active_link_);
  }
  if (!w.written || !w.emitted) return;
  // After "]", no earlier emphasis closer can be repaired.
  last_closer_.valid = false;
  sink().out.append(w.close);
}

void MarkdownWriter::block_break(int level) {
  Sink& s = sink();
  // In a single-line context, a block break becomes a space, and only when something is already on
  // the line.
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
  // max merges requests: a 1 followed by a 2 leaves a blank line.
  s.pending_breaks = std::max(s.pending_breaks, level);
}

void MarkdownWriter::begin_heading(int level) {
  block_break(2);
  Sink& s = sink();
  // For example, level 2 gives "## ". text_kind makes start_line write it and finish_line check
  // the heading's end.
  s.block_prefix.assign(static_cast<std::size_t>(level), '#');
  s.block_prefix.push_back(' ');
  s.text_kind = LineKind::kHeading;
  // Breaks inside the heading now become spaces.
  ++s.single_line;
}

void MarkdownWriter::end_heading() {
  Sink& s = sink();
  // flush_code runs before single_line drops, since writing a code span may still open the heading
  // line.
  flush_code();
  --s.single_line;
  end_inline_block();
  s.block_prefix.clear();
  s.text_kind = LineKind::kText;
  block_break(2);
}

void MarkdownWriter::begin_quote() {
  block_break(2);
  // A quote container has no marker; its lines get "> ".
  sink().containers.push_back({true, {}, false});
}

void MarkdownWriter::end_quote() {
  end_inline_block();
  sink().containers.pop_back();
  block_break(2);
}

void MarkdownWriter::begin_list(bool can_interrupt) {
  const Sink& s = sink();
  const bool in_started_item =
      !s.containers.empty() && !s.containers.back().quote && s.containers.back().started;
  // A nested list directly under its item's text gets only a new line, as in "- item" then "  -
  // nested". Every other list gets a blank line before it.
  block_break(in_started_item && can_interrupt ? 1 : 2);
}

void MarkdownWriter::begin_list_item(std::string marker) {
  // The break is requested while the parent containers are still the current ones; the new item's
  // marker goes on its first line.
  block_break(1);
  sink().containers.push_back({false, std::move(marker), false});
}

void MarkdownWriter::end_list_item() {
  end_inline_block();
  Sink& s = sink();
  if (!s.containers.back().started) {
    // An empty item still counts. Right under a paragraph line its bare
    // marker could be read as a heading underline, hence the blank line.
    if (s.pending_breaks == 1 && s.last_line_is_text) s.pending_breaks = 2;
    // Writes the marker alone; finish_line trims its trailing space, so "- " becomes "-".
    write_line(LineKind::kRaw, {});
  }
  s.containers.pop_back();
  block_break(1);
}

void MarkdownWriter::code_block(std::string_view code, std::string_view info) {
  block_break(2);
  // The fence is at least 3 backticks and longer than any run in the code. For example, code that
  // holds "````" gets a 5-backtick fence.
  const std::string fence(std::max<std::size_t>(3, longest_run(code, '`') + 1), '`');
  write_line(LineKind::kRaw, fence + std::string(info));
  std::size_t start = 0;
  // With <= the last segment is always written: code ending in "\n" ends with an empty line, and
  // empty code gives one empty line.
  while (start <= code.size()) {
    std::size_t end = code.find('\n', start);
    if (end == std::string_view::npos) end = code.size();
    write_line(LineKind::kRaw, code.substr(start, end - start));
    start = end + 1;
  }
  write_line(LineKind::kRaw, fence);
  block_break(2);
}

void MarkdownWriter::rule() {
  // In a cell or heading, a rule has no Markdown form and becomes a space.
  if (single_line()) {
    block_break(1);
    return;
  }
  block_break(2);
  write_line(LineKind::kRaw, "* * *");
  block_break(2);
}

void MarkdownWriter::paragraph(std::string_view markdown) {
  block_break(2);
  // kText, so a caption that starts like block syntax is escaped.
  write_line(LineKind::kText, markdown);
  block_break(2);
}

void MarkdownWriter::begin_cell() {
  flush_code();
  // The page's spans are closed before the cell. With first_unwritten_ at 0, they open again with
  // the next content after the cell.
  close_wrappers_down_to(0);
  Sink cell;
  cell.single_line = 1;
  // Raw lines: cell text is not checked for block syntax.
  cell.text_kind = LineKind::kRaw;
  sinks_.push_back(std::move(cell));
  last_closer_.valid = false;
}

std::string MarkdownWriter::end_cell() {
  end_inline_block();
  std::string content = std::move(sinks_.back().out);
  sinks_.pop_back();
  // The recorded closer referred to the popped sink's text.
  last_closer_.valid = false;
  std::string cell;
  cell.reserve(content.size());
  for (const char c : content) {
    // "|" is escaped so it does not split the cell. Newlines become spaces, so that the cell stays
    // on its row.
    if (c == '|') cell.push_back('\\');
    cell.push_back(c == '\n' ? ' ' : c);
  }
  while (!cell.empty() && cell.back() == ' ') cell.pop_back();
  return cell;
}

void MarkdownWriter::table(const std::vector<std::vector<TableCell>>& rows) {
  // The width counts spans: a row with cells spanning 2 and 1 needs 3 columns.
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
    // Empty rows are skipped. The header is the first row that is not empty.
    if (row.empty()) continue;
    std::string line = "|";
    std::size_t written = 0;
    for (const TableCell& cell : row) {
      line.push_back(' ');
      line.append(cell.markdown);
      line.append(" |");
      // Each extra column of a span is filled with an empty cell.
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

void MarkdownWriter::word(std::string_view w, bool space_follows) {
  // No-break and other non-ASCII spaces at a word's ends count as a space,
  // so that they stay outside emphasis (where they would undo it); alone
  // (a no-break space between words, or in an empty cell) likewise.
  bool space_after = false;
  // A cheap filter: only a word that starts with a multibyte lead byte, or ends with a non-ASCII
  // byte, is scanned for Unicode spaces.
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
    // The word ends before a space that is now outside it, so it is escaped as ending before white
    // space.
    if (space_after) space_follows = true;
    w = w.substr(begin, end - begin);
  }
  begin_inline(class_at(w, 0));
  append_escaped_word(sink().out, w, space_follows);
  if (space_after) sink().pending_space = true;
}

void MarkdownWriter::begin_inline(CharClass first) {
  Sink& s = sink();
  // The fast path needs an open line, no hard break due, no wrappers waiting to open and no closer
  // to repair.
  if (s.line_open && !s.pending_hard_break && first_unwritten_ == wrappers_.size() && !last_closer_.valid) {
    // The common case within a paragraph: at most a space to write.
    if (s.pending_space) s.out.push_back(' ');
    s.pending_space = false;
    return;
  }
  if (!s.line_open) {
    start_line(s.text_kind);
  } else if (s.pending_hard_break) {
    // The line's text ends before "  \n", so it is checked for block syntax now. The prefix that
    // follows uses spaces for started list items.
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
  // Runs after the openers, so `first` decides the fate of a closer only when no opener came
  // between.
  repair_last_closer(first);
}

void MarkdownWriter::open_wrappers(CharClass first) {
  std::string& out = sink().out;
  // Wrappers below first_unwritten_ are already open. Suspended links stay closed.
  for (std::size_t i = first_unwritten_; i < wrappers_.size(); ++i) {
    Wrapper& w = wrappers_[i];
    if (w.written || w.suspended) continue;
    w.written = true;
    w.emitted = true;
    if (w.link) {
      repair_last_closer(CharClass::kPunct);
      // A "[" right after "!" would start an image, so the "!" gets a backslash.
      if (!out.empty() && out.back() == '!') insert_backslash(out.size() - 1);  // not an image
      last_closer_.valid = false;
      w.open_pos = out.size();
      out.append(w.open);
      continue;
    }
    // The closer is still the last thing written, so it is cut out and the span continues from its
    // old opener.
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
    // An opener after a word character and before punctuation is not left-flanking. The delimiter
    // is left out, and its closer is skipped too. For example, "foo" followed by emphasised
    // "(bar)" becomes "foo(bar)".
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

void MarkdownWriter::repair_last_closer(CharClass next) {
  if (!last_closer_.valid) return;
  last_closer_.valid = false;
  std::string& out = sink().out;
  const std::size_t length = last_closer_.delimiter.size();
  // The repair applies only while the closer still ends the output.
  if (last_closer_.closer_pos + length != out.size() || last_closer_.closer_pos == 0) return;
  // A closer after punctuation and before a word character is not right-flanking. For example, in
  // "**a.**b" both delimiters are removed, giving "a.b".
  const bool unread = class_before(out, last_closer_.closer_pos) == CharClass::kPunct && next == CharClass::kWord;
  if (!unread) return;
  // The closer is erased first; it lies after the opener, so opener_pos stays valid.
  out.erase(last_closer_.closer_pos, length);
  if (last_closer_.opener_pos + length <= out.size()) out.erase(last_closer_.opener_pos, length);
}

void MarkdownWriter::flush_code() {
  if (code_.empty()) return;
  const std::string code = std::move(code_);
  code_.clear();
  std::size_t first = code.find_first_not_of(' ');
  // Inline code that is only spaces becomes a plain space.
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
  // Spaces trimmed from the ends of the code go outside the span, as white space around it.
  if (first > 0) sink().pending_space = true;
  begin_inline(CharClass::kPunct);
  const std::string fence(longest_run(body, '`') + 1, '`');
  // A reader strips one space from each end when both ends have one.
  const bool spaces_around = body.front() == ' ' && body.back() == ' ' &&
                             body.find_first_not_of(' ') != std::string_view::npos;
  // For example, the body "`x" becomes "`` `x ``", so the backtick is not read as part of the
  // fence.
  const bool pad = body.front() == '`' || body.back() == '`' || spaces_around;
  std::string& out = sink().out;
  out.append(fence);
  if (pad) out.push_back(' ');
  out.append(body);
  if (pad) out.push_back(' ');
  out.append(fence);
  if (last + 1 < code.size()) sink().pending_space = true;
}

void MarkdownWriter::end_inline_block() {
  flush_code();
  close_wrappers_down_to(0);
  finish_line();
}

void MarkdownWriter::close_wrappers_down_to(std::size_t index) {
  std::string& out = sink().out;
  // Innermost first, so the closers nest. Each wrapper is marked unwritten so that it opens again
  // with the next content.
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

void MarkdownWriter::write_line(LineKind kind, std::string_view content) {
  start_line(kind);
  sink().out.append(content);
  finish_line();
}

void MarkdownWriter::start_line(LineKind kind) {
  Sink& s = sink();
  // Ends the previous line. A pending break of 2 adds a blank line that carries the started
  // containers' prefixes, so a quote goes on as ">".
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

void MarkdownWriter::write_prefix() {
  Sink& s = sink();
  for (Container& c : s.containers) {
    if (c.quote) {
      s.out.append("> ");
    } else if (c.started) {
      // An item's later lines are indented as wide as its marker, so "12. " gives four spaces.
      s.out.append(c.marker.size(), ' ');
    } else {
      s.out.append(c.marker);
    }
    c.started = true;
  }
}

void MarkdownWriter::write_blank_prefix() {
  Sink& s = sink();
  for (const Container& c : s.containers) {
    // A container that has not started has no lines to continue, and neither have the containers
    // inside it.
    if (!c.started) break;
    if (c.quote) {
      s.out.append("> ");
    } else {
      s.out.append(c.marker.size(), ' ');
    }
  }
  while (!s.out.empty() && s.out.back() == ' ') s.out.pop_back();
}

void MarkdownWriter::finish_line() {
  Sink& s = sink();
  if (!s.line_open) return;
  if (s.line_kind == LineKind::kText) check_line_start();
  if (s.line_kind == LineKind::kHeading) check_heading_end();
  while (s.out.size() > s.line_start && s.out.back() == ' ') s.out.pop_back();
  s.last_line_is_text = s.line_kind == LineKind::kText;
  s.line_open = false;
  last_closer_.valid = false;
}

void MarkdownWriter::check_line_start() {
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
  // A run of 1 to 6 "#" followed by a space or the end of the line would start a heading.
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
    // Up to 9 digits, then "." or ")", then a space or the end. The backslash goes before the
    // delimiter, so "1. " becomes "1\. ".
    if (i - p <= 9 && (at(i) == '.' || at(i) == ')') && ends_marker(i + 1)) insert_at = i;
  } else if (c == '-' || c == '=' || c == '|' || c == ':') {
    // Setext underlines, rules and table delimiter rows.
    const std::string_view line(out.data() + p, out.size() - p);
    if (line.find_first_not_of("-=|: \t") == std::string_view::npos) insert_at = p;
  }
  if (insert_at != std::string::npos) insert_backslash(insert_at);
}

void MarkdownWriter::insert_backslash(std::size_t position) {
  sink().out.insert(position, 1, '\\');
  for (Wrapper& w : wrappers_) {
    // Openers at or after the insertion move right by one byte.
    if (w.written && w.open_pos >= position) ++w.open_pos;
  }
  // The closer's recorded positions would now be stale.
  last_closer_.valid = false;
}

void MarkdownWriter::check_heading_end() {
  Sink& s = sink();
  std::string& out = s.out;
  std::size_t i = out.size();
  while (i > s.line_content_start && out[i - 1] == '#') --i;
  if (i == out.size()) return;
  // "Title ##" becomes "Title \##", and a heading of only "##" becomes "\##". A run joined to a
  // word, as in "C#", is left alone.
  if (i == s.line_content_start || out[i - 1] == ' ') insert_backslash(i);
}

}  // namespace sarvel::content
