// The four tools' parameter records and the reading of a tool call's
// `arguments` object into them.
//
// Each record's fields are declared once, in a table (`record_fields`) that
// drives the reader and that the input-schema generator walks too. Reading is
// pure and synchronous: it may run on any thread, touches nothing shared and
// never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.h"
#include "tools/lenient.h"

namespace sarvel {

struct GoogleSearchParams {
  std::string query;
  std::optional<std::uint32_t> num_results;
  std::optional<std::string> site;
  std::optional<std::string> language;
  std::optional<std::string> date_restrict;
  std::optional<std::string> exact_terms;
  std::optional<std::string> result_type;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> results_per_page;
  std::optional<std::string> sort;
};

struct ResearchTopicParams {
  std::string topic;
  std::optional<std::string> depth;
  std::optional<std::uint32_t> num_sources;
  std::optional<std::vector<std::string>> focus_areas;
};

struct ExtractWebpageParams {
  std::string url;
  std::optional<std::string> format;
  std::optional<bool> full_content;
  std::optional<std::uint64_t> max_length;
};

struct ExtractMultipleParams {
  std::vector<std::string> urls;
  std::optional<std::string> format;
};

// How a field is typed and read.
enum class FieldKind {
  Text,              // required JSON string
  OptionalText,      // JSON string or null
  TextList,          // required JSON array of strings
  OptionalTextList,  // JSON array of strings or null
  LenientU32,        // deserialize_lenient_u64, saturated to 4294967295
  LenientU64,        // deserialize_lenient_u64, full range
  LenientBool,       // deserialize_lenient_bool
};

// A required field must be present in the arguments; every other field is
// absent when its key is missing.
constexpr bool is_required(FieldKind kind) {
  return kind == FieldKind::Text || kind == FieldKind::TextList;
}

// The leniently read fields carry a declared default (absent), which the
// input schemas show as "default": null.
constexpr bool has_declared_default(FieldKind kind) {
  return kind == FieldKind::LenientU32 || kind == FieldKind::LenientU64 ||
         kind == FieldKind::LenientBool;
}

struct FieldInfo {
  std::string_view name;
  FieldKind kind;
};

// The record's fields in declaration order. Specialised for the four records;
// the span refers to static storage.
template <class Record>
std::span<const FieldInfo> record_fields();

// The record's type name, e.g. "GoogleSearchParams".
template <class Record>
std::string_view record_name();

// Reads `arguments` (a JSON object; the caller passes an empty object when a
// call has none) into the record. Members are visited in ascending byte order
// of their keys; keys that name no field are ignored; the first member that
// fails decides the message; then a missing required field fails with
// "missing field `NAME`". On failure the value is exactly one reader message,
// e.g. "invalid type: integer `5`, expected a string".
template <class Record>
Result<Record, std::string> read_params(const nlohmann::json& arguments);

template <> std::span<const FieldInfo> record_fields<GoogleSearchParams>();
template <> std::span<const FieldInfo> record_fields<ResearchTopicParams>();
template <> std::span<const FieldInfo> record_fields<ExtractWebpageParams>();
template <> std::span<const FieldInfo> record_fields<ExtractMultipleParams>();

template <> std::string_view record_name<GoogleSearchParams>();
template <> std::string_view record_name<ResearchTopicParams>();
template <> std::string_view record_name<ExtractWebpageParams>();
template <> std::string_view record_name<ExtractMultipleParams>();

template <>
Result<GoogleSearchParams, std::string> read_params<GoogleSearchParams>(const nlohmann::json&);
template <>
Result<ResearchTopicParams, std::string> read_params<ResearchTopicParams>(const nlohmann::json&);
template <>
Result<ExtractWebpageParams, std::string> read_params<ExtractWebpageParams>(const nlohmann::json&);
template <>
Result<ExtractMultipleParams, std::string> read_params<ExtractMultipleParams>(
    const nlohmann::json&);

}  // namespace sarvel
