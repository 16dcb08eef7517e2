/*
 * Builds the table of MCP tools from a constant array with one row per tool. Each row holds the
 * tool's texts, a function that returns its input schema and a typed call wrapper.
 * `build_tool_router` walks the rows, copies the texts into a `Tool`, asks for the schema and sets
 * the same annotations on every tool: read-only and open-world, with the destructive and
 * idempotent hints left unset. Routes are keyed by tool name, and `insert_or_assign` means a name
 * repeated in the table would keep the later row.
 */
#include "mcp/tool_router.h"

#include <memory>
#include <string_view>

#include "mcp/input_schema.h"
#include "tools/extract.h"
#include "tools/research.h"
#include "tools/search.h"

namespace sarvel::mcp {

namespace {

struct ToolEntry {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  // Called each time a router is built rather than stored in the row, so each router gets the
  // schema that `input_schema<Record>` hands back on the building thread.
  std::shared_ptr<const nlohmann::ordered_json> (*input_schema)();
  // The `call_tool` instantiation that ties the tool's parameter record type to its handler body.
  ToolCall call;
};

// Row order only sets the order of insertion; iteration over the built router's map is
// unspecified.
const ToolEntry kTools[] = {
    {"google_search", "Web search",
     "Search Google and return organic results with quality scores, source types, and authority "
     "ratings. Supports site filtering, date restrictions, language selection, and result type "
     "(news/image/video). Costs 1 credit.",
     &input_schema<GoogleSearchParams>,
     &call_tool<GoogleSearchParams, &handle_google_search>},
    {"extract_webpage_content", "Extract webpage",
     "Extract readable content from a single webpage. Returns title, description, word count, "
     "summary, and content in markdown, html, or text format. Use full_content=true for the "
     "complete page text. Free \u2014 runs locally.",
     &input_schema<ExtractWebpageParams>,
     &call_tool<ExtractWebpageParams, &handle_extract_webpage_content>},
    {"extract_multiple_webpages", "Extract multiple webpages",
     "Extract content from up to 5 URLs concurrently. Returns title, URL, word count, and summary "
     "for each page. Useful for quickly scanning multiple sources. Free \u2014 runs locally.",
     &input_schema<ExtractMultipleParams>,
     &call_tool<ExtractMultipleParams, &handle_extract_multiple_webpages>},
    {"research_topic", "Research topic",
     "Research a topic in depth. Searches for sources, extracts content, and returns a structured "
     "synthesis prompt for Claude to analyze. Supports basic, intermediate, and advanced depth "
     "levels. Use focus_areas to target specific subtopics. Costs 1 credit per search performed "
     "(1 + one per focus area).",
     &input_schema<ResearchTopicParams>,
     &call_tool<ResearchTopicParams, &handle_research_topic>},
};

}  // namespace

ToolRouter build_tool_router() {
  ToolRouter router;
  // Reserving for exactly the table's row count means the inserts below never rehash.
  router.routes.reserve(std::size(kTools));
  for (const ToolEntry& entry : kTools) {
    Tool tool;
    tool.name = std::string(entry.name);
    tool.title = std::string(entry.title);
    tool.description = std::string(entry.description);
    tool.input_schema = entry.input_schema();
    // The annotation title repeats the tool title; both come from the same row.
    tool.annotations = ToolAnnotations{
        .title = std::string(entry.title),
        .read_only_hint = true,
        .destructive_hint = std::nullopt,
        .idempotent_hint = std::nullopt,
        .open_world_hint = true,
    };
    // The key is copied out before `tool` is moved into the route, since `tool.name` cannot be
    // relied on after the move.
    std::string key = tool.name;
    router.routes.insert_or_assign(std::move(key), ToolRoute{std::move(tool), entry.call});
  }
  return router;
}

}  // namespace sarvel::mcp
