// Decimal number text: the strict grammar that numeric argument strings must
// follow, and the plain (exponent-free) writing of a double used in messages.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sarvel {

// Parses `text` as a decimal floating-point number, or returns nothing when
// it is not one. Accepted: an optional sign, then digits with an optional
// point and fraction (at least one digit on one side of the point), then
// optionally e or E, an optional sign and one or more digits; or a sign and
// one of inf, infinity or nan in any letter case. Nothing else: no white
// space, no grouping marks, no hexadecimal. Values beyond the double range
// become an infinity or a zero of the right sign.
std::optional<double> parse_decimal(std::string_view text);

// `value` in plain decimal notation with the fewest significant digits that
// read back to the same double, padded with zeros instead of an exponent:
// 1.5 -> "1.5", -5.0 -> "-5", 1e21 -> "1000000000000000000000",
// 1e-7 -> "0.0000001", -0.0 -> "-0". Infinities give "inf" / "-inf", NaN "NaN".
std::string plain_decimal(double value);

}  // namespace sarvel
