// The forms that MCP gives the params of requests and notifications: one
// check per form, for the method table (mcp/dispatch.cpp) and the
// notification table (mcp/notifications.cpp) to name in their rows.
//
// Common rules of request params:
// - Params that a method may go without may be absent (JSON null); when
//   present they must be an object.
// - Members the schema does not name are ignored.
// - An optional member may be absent or null; when it has any other value,
//   that value must have the member's type.
// - "_meta", when present and not null, must be an object; its
//   "progressToken", when present, must be a string or a number.
//
// Pure functions: safe to call from any thread; they never throw.
#pragma once

#include <nlohmann/json.hpp>

namespace sarvel::mcp {

// A `ClientCapabilities` object: "experimental" and "extensions" are objects
// whose values are objects; "roots" is an object whose "listChanged", when
// present, is a boolean; "sampling", "elicitation" and "tasks" are objects.
bool is_client_capabilities(const nlohmann::json& value);

// An `Implementation`: "name" and "version" strings; "title", "description"
// and "websiteUrl" strings when present; "icons" an array of objects each
// holding a string "src" when present.
bool is_implementation(const nlohmann::json& value);

// The request's "_meta" object, or null when params hold none (also when
// "_meta" is not an object).
const nlohmann::json* request_meta(const nlohmann::json& params);

// Request params, by form:
// "ping", "server/discover", "subscriptions/listen": optional params.
bool optional_params(const nlohmann::json& params);
// "tools/list", "prompts/list", "resources/list", "resources/templates/list":
// optional params; "cursor" a string.
bool paginated_params(const nlohmann::json& params);
// "initialize": "protocolVersion" string, "capabilities" a
// ClientCapabilities, "clientInfo" an Implementation.
bool initialize_params(const nlohmann::json& params);
// "tools/call": "name" string; "arguments" an object; "task" an object.
bool call_tool_params(const nlohmann::json& params);
// "completion/complete": "ref" an object with "type" "ref/prompt" and a
// string "name", or "ref/resource" and a string "uri"; "argument" an object
// with strings "name" and "value"; "context" an object whose "arguments" is
// an object of strings.
bool complete_params(const nlohmann::json& params);
// "logging/setLevel": "level" one of the eight logging level names.
bool set_level_params(const nlohmann::json& params);
// "prompts/get": "name" string; "arguments" an object of strings.
bool get_prompt_params(const nlohmann::json& params);
// "resources/read", "resources/subscribe", "resources/unsubscribe": "uri"
// string.
bool uri_params(const nlohmann::json& params);
// "tasks/get", "tasks/update", "tasks/cancel": "taskId" string.
bool task_params(const nlohmann::json& params);

// Notification params, by form (no "_meta" rule applies):
// "notifications/initialized", "notifications/roots/list_changed": absent,
// null or an object.
bool optional_object_params(const nlohmann::json& params);
// "notifications/cancelled": an object; "requestId" a string or an integer,
// "reason" a string.
bool cancelled_params(const nlohmann::json& params);
// "notifications/progress": an object; "progressToken" a string or a number,
// "progress" a number, "total" a number, "message" a string.
bool progress_params(const nlohmann::json& params);

}  // namespace sarvel::mcp
