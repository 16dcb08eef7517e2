// MCP wire types: protocol versions, the error record, the tool description
// and the written forms of results, plus the shape checks that tell whether a
// request's params have the form MCP gives its method.
//
// Everything here is a plain value or a pure function: safe to use from any
// thread. Output objects are `nlohmann::ordered_json` so that keys come out in
// the order the protocol writes them; optional fields that are absent are left
// out, never written as null.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/call_tool_result.h"

namespace sarvel::mcp {

// The protocol versions this server speaks, oldest first. A version text is
// known when it equals one of them exactly.
inline constexpr std::array<std::string_view, 5> kKnownProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
// The version answered to an "initialize" that asks for an unknown one.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
// From this version on, results carry "resultType" and `_meta` negotiation
// applies.
inline constexpr std::string_view kResultTypeVersion = "2026-07-28";

// The two `_meta` keys by which a request negotiates on its own.
inline constexpr std::string_view kMetaProtocolVersionKey =
    "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilitiesKey =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfoKey = "io.modelcontextprotocol/serverInfo";

// What this MCP layer calls itself in "serverInfo".
inline constexpr std::string_view kServerName = "sarvel-mcp";
inline constexpr std::string_view kServerVersion = "1.1.1";

// JSON-RPC error codes used by the server.
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kUnsupportedProtocolVersion = -32022;

bool is_known_protocol_version(std::string_view version);

// True when `version` is not less than "2026-07-28", comparing byte by byte
// (a proper prefix sorts first). Applies to any text, known or not.
bool is_at_or_after_result_type_version(std::string_view version);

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

// Shape checks of request params, following the MCP schema. Common rules:
// - Params that a method may go without may be absent (JSON null); when
//   present they must be an object.
// - Members the schema does not name are ignored.
// - An optional member may be absent or null; when it has any other value,
//   that value must have the member's type.
// - "_meta", when present and not null, must be an object; its
//   "progressToken", when present, must be a string or a number.

// A `ClientCapabilities` object: "experimental" and "extensions" are objects
// whose values are objects; "roots" is an object whose "listChanged", when
// present, is a boolean; "sampling", "elicitation" and "tasks" are objects.
bool is_client_capabilities(const nlohmann::json& value);

// An `Implementation`: "name" and "version" strings; "title", "description"
// and "websiteUrl" strings when present; "icons" an array of objects each
// holding a string "src" when present.
bool is_implementation(const nlohmann::json& value);

// Whether `params` has the form that MCP gives `method`. Methods this server
// does not list are always true (their params are not read). Per method:
// - "initialize": "protocolVersion" string, "capabilities" a
//   ClientCapabilities, "clientInfo" an Implementation.
// - "ping", "server/discover", "subscriptions/listen": optional params.
// - "tools/list", "prompts/list", "resources/list",
//   "resources/templates/list": optional params; "cursor" a string.
// - "tools/call": "name" string; "arguments" an object; "task" an object.
// - "completion/complete": "ref" an object with "type" "ref/prompt" and a
//   string "name", or "ref/resource" and a string "uri"; "argument" an object
//   with strings "name" and "value"; "context" an object whose "arguments"
//   is an object of strings.
// - "logging/setLevel": "level" one of the eight logging level names.
// - "prompts/get": "name" string; "arguments" an object of strings.
// - "resources/read", "resources/subscribe", "resources/unsubscribe": "uri"
//   string.
// - "tasks/get", "tasks/update", "tasks/cancel": "taskId" string.
bool params_have_form(std::string_view method, const nlohmann::json& params);

// The request's "_meta" object, or null when params hold none (also when
// "_meta" is not an object).
const nlohmann::json* request_meta(const nlohmann::json& params);

}  // namespace sarvel::mcp

namespace sarvel {
// The transport and the handshake spell these without the sub-namespace.
using mcp::ErrorData;
using mcp::kDefaultProtocolVersion;
using mcp::kKnownProtocolVersions;
using mcp::to_json;
}  // namespace sarvel
