// Lenient readers for the tools' numeric and boolean arguments: they accept a
// JSON number or a numeric string (a boolean also accepts a number and a
// boolean word), and take null or a blank string for "not given".
//
// Pure functions; any thread. They never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "error.h"

namespace sarvel {

// Reads an optional unsigned 64-bit integer.
//   null, "" or a blank string     -> absent
//   0..18446744073709551615         -> that value, exactly
//   other numbers, numeric strings  -> truncated toward zero; 2^64 or more
//                                      (inf included) gives the maximum
// Fails with "expected a non-negative number, got -1.5" (a negative number),
// "expected a non-negative number, got \"-1\"" (a string that is negative or
// nan), "could not parse \"0x10\" as a number" (a string that is no decimal
// number) or "expected a number or numeric string, got [1,2]" (a boolean, an
// array or an object, written as compact JSON).
Result<std::optional<std::uint64_t>, std::string> deserialize_lenient_u64(
    const nlohmann::json& value);

// Reads an optional boolean.
//   null, "" or a blank string   -> absent
//   true / false                 -> that value
//   a number                     -> true unless it equals zero
//   a string (trimmed, ASCII letters lowered): true, 1, yes, y, on -> true;
//                                  false, 0, no, n, off -> false
// Fails with "could not parse \"maybe\" as a boolean" (another string) or
// "expected a boolean or boolean string, got []" (an array or an object).
Result<std::optional<bool>, std::string> deserialize_lenient_bool(const nlohmann::json& value);

}  // namespace sarvel
