#include "mcp/tool_calls.h"

#include <string>
#include <utility>

#include "tools/extract.h"
#include "tools/params.h"
#include "tools/research.h"
#include "tools/search.h"

namespace sarvel::mcp {

namespace {

using Outcome = Result<CallToolResult, ErrorData>;

PendingCall finished(ErrorData error) { co_return fail(std::move(error)); }

// Runs a tool body when awaited; the frame keeps the server alive until the
// body completes.
template <class Record>
PendingCall run_tool_body(asio::awaitable<CallToolResult> (*body)(const ResearchServer&, Record),
                          std::shared_ptr<const ResearchServer> server, Record record) {
  co_return co_await body(*server, std::move(record));
}

template <class Record>
PendingCall call_tool(ToolCallContext context,
                      asio::awaitable<CallToolResult> (*body)(const ResearchServer&, Record)) {
  nlohmann::json arguments =
      context.arguments ? std::move(*context.arguments) : nlohmann::json::object();
  Result<Record, std::string> record = read_params<Record>(arguments);
  std::shared_ptr<const ResearchServer> server = std::move(context.server);
  // The rest of the context is released here, before the call runs.
  context = ToolCallContext{};
  if (!record) {
    return finished(ErrorData{kInvalidParams,
                              "failed to deserialize parameters: " + std::move(record).error(),
                              std::nullopt});
  }
  return run_tool_body(body, std::move(server), std::move(record).value());
}

}  // namespace

PendingCall call_google_search(ToolCallContext context) {
  return call_tool<GoogleSearchParams>(std::move(context), &handle_google_search);
}

PendingCall call_research_topic(ToolCallContext context) {
  return call_tool<ResearchTopicParams>(std::move(context), &handle_research_topic);
}

PendingCall call_extract_webpage_content(ToolCallContext context) {
  return call_tool<ExtractWebpageParams>(std::move(context), &handle_extract_webpage_content);
}

PendingCall call_extract_multiple_webpages(ToolCallContext context) {
  return call_tool<ExtractMultipleParams>(std::move(context), &handle_extract_multiple_webpages);
}

}  // namespace sarvel::mcp
