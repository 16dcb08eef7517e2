// The call wrapper that stands between the tool router and a tool body:
// `call_tool<Record, &body>` reads the tool's parameter record out of the
// call's arguments and either hands it to the tool body or answers with the
// tool's error result. Each row of the tool table names its own instance.
//
// Wrappers are plain functions without state, called from the request's task
// on whichever worker thread runs it; they take no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "error.h"
#include "tools/call_tool_result.h"
#include "tools/params.h"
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
using PendingCall = asio::awaitable<CallToolResult>;

// The body of a tool taking `Record`.
template <class Record>
using ToolBody = asio::awaitable<CallToolResult> (*)(const ResearchServer&, Record);

// An already finished call whose result is the error result "failed to
// deserialize parameters: {reader message}".
PendingCall parameter_error(std::string reader_message);

// Runs a tool body when awaited; the frame keeps the server alive until the
// body completes.
template <class Record>
PendingCall run_tool_body(ToolBody<Record> body, std::shared_ptr<const ResearchServer> server,
                          Record record) {
  co_return co_await body(*server, std::move(record));
}

// Reads `Record` from the context's arguments (absent arguments count as an
// empty object). When the reading fails it returns `parameter_error` with the
// reader's message, and the tool body never starts. Otherwise it returns the
// tool body's call, which runs when awaited and keeps the server alive until
// it completes. The rest of the context is released before either returns.
template <class Record, ToolBody<Record> Body>
PendingCall call_tool(ToolCallContext context) {
  nlohmann::json arguments =
      context.arguments ? std::move(*context.arguments) : nlohmann::json::object();
  Result<Record, std::string> record = read_params<Record>(arguments);
  std::shared_ptr<const ResearchServer> server = std::move(context.server);
  context = ToolCallContext{};
  if (!record) return parameter_error(std::move(record).error());
  return run_tool_body(Body, std::move(server), std::move(record).value());
}

}  // namespace sarvel::mcp
