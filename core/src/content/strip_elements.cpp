// strip_unwanted_elements (declared in extractor.h).
//
// The passes are defined on texts: each cuts pieces out of the previous
// pass's output. Every output is therefore the page's text with some ranges
// removed, so here a text is the list of the page's ranges it keeps, and a
// position in it is an offset into the page. One scan indexes where tags
// start ("<" followed by a letter, "</" followed by a letter); each pass
// then looks only at the tag starts that begin its name, instead of scanning
// and copying the whole text, and the result is copied once at the end.
//
// Where a cut joins two kept ranges, the characters after a "<" are no
// longer those of the page; the "<" at the last two places of a kept range
// are therefore looked at by every pass as well.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "content/extractor.h"
#include "text/ascii.h"

namespace sarvel::content {
namespace {

bool is_tag_boundary(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

struct Range {
  std::size_t begin;
  std::size_t end;
};

// A text made of ranges of the page, in order. Positions are page offsets of
// kept characters; `end()` (the page size) stands for the end of the text.
class KeptText {
 public:
  KeptText(std::string_view page, std::vector<Range> ranges) : page_(page), ranges_(std::move(ranges)) {}

  std::string_view page() const { return page_; }
  std::size_t end() const { return page_.size(); }
  const std::vector<Range>& ranges() const { return ranges_; }
  char at(std::size_t position) const { return page_[position]; }

  // The first range that ends after `position`, or ranges().size().
  std::size_t first_range_after(std::size_t position) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), position,
                               [](std::size_t p, const Range& r) { return p < r.end; });
    return static_cast<std::size_t>(it - ranges_.begin());
  }

  // The range that holds `position`, or ranges().size() when it is not kept.
  std::size_t range_of(std::size_t position) const {
    const std::size_t r = first_range_after(position);
    return r < ranges_.size() && ranges_[r].begin <= position ? r : ranges_.size();
  }

  // The kept position after `position` (which is in range `r`), or end().
  std::size_t next(std::size_t position, std::size_t& r) const {
    if (position + 1 < ranges_[r].end) return position + 1;
    if (++r < ranges_.size()) return ranges_[r].begin;
    return end();
  }

  // Whether `pattern` (ASCII case ignored) starts at the kept `position`; if
  // so, `after` is the position that follows the match.
  bool matches(std::size_t position, std::string_view pattern, std::size_t* after) const {
    std::size_t r = range_of(position);
    if (r == ranges_.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (position == end() || ascii::to_lower(page_[position]) != pattern[i]) return false;
      position = next(position, r);
    }
    *after = position;
    return true;
  }

  // The first kept ">" at or after the kept `position`, or end().
  std::size_t find_tag_end(std::size_t position) const {
    for (std::size_t r = range_of(position); r < ranges_.size(); ++r) {
      const std::size_t from = std::max(position, ranges_[r].begin);
      const void* hit = std::memchr(page_.data() + from, '>', ranges_[r].end - from);
      if (hit != nullptr) return static_cast<std::size_t>(static_cast<const char*>(hit) - page_.data());
    }
    return end();
  }

 private:
  std::string_view page_;
  std::vector<Range> ranges_;
};

// The page's "<" positions by what follows them: `opening[c]` where the next
// character is the letter c (lower-cased), `closing[c]` where "/" and then c
// follow. Only the first letters of the stripped names are kept.
struct TagIndex {
  std::array<std::vector<std::size_t>, 26> opening;
  std::array<std::vector<std::size_t>, 26> closing;

  explicit TagIndex(std::string_view page) {
    std::array<bool, 26> wanted{};
    for (std::string_view name : kStrippedTags) wanted[static_cast<std::size_t>(name[0] - 'a')] = true;
    const char* data = page.data();
    std::size_t i = 0;
    while (i + 1 < page.size()) {
      const void* hit = std::memchr(data + i, '<', page.size() - i - 1);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      char c = ascii::to_lower(data[i + 1]);
      auto* bucket = &opening;
      if (c == '/' && i + 2 < page.size()) {
        c = ascii::to_lower(data[i + 2]);
        bucket = &closing;
      }
      if (c >= 'a' && c <= 'z' && wanted[static_cast<std::size_t>(c - 'a')]) {
        (*bucket)[static_cast<std::size_t>(c - 'a')].push_back(i);
      }
      ++i;
    }
  }
};

// The candidate starts of a pattern in a text, in order: the indexed "<"
// positions, merged with the "<" at the last two places of each kept range
// (whose following characters may come from the next range).
class Candidates {
 public:
  Candidates(const std::vector<std::size_t>& indexed, const KeptText& text) : indexed_(indexed) {
    const auto& ranges = text.ranges();
    for (std::size_t r = 0; r + 1 < ranges.size(); ++r) {
      for (std::size_t p = ranges[r].end - std::min<std::size_t>(2, ranges[r].end - ranges[r].begin);
           p < ranges[r].end; ++p) {
        if (text.at(p) == '<') joints_.push_back(p);
      }
    }
  }

  // The first candidate at or after `position`, or SIZE_MAX; candidates are
  // asked for in increasing order of `position`.
  std::size_t from(std::size_t position) {
    while (i_ < indexed_.size() && indexed_[i_] < position) ++i_;
    while (j_ < joints_.size() && joints_[j_] < position) ++j_;
    const std::size_t a = i_ < indexed_.size() ? indexed_[i_] : SIZE_MAX;
    const std::size_t b = j_ < joints_.size() ? joints_[j_] : SIZE_MAX;
    return std::min(a, b);
  }

 private:
  const std::vector<std::size_t>& indexed_;
  std::vector<std::size_t> joints_;
  std::size_t i_ = 0;
  std::size_t j_ = 0;
};

// The leftmost match of `pattern` at or after a position, remembered: a pass
// asks from ever later positions, so each candidate is tried at most once.
class PatternSearch {
 public:
  PatternSearch(const KeptText& text, const std::vector<std::size_t>& indexed, std::string_view pattern)
      : text_(text), candidates_(indexed, text), pattern_(pattern) {}

  // The start of the match (SIZE_MAX for none), with the position after it.
  std::size_t from(std::size_t position, std::size_t* after) {
    if (found_ != SIZE_MAX && found_ >= position) {
      *after = found_after_;
      return found_;
    }
    if (exhausted_) return SIZE_MAX;
    for (std::size_t p = candidates_.from(position); p != SIZE_MAX; p = candidates_.from(p + 1)) {
      if (text_.matches(p, pattern_, &found_after_)) {
        found_ = p;
        *after = found_after_;
        return p;
      }
    }
    exhausted_ = true;
    return SIZE_MAX;
  }

 private:
  const KeptText& text_;
  Candidates candidates_;
  std::string_view pattern_;
  std::size_t found_ = SIZE_MAX;
  std::size_t found_after_ = 0;
  bool exhausted_ = false;
};

// Appends to `out` the kept parts of [from, to) of `text`.
void keep(const KeptText& text, std::size_t from, std::size_t to, std::vector<Range>& out) {
  if (from >= to) return;
  for (std::size_t r = text.first_range_after(from); r < text.ranges().size(); ++r) {
    const Range& range = text.ranges()[r];
    if (range.begin >= to) break;
    const std::size_t b = std::max(from, range.begin);
    const std::size_t e = std::min(to, range.end);
    if (b >= e) continue;
    if (!out.empty() && out.back().end == b) {
      out.back().end = e;
    } else {
      out.push_back({b, e});
    }
  }
}

// One pass for the element `name`: the text without its elements.
KeptText strip_pass(const KeptText& text, const TagIndex& index, std::string_view name) {
  const std::size_t letter = static_cast<std::size_t>(name[0] - 'a');
  std::string opening("<");
  opening.append(name);
  std::string closing("</");
  closing.append(name).push_back('>');
  PatternSearch next_opening(text, index.opening[letter], opening);
  PatternSearch next_closing(text, index.closing[letter], closing);
  // The remembered ">" search: the first ">" at or after `tag_end_from`.
  std::size_t tag_end_from = 0, tag_end = SIZE_MAX;

  std::vector<Range> kept;
  std::size_t rest = text.ranges().empty() ? text.end() : text.ranges().front().begin;
  std::size_t search = rest;
  while (true) {
    std::size_t e = 0;
    const std::size_t m = next_opening.from(search, &e);
    if (m == SIZE_MAX) break;
    if (e != text.end() && !is_tag_boundary(text.at(e))) {
      search = e;  // "<navbar", "<scripts": not this element
      continue;
    }
    keep(text, rest, m, kept);
    std::size_t c = 0;
    if (next_closing.from(m, &c) != SIZE_MAX) {
      rest = c;
    } else {
      const bool remembered = tag_end != SIZE_MAX && tag_end_from <= m && tag_end >= m;
      if (!remembered) {
        tag_end_from = m;
        tag_end = text.find_tag_end(m);
      }
      if (tag_end == text.end()) return KeptText(text.page(), std::move(kept));  // the rest goes
      std::size_t r = text.range_of(tag_end);
      rest = text.next(tag_end, r);  // the opening tag alone goes
    }
    search = rest;
    if (rest == text.end()) break;
  }
  keep(text, rest, text.end(), kept);
  return KeptText(text.page(), std::move(kept));
}

}  // namespace

std::string strip_unwanted_elements(std::string_view html) {
  if (html.empty()) return {};
  const TagIndex index(html);
  KeptText text(html, {{0, html.size()}});
  for (std::string_view name : kStrippedTags) text = strip_pass(text, index, name);
  std::size_t size = 0;
  for (const Range& r : text.ranges()) size += r.end - r.begin;
  std::string out;
  out.reserve(size);
  for (const Range& r : text.ranges()) out.append(html.substr(r.begin, r.end - r.begin));
  return out;
}

}  // namespace sarvel::content
