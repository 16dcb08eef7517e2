// Inputs nested deeper than the program's own JSON readers accept are not
// interesting to the targets that parse with nlohmann directly (its parser
// recurses); this cheap scan filters them out.
#pragma once

#include <cstddef>
#include <string_view>

namespace sarvel::fuzzing {

inline bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace sarvel::fuzzing
