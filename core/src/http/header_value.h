// Which bytes a header value may hold. Pure; any thread.
#pragma once

#include <algorithm>
#include <string_view>

namespace sarvel::http {

// True when `value` holds no control character other than TAB and no DEL:
// a line feed or carriage return would end the header line early, so such
// values could split or forge header lines on the wire.
constexpr bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace sarvel::http
