// Short descriptions of JSON values for the argument readers' type errors,
// e.g. "invalid type: integer `5`, expected a string".
//
// Pure functions; any thread. They never throw.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sarvel {

// "null", "boolean `true`", "integer `-3`", "floating point `2.0`" (shortest
// round-trip digits, plain decimal, whole numbers keep ".0"), "string \"a\\\"b\""
// (the text quoted, with backslash escapes for '"', '\' and control
// characters), "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: DESCRIPTION, expected EXPECTED".
std::string invalid_type_message(const nlohmann::json& value, std::string_view expected);

}  // namespace sarvel
