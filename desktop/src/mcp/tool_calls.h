// The call wrappers: one per tool, standing between the tool router and the
// tool body. A wrapper reads the tool's parameter record out of the call's
// arguments and either hands it to the tool body or answers with a parameter
// error.
//
// Wrappers are plain functions without state, called from the request's task
// on whichever worker thread runs it; they take no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "error.h"
#include "mcp/protocol.h"
#include "tools/call_tool_result.h"
#include "tools/research_server.h"

namespace sarvel::mcp {

// What a route's call receives for one "tools/call".
struct ToolCallContext {
  // The server handler, shared read-only with every other request.
  std::shared_ptr<const ResearchServer> server;
  // The tool's name as the request gave it.
  std::string name;
  // The call's "arguments" object; absent when the request carried none.
  std::optional<nlohmann::json> arguments;
};

// A pending tool call: nothing of the tool body runs before it is awaited.
// Its outcome is the tool's result or a JSON-RPC error.
using PendingCall = asio::awaitable<Result<CallToolResult, ErrorData>>;

// The message prefix of a parameter error; the dispatch turns such errors
// into error results of the tool.
inline constexpr std::string_view kParameterErrorPrefix = "failed to deserialize parameters:";

// Each wrapper reads its record from the context's arguments (absent
// arguments count as an empty object). When the reading fails it returns an
// already finished call with error -32602 "failed to deserialize parameters:
// {reader message}" and no data, and the tool body never starts. Otherwise
// it returns the tool body's call, which runs when awaited and keeps the
// server alive until it completes.
PendingCall call_google_search(ToolCallContext context);
PendingCall call_research_topic(ToolCallContext context);
PendingCall call_extract_webpage_content(ToolCallContext context);
PendingCall call_extract_multiple_webpages(ToolCallContext context);

}  // namespace sarvel::mcp
