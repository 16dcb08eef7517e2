// The `skill` and `hook` commands: print one embedded Markdown document to
// standard output exactly as stored. Synchronous, main thread.
#pragma once

#include <string_view>

#include "error.h"

namespace sarvel {

// Prints the skill named exactly `name` (byte for byte, case-sensitive).
// An unknown name prints nothing and fails with
// "unknown skill '{name}' (available: {names joined with ", "})".
Result<void> print_skill(std::string_view name);

// The same over the hooks ("unknown hook '{}' (available: {})"); prints the
// hook's Markdown, never its matcher.
Result<void> print_hook(std::string_view name);

}  // namespace sarvel
