#include "json/parse.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::json {
namespace {

using nlohmann::json;

// Builds the document from nlohmann's SAX events and refuses any array or
// object that would nest deeper than the limit. The parser keeps its state
// on the heap and so does this builder, so deep input costs memory only up
// to the limit.
class DepthLimitedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  DepthLimitedBuilder(json& result, std::size_t max_depth) : result_(result), max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t&) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& value) { return put(json::binary(std::move(value))); }

  // Later duplicates land in the same member and replace it.
  bool key(string_t& name) {
    member_ = &(*open_.back())[name];
    return true;
  }

  bool start_object(std::size_t) { return enter(json::value_t::object); }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(json::value_t::array); }
  bool end_array() { return leave(); }

  bool parse_error(std::size_t, const std::string&, const json::exception& error) {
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
  // Places `value` where the next value of the innermost open container goes
  // (or as the document) and returns it. Only the innermost container ever
  // grows, so the pointers to the outer ones stay valid.
  json* place(json value) {
    if (open_.empty()) {
      result_ = std::move(value);
      return &result_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool enter(json::value_t type) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(json(type)));
    return true;
  }

  bool leave() {
    open_.pop_back();
    return true;
  }

  json& result_;
  const std::size_t max_depth_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  bool too_deep_ = false;
  std::optional<std::string> message_;
};

// The message for input nested too deeply, naming where the first bracket
// beyond the limit stands. Everything before that bracket has been read as
// valid JSON, so counting brackets outside strings finds it.
std::string too_deep_message(std::string_view text, std::size_t max_depth) {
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
      if (++depth > max_depth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": nesting deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
  json result;
  DepthLimitedBuilder builder(result, max_depth);
  const bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (parsed) return result;
  if (builder.too_deep()) return fail(Error(too_deep_message(text, max_depth)));
  return fail(Error(builder.message().value_or("parse error")));
}

}  // namespace sarvel::json
