// Reading and writing whole JSON documents such as Claude's settings.json.
//
// Pure functions; may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace sarvel {

// Deepest nesting of arrays and objects that `parse_json_document` accepts.
inline constexpr std::size_t kMaxJsonDepth = 128;

// `json::parse` (json/parse.h) with the limit above: exactly one strict JSON
// value, at most `kMaxJsonDepth` levels deep. Fails with the reader's
// message, e.g. "parse error at line 1, column 2: syntax error while parsing
// object key - ...".
Result<nlohmann::json> parse_json_document(std::string_view text);

// `value` in the pretty form settings.json is written in: two-space
// indentation, "key": value, the members of every object in ascending byte
// order of their keys, "{}" and "[]" for empty containers, no line feed
// after the last bracket. Strings are escaped as JSON requires and no
// further: \" \\ \b \f \n \r \t, other characters below U+0020 as \u00xx
// (lower-case hex), everything else unchanged.
std::string write_pretty_json(const nlohmann::json& value);

}  // namespace sarvel
