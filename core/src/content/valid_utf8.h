// A guard for the views built from myhtml's tree: myhtml can hand back text
// with cut characters in rare cases (text merged across table foster
// parenting, for one), and every view must be valid UTF-8.
//
// Pure; any thread may call these.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace sarvel::content {

// True when `text` is well-formed UTF-8. ASCII runs are checked eight bytes
// at a time.
inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t block;
      std::memcpy(&block, text.data() + i, 8);
      if ((block & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t next = i;
    if (utf8::decode_next(text, next) == 0xFFFD &&
        text.substr(i, 3) != std::string_view("\xEF\xBF\xBD", 3)) {
      return false;
    }
    i = next;
  }
  return true;
}

// Makes `text` valid UTF-8, each maximal invalid subpart becoming U+FFFD.
inline void make_valid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = utf8::decode_lossy(text);
}

}  // namespace sarvel::content
