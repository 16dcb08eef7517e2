/*
 * Writes nlohmann JSON values as compact text by walking each value recursively. compact_json
 * starts append_value, which switches on the value's type, formats numbers itself, recurses into
 * arrays and objects, and passes every string and object key to append_json_string. All output is
 * appended to a single string that the caller owns or that compact_json returns. The recursion is
 * as deep as the value's nesting.
 */
#include "json/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "text/ascii.h"

namespace sarvel::json {
namespace {

void append_number(std::string& out, double value) {
  // NaN and infinities have no JSON form.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // Without a format argument to_chars writes the shortest text that reads back as the same
  // double, which fits easily in 64 bytes.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  out += text;
  // Whole values keep a visible fraction: 2.0 gives "2" and becomes "2.0", while "1e+20" already
  // holds an 'e' and is left as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // A discarded value, nlohmann's marker for a dropped one, is written as null too.
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.get_ref<const bool&>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.get_ref<const nlohmann::json::number_integer_t&>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.get_ref<const nlohmann::json::number_unsigned_t&>());
      return;
    case Type::number_float:
      append_number(out, value.get_ref<const nlohmann::json::number_float_t&>());
      return;
    case Type::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      out.push_back('{');
      bool first = true;
      // Members come out in the iteration order of object_t.
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_value(out, member);
      }
      out.push_back('}');
      return;
    }
    case Type::binary: {
      // Only built in code, never parsed: written as an array of bytes.
      out.push_back('[');
      bool first = true;
      for (const auto byte : value.get_ref<const nlohmann::json::binary_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(static_cast<unsigned>(byte));
      }
      out.push_back(']');
      return;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(ascii::kLowerHexDigits[byte >> 4]);
          out.push_back(ascii::kLowerHexDigits[byte & 0x0F]);
        } else {
          // Bytes from 0x20 up, non-ASCII ones included, are copied without any UTF-8 check.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string compact_json(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace sarvel::json
