// The notifications of MCP as this server reads them: which methods the
// protocol defines, for which side, and the forms of their params. The
// JSON-RPC layer (mcp/json_rpc.h) asks these questions while it sorts lines;
// the service loop reads the id of a cancellation.
//
// Pure functions: safe to call from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/json_rpc.h"

namespace sarvel::mcp {

// True for a method that begins with "notifications/" but is no notification
// the protocol defines, for either side. Such a notification is ignored,
// whatever its shape.
bool is_undefined_notification(std::string_view method);

// Whether a notification of `method` with `params` is a message a client may
// send: false for the notifications the protocol defines for the server to
// send ("notifications/message", "notifications/tools/list_changed", ...),
// and for those it defines for the client ("notifications/cancelled",
// "notifications/initialized", "notifications/progress",
// "notifications/roots/list_changed") whose params lack their form; true for
// any other method.
bool is_client_notification(std::string_view method, const nlohmann::json& params);

// The "requestId" of a well-formed "notifications/cancelled".
const nlohmann::json* cancelled_request_id(const JsonRpcNotification& notification);

}  // namespace sarvel::mcp
