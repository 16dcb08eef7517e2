// The MCP initialize handshake, and the server side of a connection as the
// handshake and the service loop see it.
//
// The handshake runs once per connection, before the service loop, in one
// coroutine: it takes messages one at a time and answers the few it accepts
// itself, without starting tasks.
#pragma once

#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "error.h"
#include "mcp/protocol.h"
#include "mcp/stdio_transport.h"

namespace sarvel::mcp {

// What answers requests. `handle_request` is called from many tasks at once,
// on any worker thread; the other members from the handshake only.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // The answer to one request ("initialize" included): a result object or an
  // error. `params` is null when the request has none.
  virtual asio::awaitable<Result<nlohmann::ordered_json, ErrorData>> handle_request(
      std::string method, nlohmann::json params) = 0;

  // Whether `params` carry both `_meta` negotiation keys, well-formed.
  virtual bool negotiates_by_meta(const nlohmann::json& params) const = 0;
  // The connection is being opened by such a request instead of "initialize".
  virtual void mark_meta_negotiated() = 0;
  // Replaces the client's initialize params on record.
  virtual void set_peer_info(nlohmann::json params) = 0;
};

// Waits (without a time limit) for the message that opens the connection:
// - "ping": answered with an empty result; keeps waiting.
// - "initialize" answered with a result: the params on record get the
//   protocol version that `negotiate_protocol_version` settles (the requested
//   one when known, else the default, with a second warning), the result is
//   written; success.
// - "initialize" answered with an error: the error is written; fails with
//   "initialize failed: CODE: MESSAGE" (and "(DATA)" when there is data).
// - any other request negotiating through `_meta`: the connection is marked,
//   the answer written; success.
// - anything else: fails with "expect initialized request, but received:
//   Some(...)" and writes nothing.
// - end of input or a failed read: fails with "connection closed: initialize
//   request".
// Lines that are not JSON are skipped, JSON that is no message gets -32600,
// unknown "notifications/..." are ignored. A failed write fails with "Send
// message error TRANSPORT ERROR, when STEP".
asio::awaitable<Result<void>> perform_handshake(StdioTransport& transport, RequestHandler& handler);

}  // namespace sarvel::mcp
