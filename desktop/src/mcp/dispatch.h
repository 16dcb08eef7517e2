// The answer to one MCP request: the method table of the server (one row per
// method: its name, the form of its params and its handler), the checks
// that protocol versions and `_meta` negotiation impose on every request but
// "initialize", the result forms by protocol version, and what the server
// says about itself.
//
// `dispatch_request` runs in the request's own task, on any worker thread,
// any number at a time; it never writes to the transport and holds no lock
// across a suspension point. The connection's state is reached through
// `Connection`, which is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "error.h"
#include "mcp/connection.h"
#include "mcp/protocol.h"
#include "tools/research_server.h"

namespace sarvel::mcp {

// Answers one request with its result object or its error. `params` is the
// request's "params" value (null when absent), as received.
//
// Before the method table, every request but a well-formed "initialize" is
// checked: a `_meta` protocol version that is a string but not a known
// version gives -32022 "Unsupported protocol version" (data "requested" and
// "supported"); "server/discover", any request of a `meta_negotiated`
// connection and any request whose own `_meta` version is at or after
// "2026-07-28" must carry both `_meta` keys well-formed, or get -32602
// naming the failing keys. A listed method whose params do not have the
// form MCP gives it (mcp/param_forms.h) is answered like an unknown method:
// -32601 with the method's name. "tools/call" answers with the tool's result,
// an unreadable argument included (an error result, "isError" true).
asio::awaitable<Result<nlohmann::ordered_json, ErrorData>> dispatch_request(
    std::shared_ptr<const ResearchServer> server, std::shared_ptr<Connection> connection,
    std::string method, nlohmann::json params);

// True when params._meta carries both "io.modelcontextprotocol/protocolVersion"
// (a string) and "io.modelcontextprotocol/clientCapabilities" (a well-formed
// ClientCapabilities). Never throws, whatever `params` holds.
bool has_negotiation_meta(const nlohmann::json& params);

// The server's description of itself, built afresh: "protocolVersion"
// ("2025-11-25"), "capabilities" (only "tools", an empty object) and
// "serverInfo" ("name", "version").
nlohmann::ordered_json server_info();

// Stores `params` (well-formed InitializeRequestParams) as the connection's
// peer_info and answers with `server_info` carrying the version that
// `negotiate_protocol_version` settles: the requested one when known, else
// "2025-11-25" with a logged warning.
nlohmann::ordered_json handle_initialize(const nlohmann::json& params, Connection& connection);

// The "server/discover" answer: "resultType", "supportedVersions",
// "capabilities", "ttlMs" 0, "cacheScope" "private" and "_meta" with the
// server's implementation record.
nlohmann::ordered_json handle_discover();

}  // namespace sarvel::mcp

namespace sarvel {
using mcp::dispatch_request;
using mcp::has_negotiation_meta;
}  // namespace sarvel
