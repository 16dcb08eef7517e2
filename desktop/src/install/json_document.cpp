#include "install/json_document.h"

#include <optional>

namespace sarvel {
namespace {

using nlohmann::json;

// Builds the document through nlohmann's own DOM builder and refuses any
// array or object that would nest deeper than kMaxJsonDepth. Both the parser
// and the builder keep their stacks on the heap, so deep input costs memory
// only up to the limit.
class DepthLimitedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit DepthLimitedBuilder(json& result) : dom_(result, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool key(string_t& value) { return dom_.key(value); }

  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() { --depth_; return dom_.end_array(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string_view what = error.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (what.starts_with("[json.exception.")) {
      if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    message_ = std::string(what);
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::optional<std::string> message_;
};

// The message for input nested too deeply, naming where the first bracket
// beyond the limit stands. Everything before that bracket has been read as
// valid JSON, so counting brackets outside strings finds it.
std::string too_deep_message(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

}  // namespace

Result<json> parse_json_document(std::string_view text) {
  json result;
  DepthLimitedBuilder builder(result);
  const bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (parsed) return result;
  if (builder.too_deep()) return fail(Error(too_deep_message(text)));
  return fail(Error(builder.message().value_or("parse error")));
}

std::string write_pretty_json(const json& value) {
  // Every string in a document read by parse_json_document is valid UTF-8;
  // `replace` only keeps a stray invalid byte from throwing.
  return value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

}  // namespace sarvel
