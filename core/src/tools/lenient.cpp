/*
 * Reads optional unsigned and boolean tool arguments that may arrive as JSON numbers, numeric or
 * word strings, or null. Null, discarded values and blank strings all mean the argument is absent
 * (an empty optional). Numbers of any JSON kind are truncated toward zero and saturate at the
 * largest 64-bit value. Strings are trimmed of Unicode white space, then read as exact digits or
 * through `parse_decimal`. Every failure is a message string that quotes the rejected input.
 */
#include "tools/lenient.h"

#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_text.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "tools/decimal_text.h"

namespace sarvel {
namespace {

using U64Result = Result<std::optional<std::uint64_t>, std::string>;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// 2^64, the first double that no longer fits.
constexpr double kTwoTo64 = 18446744073709551616.0;

// A double that is known to be zero or above (NaN excluded), truncated toward
// zero and saturated.
std::uint64_t truncate_saturating(double x) {
  // Casting a double at or above 2^64 would be undefined behaviour, so such values map to the
  // maximum (1e30 gives 2^64 - 1).
  if (x >= kTwoTo64) return kMaxU64;
  // The cast truncates toward zero: 3.9 gives 3.
  return static_cast<std::uint64_t>(x);
}

U64Result from_double(double x) {
  // -0.0 is not below zero, so it passes and yields 0.
  if (std::isnan(x) || x < 0) {
    return fail("expected a non-negative number, got " + plain_decimal(x));
  }
  return std::optional<std::uint64_t>(truncate_saturating(x));
}

// Only ASCII digits, at least one: the value, or nothing when it exceeds 64
// bits.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!ascii::is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Multiplying by ten and adding the digit overflows exactly when `value > (max - digit) / 10`.
    // For "18446744073709551616" (2^64), the check fails at the last digit.
    if (value > (kMaxU64 - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

U64Result u64_from_string(const std::string& s) {
  const std::string_view t = utf8::trim(s);
  // A blank or white-only string means the argument is absent, not that it is invalid.
  if (t.empty()) return std::optional<std::uint64_t>();
  const std::string not_a_number = "could not parse \"" + s + "\" as a number";
  if (t == "+" || t == "-") return fail(not_a_number);
  // Only a leading '+' is stripped here. "-5" goes to `parse_decimal` and is rejected as negative;
  // "-0" parses as -0.0 and yields 0.
  const std::string_view unsigned_part = t.front() == '+' ? t.substr(1) : t;
  // Digit strings are converted exactly. Anything else goes through `parse_decimal`: "2.7" gives
  // 2, "1e3" gives 1000, and "inf" saturates to the maximum.
  if (is_all_digits(unsigned_part)) {
    // Exact for every value that fits; a longer run of digits is read as a
    // float below and saturates.
    if (const auto exact = parse_digits(unsigned_part)) return std::optional<std::uint64_t>(*exact);
  }
  const std::optional<double> x = parse_decimal(t);
  if (!x) return fail(not_a_number);
  // NaN and negative values are rejected, and the message quotes the original untrimmed string.
  if (std::isnan(*x) || *x < 0) {
    return fail("expected a non-negative number, got \"" + s + "\"");
  }
  return std::optional<std::uint64_t>(truncate_saturating(*x));
}

}  // namespace

Result<std::optional<std::uint64_t>, std::string> deserialize_lenient_u64(
    const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return std::optional<std::uint64_t>();
    case Type::number_unsigned:
      return std::optional<std::uint64_t>(value.get_ref<const nlohmann::json::number_unsigned_t&>());
    case Type::number_integer: {
      const auto integer = value.get_ref<const nlohmann::json::number_integer_t&>();
      if (integer >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(integer));
      // A negative integer goes through `from_double` to get its error text: -3 gives "expected a
      // non-negative number, got -3".
      return from_double(static_cast<double>(integer));
    }
    case Type::number_float:
      return from_double(value.get_ref<const nlohmann::json::number_float_t&>());
    case Type::string:
      return u64_from_string(value.get_ref<const std::string&>());
    case Type::boolean:
    case Type::array:
    case Type::object:
    case Type::binary:
      break;
  }
  // Booleans, arrays, objects and binary values are rejected, and the message shows the value as
  // compact JSON.
  return fail("expected a number or numeric string, got " + json::compact_json(value));
}

Result<std::optional<bool>, std::string> deserialize_lenient_bool(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return std::optional<bool>();
    case Type::boolean:
      return std::optional<bool>(value.get_ref<const bool&>());
    case Type::number_unsigned:
      // For numbers, any nonzero value means true; 0, 0.0 and -0.0 mean false.
      return std::optional<bool>(value.get_ref<const nlohmann::json::number_unsigned_t&>() != 0);
    case Type::number_integer:
      return std::optional<bool>(value.get_ref<const nlohmann::json::number_integer_t&>() != 0);
    case Type::number_float:
      return std::optional<bool>(value.get_ref<const nlohmann::json::number_float_t&>() != 0.0);
    case Type::string: {
      const std::string& s = value.get_ref<const std::string&>();
      const std::string_view t = utf8::trim(s);
      if (t.empty()) return std::optional<bool>();
      // Matching is ASCII case-insensitive after trimming, so " Yes " and "TRUE" are accepted.
      const std::string word = ascii::to_lower(t);
      if (word == "true" || word == "1" || word == "yes" || word == "y" || word == "on") {
        return std::optional<bool>(true);
      }
      if (word == "false" || word == "0" || word == "no" || word == "n" || word == "off") {
        return std::optional<bool>(false);
      }
      // Any other word is an error, quoting the original untrimmed string.
      return fail("could not parse \"" + s + "\" as a boolean");
    }
    case Type::array:
    case Type::object:
    case Type::binary:
      break;
  }
  return fail("expected a boolean or boolean string, got " + json::compact_json(value));
}

}  // namespace sarvel
