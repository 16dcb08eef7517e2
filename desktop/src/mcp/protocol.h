// MCP wire types: the error record, the tool description and the written
// forms of results. The protocol versions are in mcp/protocol_version.h, the
// forms of params in mcp/param_forms.h.
//
// Everything here is a plain value or a pure function: safe to use from any
// thread. Output objects are `nlohmann::ordered_json` so that keys come out in
// the order the protocol writes them; optional fields that are absent are left
// out, never written as null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "mcp/protocol_version.h"
#include "tools/call_tool_result.h"

namespace sarvel::mcp {

// The two `_meta` keys by which a request negotiates on its own.
inline constexpr std::string_view kMetaProtocolVersionKey =
    "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilitiesKey =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfoKey = "io.modelcontextprotocol/serverInfo";

// What this MCP layer calls itself in "serverInfo".
inline constexpr std::string_view kServerName = "sarvel-mcp";
inline constexpr std::string_view kServerVersion = kVersion;

// JSON-RPC error codes used by the server.
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kUnsupportedProtocolVersion = -32022;

// A JSON-RPC error: written as "code", "message" and, when present, "data".
struct ErrorData {
  std::int32_t code;
  std::string message;
  std::optional<nlohmann::json> data;
};

nlohmann::ordered_json to_json(const ErrorData& error);

// -32601 with the method's name as the message and no data.
ErrorData method_not_found(std::string_view method);

// The MCP tool description that "tools/list" shows. Written in field order;
// absent optional fields are left out.
struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
};

struct Tool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  // Shared with the schema cache of the thread that built the tool; never
  // null for a tool of the router.
  std::shared_ptr<const nlohmann::ordered_json> input_schema;
  std::shared_ptr<const nlohmann::ordered_json> output_schema;
  std::optional<ToolAnnotations> annotations;
  std::optional<nlohmann::ordered_json> icons;
  std::optional<nlohmann::ordered_json> meta;
};

nlohmann::ordered_json to_json(const ToolAnnotations& annotations);
nlohmann::ordered_json to_json(const Tool& tool);

// The written form of a tool's result: "resultType" ("complete", only when
// `with_result_type`), "content" (one text item: "type" "text", then "text")
// and "isError".
nlohmann::ordered_json to_json(const CallToolResult& result, bool with_result_type);

}  // namespace sarvel::mcp

namespace sarvel {
// The transport and the handshake spell these without the sub-namespace.
using mcp::ErrorData;
using mcp::kDefaultProtocolVersion;
using mcp::kKnownProtocolVersions;
using mcp::to_json;
}  // namespace sarvel
