/*
 * Converts search requests to the service's JSON and decodes its answers. Encoding writes a
 * compact object by hand in a fixed key order. Decoding first runs `parse_strict`, whose parse
 * callback keeps a stack of the known keys seen in each open object and flags a known key repeated
 * at the record depth. The parsed value is then walked by `decode_result` for each element of the
 * result array, or read directly by `decode_api_error`. Every reader reports failure through false
 * or an empty optional, and one failed field fails the whole body.
 */
#include "provider/search_wire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "json/json_text.h"

namespace sarvel {
namespace {

using Json = nlohmann::json;

// An absent value becomes the literal null; a present one goes through `append_json_string`, which
// writes it as a JSON string.
void append_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value) json::append_json_string(out, *value);
  else out += "null";
}

// Parses `body` as exactly one JSON value surrounded by optional JSON white
// space. Objects whose keys sit at `record_key_depth` are records with the
// `known` keys; such a key occurring twice in one record fails the parse
// (the plain parser would silently keep one of the two).
std::optional<Json> parse_strict(std::string_view body, int record_key_depth,
                                 std::span<const std::string_view> known) {
  // The parser would skip a byte order mark; the service never sends one.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // One list of seen known keys per currently open object, pushed on object start and popped on
  // object end, because depth alone cannot tell sibling records apart. In
  // `[{"title":"a"},{"title":"b"}]` each "title" lands in its own list; in
  // `[{"title":"a","title":"b"}]` the second one sets `duplicate`.
  std::vector<std::vector<std::string>> open_objects;
  bool duplicate = false;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only keys at the record depth count, and there `back()` is the record itself; keys of
        // objects nested inside a record sit deeper and are ignored. Keys not in `known` are
        // skipped, so unknown keys may repeat freely.
        if (depth == record_key_depth && !open_objects.empty() && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (std::find(known.begin(), known.end(), key) == known.end()) break;
          auto& seen = open_objects.back();
          if (std::find(seen.begin(), seen.end(), key) != seen.end()) duplicate = true;
          else seen.push_back(key);
        }
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value, so the callback only observes and never filters the
    // document.
    return true;
  };
  Json document;
  try {
    // With `allow_exceptions` false, a syntax error gives a discarded value rather than a throw;
    // the catch turns any exception that still escapes into failure.
    document = Json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The duplicate flag can only be read once the parse has finished, since the callback keeps
  // every value and lets the parse run to the end.
  if (document.is_discarded() || duplicate) return std::nullopt;
  return document;
}

bool read_string(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  // The string is copied into `out`; `value` stays unchanged.
  out = value.get_ref<const std::string&>();
  return true;
}

bool read_optional_string(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // `emplace` leaves an empty string in `out` before the read. On a non-string it stays there, but
  // the false return fails the whole record, so it is never used.
  return read_string(value, out.emplace());
}

// null, or an integer 0..4294967295 written without fraction or exponent
// (the parser keeps such numbers as integers, everything else as float).
bool read_position(const Json& value, std::optional<std::uint32_t>& out) {
  // Held as 64-bit so the comparisons against parsed 64-bit values below never narrow them.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Non-negative integers arrive here as unsigned. Example: 7 gives 7, and 4294967296 exceeds
  // `kMax` and fails.
  if (value.is_number_unsigned()) {
    const auto n = value.get_ref<const Json::number_unsigned_t&>();
    if (n > kMax) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  if (value.is_number_integer()) {  // "-0" is the one non-negative signed integer
    const auto n = value.get_ref<const Json::number_integer_t&>();
    // The cast is reached only for values from 0 to `kMax`, so it keeps the number exactly.
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  // Numbers written with a fraction or exponent, such as 3.0 or 1e2, are stored as float and fail
  // here, as do strings and booleans.
  return false;
}

// Any JSON number is accepted, integer or float, and converted to double.
bool read_score(const Json& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

// Enumerator order is the field order of array-form records and indexes `kResultKeys`, so it must
// stay in step with that array and with `read_result_field`.
enum ResultField : std::size_t {
  kTitle, kLink, kSnippet, kSource, kDate, kPosition, kQualityScore, kAuthority, kSourceType,
  kResultFieldCount
};

constexpr std::array<std::string_view, kResultFieldCount> kResultKeys = {
    "title", "link", "snippet", "source", "date", "position", "quality_score", "authority",
    "source_type"};

// Dispatches a field index to the reader for its type, writing into the matching member of `out`;
// an index outside the nine fields fails.
bool read_result_field(std::size_t field, const Json& value, SearchResult& out) {
  switch (field) {
    case kTitle: return read_string(value, out.title);
    case kLink: return read_string(value, out.link);
    case kSnippet: return read_string(value, out.snippet);
    case kSource: return read_optional_string(value, out.source);
    case kDate: return read_optional_string(value, out.date);
    case kPosition: return read_position(value, out.position);
    case kQualityScore: return read_score(value, out.quality_score);
    case kAuthority: return read_score(value, out.authority);
    case kSourceType: return read_string(value, out.source_type);
    default: return false;
  }
}

// Only these three may be left out of an object record; an array record must still give all nine,
// with null for an absent value.
bool is_optional_result_field(std::size_t field) {
  return field == kSource || field == kDate || field == kPosition;
}

std::optional<SearchResult> decode_result(const Json& value) {
  SearchResult result;
  if (value.is_array()) {
    const auto& values = value.get_ref<const Json::array_t&>();
    // The array form is positional: exactly nine values, so a record of 8 or 10 values fails.
    if (values.size() != kResultFieldCount) return std::nullopt;
    for (std::size_t i = 0; i < kResultFieldCount; ++i) {
      if (!read_result_field(i, values[i], result)) return std::nullopt;
    }
    return result;
  }
  if (!value.is_object()) return std::nullopt;
  std::array<bool, kResultFieldCount> given{};
  // Unknown keys are skipped. `parse_strict` has already rejected a known key given twice, so each
  // field is read at most once here.
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    const auto known = std::find(kResultKeys.begin(), kResultKeys.end(), key);
    if (known == kResultKeys.end()) continue;
    const auto field = static_cast<std::size_t>(known - kResultKeys.begin());
    if (!read_result_field(field, member, result)) return std::nullopt;
    given[field] = true;
  }
  // A missing required field fails the record; a missing optional field keeps whatever a
  // default-constructed `SearchResult` holds.
  for (std::size_t i = 0; i < kResultFieldCount; ++i) {
    if (!given[i] && !is_optional_result_field(i)) return std::nullopt;
  }
  return result;
}

// Only "message" is tracked for repeats in an error body; other keys may repeat.
constexpr std::array<std::string_view, 1> kApiErrorKeys = {"message"};

}  // namespace

// Written by hand so the key order is fixed; the two numeric fields go through `std::to_string`,
// and each absent string becomes null.
std::string encode_search_request(const SearchRequest& request) {
  std::string out = "{\"query\":";
  json::append_json_string(out, request.query);
  out += ",\"site\":";
  append_optional_string(out, request.site);
  out += ",\"exact_terms\":";
  append_optional_string(out, request.exact_terms);
  out += ",\"language\":";
  append_optional_string(out, request.language);
  out += ",\"date_restrict\":";
  append_optional_string(out, request.date_restrict);
  out += ",\"result_type\":";
  append_optional_string(out, request.result_type);
  out += ",\"results_per_page\":" + std::to_string(request.results_per_page);
  out += ",\"start\":" + std::to_string(request.start);
  out += ",\"sort\":";
  append_optional_string(out, request.sort);
  out += "}";
  return out;
}

std::optional<std::vector<SearchResult>> decode_search_results(std::string_view body) {
  // Records are the elements of the top-level array: their keys sit at depth 2.
  const auto document = parse_strict(body, 2, kResultKeys);
  // The top-level value must be an array; `[]` decodes to an empty list, which counts as success.
  if (!document || !document->is_array()) return std::nullopt;
  std::vector<SearchResult> results;
  results.reserve(document->size());
  for (const Json& element : document->get_ref<const Json::array_t&>()) {
    auto result = decode_result(element);
    // One record that fails to decode discards the results already read.
    if (!result) return std::nullopt;
    results.push_back(std::move(*result));
  }
  return results;
}

std::optional<ApiError> decode_api_error(std::string_view body) {
  // The record is the top-level value: its keys sit at depth 1.
  const auto document = parse_strict(body, 1, kApiErrorKeys);
  if (!document) return std::nullopt;
  ApiError error;
  if (document->is_array()) {
    const auto& values = document->get_ref<const Json::array_t&>();
    // Example: `[]` gives an empty message and `["quota"]` gives "quota"; `["a","b"]` and `[1]`
    // fail.
    if (values.empty()) return error;
    if (values.size() == 1 && read_string(values[0], error.message)) return error;
    return std::nullopt;
  }
  if (!document->is_object()) return std::nullopt;
  const auto& members = document->get_ref<const Json::object_t&>();
  // An absent "message" leaves the message empty; a present one that is not a string fails the
  // whole body.
  if (const auto message = members.find("message"); message != members.end()) {
    if (!read_string(message->second, error.message)) return std::nullopt;
  }
  return error;
}

}  // namespace sarvel
