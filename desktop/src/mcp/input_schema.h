// The tools' input schemas: JSON Schema (draft 2020-12) documents generated
// from the parameter records' field lists (the same lists the argument
// readers walk) and a description text per field.
//
// Generating a document is the expensive step, so `input_schema<Record>()`
// keeps the results in two caches of the calling thread (`schema_cache`
// holds the generated documents, `input_schema_cache` the input schemas
// derived from them). Each cache is a map behind its own read-write lock,
// created empty on the thread's first use and released when the thread ends;
// an entry, once stored, is never replaced. Threads never share or wait for a
// cache. Everything here may be called from any thread.
//
// Supported records: GoogleSearchParams, ExtractWebpageParams,
// ExtractMultipleParams, ResearchTopicParams.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/params.h"

namespace sarvel::mcp {

// The draft 2020-12 meta-schema identifier written under "$schema".
inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The text that describes one field of a record to the client.
struct FieldDescription {
  std::string_view field;
  std::string_view text;
};

// One description per field of the record, in the record's declaration order.
template <class Record>
std::span<const FieldDescription> field_descriptions();

// Generates the record's document afresh: the input schema plus the root
// "title" holding `record_name<Record>()`. Keys are held (and written) in ascending byte order at
// every level. Counts toward `schema_generations_on_this_thread`.
template <class Record>
nlohmann::json generate_schema_document();

// The record's input schema as this thread's cache holds it: the generated
// document without its root "title". The first call on a thread generates
// (and caches) the document; later calls on that thread return the same
// shared object without generating anything.
template <class Record>
std::shared_ptr<const nlohmann::ordered_json> input_schema();

// How many documents the calling thread has generated so far.
std::size_t schema_generations_on_this_thread();

}  // namespace sarvel::mcp
