// Compact JSON text written byte for byte by our own rules, for request
// bodies and for values quoted in messages.
//
// Strings: '"' and '\' get a backslash; U+0008, U+0009, U+000A, U+000C and
// U+000D become \b \t \n \f \r; every other byte below 0x20 becomes \u00XX
// (lower-case hex); everything else, U+007F, '/' and non-ASCII included, is
// copied unchanged. No white space anywhere.
//
// Pure functions; any thread. They never throw.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sarvel::json {

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// `value` as compact JSON: object members in the value's own (byte-sorted)
// key order, whole floating-point numbers keep ".0", a non-finite number is
// written null.
std::string compact_json(const nlohmann::json& value);

}  // namespace sarvel::json
