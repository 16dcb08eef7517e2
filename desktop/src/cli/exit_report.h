// The exit report: how a failed command's error is shown on standard error
// just before the process ends with status 1.
//
//   Error: writing /home/u/.sarvel/config.toml
//
//   Caused by:
//       Permission denied (os error 13)
//
// With two or more causes each is numbered from 0, the number right-aligned
// in five columns ("    0: ..."). Pure; may be called from any thread.
#pragma once

#include <string>

#include "error.h"

namespace sarvel {

// The whole report, ending with one line feed. A message spanning several
// lines continues on lines indented like its first line's text.
std::string exit_report_text(const Error& error);

}  // namespace sarvel
