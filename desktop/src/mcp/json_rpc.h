// JSON-RPC 2.0 messages as they cross standard input and output: what one
// input line holds (a request, a notification, a response, an error message,
// JSON that is no valid message, or no JSON at all) and the written form of
// the answers. Knows messages, not methods: params travel raw, and which
// notifications the protocol defines is asked of mcp/notifications.h.
//
// Pure functions over values: safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mcp/protocol.h"

namespace sarvel::mcp {

// Nesting deeper than this makes a line "not JSON": the parser and the
// destructor of a value recurse, and a peer must not be able to exhaust the
// stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// A request: "id" (a string or an integer, kept as received so that it is
// echoed back unchanged) and "method". `params` is null when absent.
struct JsonRpcRequest {
  nlohmann::json id;
  std::string method;
  nlohmann::json params;
};

struct JsonRpcNotification {
  std::string method;
  nlohmann::json params;
};

// A response from the peer: "id" with "result".
struct JsonRpcResponse {
  nlohmann::json id;
  nlohmann::json result;
};

// An error message from the peer: "id" with "error" ("code" and "message").
struct JsonRpcErrorMessage {
  nlohmann::json id;
  nlohmann::json error;
};

using JsonRpcMessage =
    std::variant<JsonRpcRequest, JsonRpcNotification, JsonRpcResponse, JsonRpcErrorMessage>;

// A line that does not parse as JSON (or nests too deeply): skipped.
struct NotJson {};
// JSON that is no valid message: answered with -32600 "Invalid request".
struct InvalidMessage {};
// A "notifications/..." message that this protocol does not define: ignored.
struct IgnoredNotification {
  std::string method;
};

using ParsedLine = std::variant<JsonRpcMessage, NotJson, InvalidMessage, IgnoredNotification>;

// Parses `text` as one JSON value; nothing when it is not JSON, is not valid
// UTF-8 inside a string, or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_json(std::string_view text);

// Sorts a parsed value into a message, an invalid message or an ignored
// notification. Rules: an object with "jsonrpc" "2.0"; with a string
// "method", it is a request when it has an "id" (string or integer) and a
// notification otherwise; without "method", an "id" with "result" is a
// response and an "id" with an "error" object (integer "code", string
// "message") an error message. A notification must be one a client may
// send (`is_client_notification`); one whose method begins with
// "notifications/" but that the protocol does not define is ignored, whatever
// its shape (`is_undefined_notification`).
ParsedLine classify_message(nlohmann::json value);

// `parse_json` followed by `classify_message`.
ParsedLine parse_line(std::string_view line);

// Compact JSON texts, without the line feed:
// {"jsonrpc":"2.0","id":ID,"result":RESULT}
std::string encode_result(const nlohmann::json& id, const nlohmann::ordered_json& result);
// {"jsonrpc":"2.0","id":ID,"error":{"code":..,"message":..[,"data":..]}}
std::string encode_error(const nlohmann::json& id, const ErrorData& error);
// {"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}}: no "id".
std::string encode_invalid_request();

// A message in debug notation, for failure texts, e.g.
// Request { id: 1, method: "tools/list", params: {} }.
std::string debug_notation(const JsonRpcMessage& message);

}  // namespace sarvel::mcp
