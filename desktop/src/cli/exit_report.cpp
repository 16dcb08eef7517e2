/*
 * Builds the exit report from an error's message and its list of causes. append_indented writes
 * each text so that any further lines start under the first line's text. A single cause is
 * indented by four spaces; two or more are numbered.
 */
#include "cli/exit_report.h"

#include <cstdio>
#include <string_view>

namespace sarvel {
namespace {

// Appends `text` after `first_prefix`; each further line of it gets
// `continuation` in front.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view text,
                     std::string_view continuation) {
  // For the prefix "    " and the text "a\nb", the output is "    a\n    b\n". An empty text gives
  // just the prefix and a line feed.
  out += first_prefix;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out += text.substr(start);
      break;
    }
    out += text.substr(start, end + 1 - start);
    out += continuation;
    start = end + 1;
  }
  out += '\n';
}

}  // namespace

std::string exit_report_text(const Error& error) {
  std::string out;
  // The continuation is empty, so further message lines start at the left margin and "Error: " is
  // not repeated.
  append_indented(out, "Error: ", error.message(), "");
  const auto& causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    append_indented(out, "    ", causes.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    char number[32];
    // "%5zu: " turns 0 into "    0: ", seven columns wide, which matches the seven-space
    // continuation on the next line.
    std::snprintf(number, sizeof number, "%5zu: ", i);
    append_indented(out, number, causes[i], "       ");
  }
  return out;
}

}  // namespace sarvel
