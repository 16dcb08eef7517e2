// Strict JSON parsing with a bound on nesting, for text from outside the
// program (settings files, protocol lines) where deep input must cost
// neither stack nor unbounded memory.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace sarvel::json {

// Parses `text` as exactly one strict JSON value: no comments, no trailing
// commas, nothing but white space after the value, valid UTF-8 in strings,
// at most `max_depth` levels of nested arrays and objects. Reading stops at
// the first bracket beyond the limit, so no input can exhaust the stack. A
// later duplicate key replaces an earlier one.
//
// Errors read "parse error at line L, column C: nesting deeper than
// `max_depth` levels", naming that bracket, or carry nlohmann's own message
// without its "[json.exception...] " tag, e.g. "parse error at line 1,
// column 2: syntax error while parsing object key - ...".
Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth);

}  // namespace sarvel::json
