/*
 * Builds and caches the JSON Schema input schemas of the four tool parameter records.
 * `generate_schema_document` walks `record_fields<Record>()`, maps each field kind to schema keys,
 * and takes each field's description from the record's table below. `input_schema` first looks in
 * the derived-schema cache; on a miss it finds or generates the full document, strips the root
 * "title" and "description" into an ordered copy, and stores both. The explicit instantiations at
 * the end are what let other files call these templates for those four records.
 */
#include "mcp/input_schema.h"

#include <cassert>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace sarvel::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Each text becomes the "description" of the property with the same field name; `description_of`
// finds it by exact name, so renaming a record field needs the same rename here.
constexpr FieldDescription kGoogleSearchDescriptions[] = {
    {"query", "The search query"},
    {"num_results", "Number of results to return (default 5, max 10)"},
    {"site", "Restrict results to a specific domain, e.g. example.com"},
    {"language", "ISO 639-1 language code, e.g. 'en', 'es', 'fr'"},
    {"date_restrict",
     "Date restriction in Google format: d7 (7 days), w2 (2 weeks), m6 (6 months), y1 (1 year)"},
    {"exact_terms", "Exact phrase that must appear in results"},
    {"result_type", "Result type: news, image, video, or omit for standard web results"},
    {"page", "Page number (1-based, default 1)"},
    {"results_per_page", "Number of results per page (default 5, max 10)"},
    {"sort", "Sort order: relevance (default) or date"},
};

constexpr FieldDescription kResearchTopicDescriptions[] = {
    {"topic", "The topic to research"},
    {"depth",
     "Research depth: basic (3 sources, brief), intermediate (5 sources, default), advanced "
     "(8-10 sources, detailed with contradictions)"},
    {"num_sources", "Maximum number of sources to consult (1\u201310, default 5)"},
    {"focus_areas", "Specific aspects or subtopics to focus on (up to 5; extras ignored)"},
};

constexpr FieldDescription kExtractWebpageDescriptions[] = {
    {"url", "Full URL of the webpage (must start with http:// or https://)"},
    {"format", "Output format: markdown (default), html, or text"},
    {"full_content",
     "Return full content (true) or a preview of the first 500 chars (false, default)"},
    {"max_length", "Maximum character length to return"},
};

constexpr FieldDescription kExtractMultipleDescriptions[] = {
    {"urls", "Array of webpage URLs to extract (maximum 5)"},
    {"format", "Output format: markdown (default), html, or text"},
};

// Raised once by each `generate_schema_document` call on the thread; only
// `schema_generations_on_this_thread` reads it, which shows whether a call was served from the
// cache.
thread_local std::size_t generations_on_this_thread = 0;

// A map from record type to a shared, immutable JSON value behind a
// read-write lock. Each lookup and each store takes and releases the lock
// on its own.
template <class Value>
class SchemaCache {
 public:
  // Returns a shared pointer, so the caller keeps the value alive even if the map is later
  // destroyed with its thread.
  std::shared_ptr<const Value> find(std::type_index type) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(type);
    return it == entries_.end() ? nullptr : it->second;
  }

  // Keeps an entry already stored under `type`.
  void store(std::type_index type, std::shared_ptr<const Value> value) {
    std::unique_lock lock(mutex_);
    entries_.try_emplace(type, std::move(value));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<const Value>> entries_;
};

// The function-local `thread_local` gives each thread its own cache, built on that thread's first
// call.
SchemaCache<json>& schema_cache() {
  thread_local SchemaCache<json> cache;
  return cache;
}

SchemaCache<ordered_json>& input_schema_cache() {
  thread_local SchemaCache<ordered_json> cache;
  return cache;
}

// "type" and the further keys of a field kind, before optionality.
json kind_schema(FieldKind kind) {
  // Each case pair shares one schema; whether the field may be null is added later by
  // `generate_schema_document`, not here.
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::OptionalText:
      return {{"type", "string"}};
    case FieldKind::TextList:
    case FieldKind::OptionalTextList:
      return {{"type", "array"}, {"items", {{"type", "string"}}}};
    case FieldKind::LenientU32:
      return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
    case FieldKind::LenientU64:
      return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
    case FieldKind::LenientBool:
      return {{"type", "boolean"}};
  }
  // Reached only for a value outside the listed enumerators; such a field gets no "type".
  return json::object();
}

template <class Record>
std::string_view description_of(std::string_view field) {
  // Linear search over a few entries, matching the field name exactly.
  for (const auto& entry : field_descriptions<Record>()) {
    if (entry.field == field) return entry.text;
  }
  assert(false && "a record field has no description");
  return {};
}

// The input schema of a generated document: a copy without the root "title"
// and "description". Key order (ascending bytes) carries over, because a
// `json` object iterates its keys in that order.
std::shared_ptr<const ordered_json> derive_input_schema(const json& document) {
  // Every generated document sets "type" to "object", so this holds for anything
  // `generate_schema_document` returns.
  assert(document.value("type", json()) == "object");
  ordered_json schema = ordered_json::object();
  for (const auto& [key, value] : document.items()) {
    if (key == "title" || key == "description") continue;
    // Converting into `ordered_json` keeps insertion order, and the loop inserts in the sorted
    // order of the source object, so the output stays sorted.
    schema[key] = ordered_json(value);
  }
  return std::make_shared<const ordered_json>(std::move(schema));
}

}  // namespace

// Each specialization returns a span over its whole table; `description_of` depends on these to
// resolve field texts.
template <>
std::span<const FieldDescription> field_descriptions<GoogleSearchParams>() {
  return kGoogleSearchDescriptions;
}
template <>
std::span<const FieldDescription> field_descriptions<ResearchTopicParams>() {
  return kResearchTopicDescriptions;
}
template <>
std::span<const FieldDescription> field_descriptions<ExtractWebpageParams>() {
  return kExtractWebpageDescriptions;
}
template <>
std::span<const FieldDescription> field_descriptions<ExtractMultipleParams>() {
  return kExtractMultipleDescriptions;
}

template <class Record>
json generate_schema_document() {
  // Counted before any work, so each call counts once however it ends.
  ++generations_on_this_thread;
  json document = json::object();
  document["type"] = "object";
  for (const FieldInfo& field : record_fields<Record>()) {
    json property = kind_schema(field.kind);
    // For a field that is not required, a "type" of "string" becomes ["string","null"], which lets
    // the client send null for it.
    if (!is_required(field.kind)) property["type"] = json::array({property["type"], "null"});
    property["description"] = description_of<Record>(field.name);
    // Adds "default": null only for kinds `has_declared_default` accepts.
    if (has_declared_default(field.kind)) property["default"] = nullptr;
    document["properties"][std::string(field.name)] = std::move(property);
    // "required" is created on the first push, so a record with no required field gets no
    // "required" key at all.
    if (is_required(field.kind)) document["required"].push_back(field.name);
  }
  document["title"] = record_name<Record>();
  document["$schema"] = kSchemaDialect;
  return document;
}

template <class Record>
std::shared_ptr<const ordered_json> input_schema() {
  const std::type_index type(typeid(Record));
  // Fast path: a thread that has already built this record's schema returns the shared object
  // without generating anything.
  if (auto schema = input_schema_cache().find(type)) return schema;

  auto document = schema_cache().find(type);
  if (!document) {
    document = std::make_shared<const json>(generate_schema_document<Record>());
    schema_cache().store(type, document);
  }
  auto schema = derive_input_schema(*document);
  // Only this local reference is dropped; `schema_cache` still holds the document.
  document.reset();
  input_schema_cache().store(type, schema);
  return schema;
}

std::size_t schema_generations_on_this_thread() { return generations_on_this_thread; }

// Explicit instantiation: the template bodies live in this file, so each record needs this line
// before other files can link against its functions.
#define SARVEL_SCHEMA_RECORD(Record)                \
  template json generate_schema_document<Record>(); \
  template std::shared_ptr<const ordered_json> input_schema<Record>();

SARVEL_SCHEMA_RECORD(GoogleSearchParams)
SARVEL_SCHEMA_RECORD(ResearchTopicParams)
SARVEL_SCHEMA_RECORD(ExtractWebpageParams)
SARVEL_SCHEMA_RECORD(ExtractMultipleParams)

#undef SARVEL_SCHEMA_RECORD

}  // namespace sarvel::mcp
