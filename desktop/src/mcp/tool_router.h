// The server's tool table: for each of the four tools the `Tool` that
// "tools/list" shows and the call that "tools/call" runs. Adding a tool takes
// a row of the table in tool_router.cpp (its texts, its input schema and
// `call_tool<Record, &body>`), its parameter record and its body.
//
// A `ToolRouter` is built afresh for each "tools/list" and "tools/call"
// request and dropped when that request is answered. Building it is cheap
// after the first time on a thread: the input schemas come from that
// thread's caches (mcp/input_schema.h). `build_tool_router` may be called
// from any thread; a router is a plain value owned by one request.
#pragma once

#include <string>
#include <unordered_map>

#include "mcp/protocol.h"
#include "mcp/tool_calls.h"

namespace sarvel::mcp {

// Runs a tool's call wrapper (`call_tool<Record, &body>`) for one call.
// Stateless.
using ToolCall = PendingCall (*)(ToolCallContext context);

struct ToolRoute {
  Tool tool;
  ToolCall call = nullptr;
};

struct ToolRouter {
  // Tool name to route; iteration order unspecified.
  std::unordered_map<std::string, ToolRoute> routes;
};

// A new table with the routes of google_search, extract_webpage_content,
// extract_multiple_webpages and research_topic; the same content on every
// call. Each tool carries its title, description, this thread's shared input
// schema and annotations (the title again, "readOnlyHint" and
// "openWorldHint" true).
ToolRouter build_tool_router();

}  // namespace sarvel::mcp
