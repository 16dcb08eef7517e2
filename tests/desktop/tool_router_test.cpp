/*
 * Checks the MCP tool router that build_tool_router returns: the four tools' names, titles,
 * description lengths and the key order of their written JSON, then the root form of each input
 * schema and the exact text of each field's property. A second group feeds read_params a set of
 * sample values for each record and compares what it accepts with what the local schema_allows
 * check permits. The last tests check that schema documents are generated once per thread and then
 * shared by later builds on that thread, and that a generated document differs from the served
 * schema only by its root title.
 */
#include "mcp/tool_router.h"

#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/input_schema.h"
#include "tools/params.h"

namespace sarvel::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(ToolRouterTest, HoldsTheFourToolsWithTheirTextsAndAnnotations) {
  const struct {
    const char* name;
    const char* title;
    // Compared with std::string::size(), so this is a length in bytes, and a multi-byte character
    // in a description counts once per byte.
    std::size_t description_bytes;
  } cases[] = {
      {"google_search", "Web search", 214},
      {"extract_webpage_content", "Extract webpage", 216},
      {"extract_multiple_webpages", "Extract multiple webpages", 175},
      {"research_topic", "Research topic", 296},
  };
  ToolRouter router = build_tool_router();
  // Checked apart from the loop, which only looks up the four named tools, so an extra route fails
  // here.
  EXPECT_EQ(router.routes.size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = router.routes.find(c.name);
    ASSERT_NE(it, router.routes.end());
    const Tool& tool = it->second.tool;
    EXPECT_EQ(tool.name, c.name);
    EXPECT_EQ(tool.title, c.title);
    ASSERT_TRUE(tool.description.has_value());
    EXPECT_EQ(tool.description->size(), c.description_bytes);
    // Each route pairs the advertised Tool with a callable; a route without a handler fails here.
    EXPECT_NE(it->second.call, nullptr);

    // Exactly these keys, in this order; the dashes go out unescaped.
    ordered_json written = to_json(tool);
    // ordered_json keeps insertion order, so joining the keys with trailing spaces records the
    // order in which to_json wrote them.
    std::string keys;
    for (const auto& [key, value] : written.items()) keys += key + " ";
    EXPECT_EQ(keys, "name title description inputSchema annotations ");
    EXPECT_EQ(written["annotations"].dump(),
              std::string(R"({"title":")") + c.title + R"(","readOnlyHint":true,"openWorldHint":true})");
    EXPECT_EQ(written.dump().find("\\u"), std::string::npos);
  }
}

TEST(ToolRouterTest, SchemaTextsHaveTheirExactLengths) {
  // Only lengths are pinned for the dialect and the num_sources description, while the site
  // description is pinned in full.
  EXPECT_EQ(kSchemaDialect.size(), 44u);
  auto schema = input_schema<ResearchTopicParams>();
  EXPECT_EQ((*schema)["properties"]["num_sources"]["description"].get<std::string>().size(), 56u);
  auto site = (*input_schema<GoogleSearchParams>())["properties"]["site"]["description"];
  EXPECT_EQ(site, "Restrict results to a specific domain, e.g. example.com");
}

// Each document: four root keys in order, one required name, every key set
// in byte order, no root title.
TEST(ToolRouterTest, InputSchemasHaveTheRootForm) {
  ToolRouter router = build_tool_router();
  for (const auto& [name, route] : router.routes) {
    SCOPED_TRACE(name);
    const ordered_json& schema = *route.tool.input_schema;
    std::string keys;
    for (const auto& [key, value] : schema.items()) keys += key + " ";
    // The root keys come out in byte order, where $ sorts before letters, which also places
    // required before type.
    EXPECT_EQ(keys, "$schema properties required type ");
    EXPECT_EQ(schema["$schema"], kSchemaDialect);
    EXPECT_EQ(schema["type"], "object");
    // Exactly one name is required per tool, and every other property is optional.
    EXPECT_EQ(schema["required"].size(), 1u);
    // Re-reading into a key-sorted object and writing it again changes
    // nothing: every level is in byte order.
    EXPECT_EQ(json(schema).dump(), schema.dump());
  }
}

TEST(ToolRouterTest, FormatsAndDefaultsFollowTheFieldKinds) {
  const struct {
    const char* record_property;
    const char* want;
  } cases[] = {
      {"max_length",
       R"js({"default":null,"description":"Maximum character length to return","format":"uint","minimum":0,"type":["integer","null"]})js"},
      {"num_results",
       R"js({"default":null,"description":"Number of results to return (default 5, max 10)","format":"uint32","minimum":0,"type":["integer","null"]})js"},
      {"urls",
       R"js({"description":"Array of webpage URLs to extract (maximum 5)","items":{"type":"string"},"type":"array"})js"},
      {"focus_areas",
       R"js({"description":"Specific aspects or subtopics to focus on (up to 5; extras ignored)","items":{"type":"string"},"type":["array","null"]})js"},
      {"full_content",
       R"js({"default":null,"description":"Return full content (true) or a preview of the first 500 chars (false, default)","type":["boolean","null"]})js"},
      {"query", R"js({"description":"The search query","type":"string"})js"},
      {"sort", R"js({"description":"Sort order: relevance (default) or date","type":["string","null"]})js"},
  };
  // Properties of all four records are merged by name, and a name found in several records keeps
  // the schema of the last record in this list, so each case below must describe that version.
  ordered_json all = ordered_json::object();
  for (auto schema : {input_schema<GoogleSearchParams>(), input_schema<ExtractWebpageParams>(),
                      input_schema<ExtractMultipleParams>(), input_schema<ResearchTopicParams>()}) {
    for (const auto& [key, value] : (*schema)["properties"].items()) all[key] = value;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record_property);
    // dump keeps the insertion order of ordered_json, so the expected strings also pin key order,
    // which in every case here is alphabetical.
    EXPECT_EQ(all[c.record_property].dump(), c.want);
  }
}

// --- The schemas agree with the readers ------------------------------------

// A minimal check of one value against one property schema: "type" (a text or
// an array of texts), "minimum" and "items".
bool schema_allows(const ordered_json& property, const json& value) {
  // type is either a single name or a list of names; both end up in one set, so a nullable type
  // such as ["integer","null"] is checked the same way.
  std::set<std::string> types;
  if (property["type"].is_string()) {
    types.insert(property["type"].get<std::string>());
  } else {
    for (const auto& t : property["type"]) types.insert(t.get<std::string>());
  }
  auto has = [&](const char* t) { return types.count(t) > 0; };
  // A float such as 2.5 matches none of these tests, because only integer values are checked
  // against "integer".
  bool type_ok = (value.is_null() && has("null")) || (value.is_boolean() && has("boolean")) ||
                 (value.is_number_integer() && has("integer")) || (value.is_string() && has("string")) ||
                 (value.is_array() && has("array")) || (value.is_object() && has("object"));
  if (!type_ok) return false;
  // minimum is compared as a double: against a minimum of 0, the sample -1 fails while 0 and 7
  // pass.
  if (value.is_number() && property.contains("minimum") && value.get<double>() < property["minimum"]) {
    return false;
  }
  // Items are checked recursively against the items schema, so [1] fails string items while []
  // passes with nothing to check.
  if (value.is_array() && property.contains("items")) {
    for (const auto& item : value) {
      if (!schema_allows(property["items"], item)) return false;
    }
  }
  return true;
}

// Gives one value that the schema of each kind allows, used to fill the required fields; the
// trailing nullptr is reached only for a kind outside the listed enumerators.
json sample_for(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::OptionalText:
      return "x";
    case FieldKind::TextList:
    case FieldKind::OptionalTextList:
      return json::array({"x"});
    case FieldKind::LenientU32:
    case FieldKind::LenientU64:
      return 3;
    case FieldKind::LenientBool:
      return true;
  }
  return nullptr;
}

// For one record, builds the smallest argument object the reader accepts, then varies one field at
// a time against the schema.
template <class Record>
void expect_schema_agrees_with_reader() {
  SCOPED_TRACE(std::string(record_name<Record>()));
  const ordered_json& schema = *input_schema<Record>();
  const auto fields = record_fields<Record>();
  // Counts only; the names are matched one by one in the loop below.
  ASSERT_EQ(schema["properties"].size(), fields.size());

  json base = json::object();
  for (const FieldInfo& field : fields) {
    if (is_required(field.kind)) base[std::string(field.name)] = sample_for(field.kind);
  }
  // The baseline must read successfully, or a later rejection could come from some other field.
  ASSERT_TRUE(read_params<Record>(base).ok());

  // The samples cover every JSON type, blank and numeric strings, a negative number and a float,
  // so each property sees values on both sides of its schema.
  const json samples[] = {nullptr, true,   false, 0,   7,           -1,          2.5,
                          "",      "  ",   "x",   "7", json::array(), json::array({"x"}),
                          json::array({1}), json::object()};
  for (const FieldInfo& field : fields) {
    const std::string name(field.name);
    SCOPED_TRACE(name);
    ASSERT_TRUE(schema["properties"].contains(name));
    const ordered_json& property = schema["properties"][name];

    // Required in the schema exactly when the reader insists on the key.
    json without = base;
    without.erase(name);
    auto read = read_params<Record>(without);
    // Comparing against required[0] relies on the root-form rule that exactly one name is listed.
    const bool listed_required = schema["required"][0] == name;
    EXPECT_EQ(listed_required, !read.ok());
    if (!read.ok()) {
      EXPECT_EQ(read.error(), "missing field `" + name + "`");
    }

    for (const json& sample : samples) {
      SCOPED_TRACE(sample.dump());
      json arguments = base;
      arguments[name] = sample;
      const bool accepted = read_params<Record>(arguments).ok();
      const bool allowed = schema_allows(property, sample);
      // Whatever the schema allows, the reader takes.
      if (allowed) {
        EXPECT_TRUE(accepted);
      }
      // The reader is more lenient than the schema only for the fields that
      // carry "default": null (numbers and booleans, which also take strings).
      if (!property.contains("default") && !allowed) {
        EXPECT_FALSE(accepted);
      }
    }

    // "default": null marks the fields for which a blank string means "not
    // given" although the schema does not take strings.
    json blank = base;
    blank[name] = "  ";
    // A blank counts as absent only when the reader takes it while the schema refuses it; for a
    // string field the schema already allows "  ", so this is false.
    const bool blank_is_absent = read_params<Record>(blank).ok() && !schema_allows(property, "  ");
    EXPECT_EQ(property.contains("default"), blank_is_absent);
    if (property.contains("default")) {
      EXPECT_TRUE(property["default"].is_null());
    }
  }
}

TEST(ToolRouterTest, EverySchemaAgreesWithItsReader) {
  expect_schema_agrees_with_reader<GoogleSearchParams>();
  expect_schema_agrees_with_reader<ExtractWebpageParams>();
  expect_schema_agrees_with_reader<ExtractMultipleParams>();
  expect_schema_agrees_with_reader<ResearchTopicParams>();
}

// --- Per-thread caches -------------------------------------------------------

TEST(ToolRouterTest, ABuildOnAFreshThreadGeneratesEachDocumentOnceAndThenShares) {
  // Built first on the test's own thread, so the worker's documents can be compared with ones
  // cached on another thread.
  std::shared_ptr<const ordered_json> main_schema = build_tool_router().routes.at("google_search").tool.input_schema;

  std::size_t after_first = 0;
  std::size_t after_second = 0;
  // Each flag starts at the opposite of its expected value, so a worker that never sets it fails
  // the check.
  std::size_t before = 1;
  bool same_object = false;
  bool shared_with_main = true;
  bool equal_to_main = false;
  std::thread worker([&] {
    // The counter is kept per thread, so it reads 0 on a new thread even though the main thread
    // has already generated its documents.
    before = schema_generations_on_this_thread();
    auto first = build_tool_router();
    after_first = schema_generations_on_this_thread();
    auto second = build_tool_router();
    after_second = schema_generations_on_this_thread();
    for (const auto& [name, route] : first.routes) {
      // Compares shared_ptr addresses, not contents: the second build must reuse the very objects
      // of the first.
      same_object = route.tool.input_schema == second.routes.at(name).tool.input_schema;
      if (!same_object) break;
    }
    const auto& schema = first.routes.at("google_search").tool.input_schema;
    shared_with_main = schema == main_schema;
    equal_to_main = *schema == *main_schema;
  });
  worker.join();

  EXPECT_EQ(before, 0u);
  // Four documents, one per tool, on the first build; the second build adds none.
  EXPECT_EQ(after_first, 4u);
  EXPECT_EQ(after_second, 4u);
  EXPECT_TRUE(same_object);
  // Each thread holds its own copies, which are different objects with equal contents.
  EXPECT_FALSE(shared_with_main);
  EXPECT_TRUE(equal_to_main);
}

TEST(ToolRouterTest, GeneratedDocumentCarriesTheRecordNameAsTitle) {
  json document = generate_schema_document<ExtractMultipleParams>();
  EXPECT_EQ(document["title"], "ExtractMultipleParams");
  document.erase("title");
  // Once the title is erased, the key-sorted generated document converted to ordered_json must
  // dump byte for byte like the cached input schema.
  EXPECT_EQ(ordered_json(document).dump(), input_schema<ExtractMultipleParams>()->dump());
}

}  // namespace
}  // namespace sarvel::mcp
