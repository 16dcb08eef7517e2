/*
 * Builds the type-error messages of the argument readers. `describe_json_value` maps each nlohmann
 * JSON type to a short phrase, and includes the value for booleans, numbers and strings. Strings
 * are escaped through `quoted_text` and doubles are written through `float_text`.
 * `invalid_type_message` wraps that phrase with the expected type.
 */
#include "tools/json_description.h"

#include <nlohmann/json.hpp>

#include "text/ascii.h"
#include "text/utf8.h"
#include "tools/decimal_text.h"

namespace sarvel {
namespace {

// The text between double quotes, with '"', '\' and control characters
// (C0, DEL and C1) escaped; invalid UTF-8 shows as U+FFFD.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Invalid bytes decode to U+FFFD, which `utf8::append` writes back as a valid character.
    const char32_t cp = utf8::decode_next(text, pos);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += "\\u{";
          if (cp >= 0x10) out.push_back(ascii::kLowerHexDigits[cp >> 4]);
          out.push_back(ascii::kLowerHexDigits[cp & 0x0F]);
          out.push_back('}');
        } else {
          utf8::append(out, cp);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string float_text(double value) {
  std::string text = plain_decimal(value);
  // ".0" is added only when there is no point and at least one digit. So "5" becomes "5.0" and
  // "-0" becomes "-0.0", while "inf", "-inf" and "NaN" stay as they are.
  const bool whole = text.find('.') == std::string::npos &&
                     text.find_first_of("0123456789") != std::string::npos;
  if (whole) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // A discarded value is described the same way as null.
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get_ref<const nlohmann::json::number_integer_t&>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get_ref<const nlohmann::json::number_unsigned_t&>()) + "`";
    case Type::number_float:
      return "floating point `" + float_text(value.get_ref<const nlohmann::json::number_float_t&>()) + "`";
    case Type::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "null";
}

std::string invalid_type_message(const nlohmann::json& value, std::string_view expected) {
  std::string message = "invalid type: " + describe_json_value(value) + ", expected ";
  message += expected;
  return message;
}

}  // namespace sarvel
