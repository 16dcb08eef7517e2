/*
 * Opens a stdio MCP connection. It reads messages until one opens the session, answering pings on
 * the way and skipping lines that are not JSON and notifications the protocol does not define; for
 * any other line that yields no message, it sends an invalid-request error. An "initialize"
 * request is answered through the handler, which then gets the params with the settled protocol
 * version on record. A request carrying negotiation `_meta` marks the connection as
 * meta-negotiated and is answered directly. Any other first message, end of input or failed read
 * ends with an error.
 */
#include "mcp/handshake.h"

#include <optional>
#include <variant>

#include "log/log.h"
#include "mcp/json_rpc.h"

namespace sarvel::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "sarvel_desktop::mcp";

// "CODE: MESSAGE", then "(DATA)" when the error carries data.
std::string error_text(const ErrorData& error) {
  // For example, code -32602 with message "bad" and no data gives "-32602: bad".
  std::string text = std::to_string(error.code);
  text += ": ";
  text += error.message;
  if (error.data) {
    text += '(';
    text += error.data->dump(-1, ' ', false, json::error_handler_t::replace);
    text += ')';
  }
  return text;
}

asio::awaitable<Result<void>> send(StdioTransport& transport, std::string message, std::string_view step) {
  auto sent = co_await transport.send(std::move(message));
  if (!sent) {
    // The transport's reason is kept, with the step named after it for context.
    co_return Error("Send message error " + sent.error().message() + ", when " + std::string(step));
  }
  co_return Result<void>();
}

// The next message of the connection; nothing at end of input or when a read
// failed. Lines that carry no message are dealt with on the way.
asio::awaitable<Result<std::optional<JsonRpcMessage>>> next_message(StdioTransport& transport) {
  for (;;) {
    auto line = co_await transport.read_line();
    // A failed read is treated like end of input: the caller sees no message.
    if (!line || !*line) co_return std::optional<JsonRpcMessage>();
    ParsedLine parsed = parse_line(**line);
    if (auto* message = std::get_if<JsonRpcMessage>(&parsed)) {
      co_return std::optional<JsonRpcMessage>(std::move(*message));
    }
    if (std::holds_alternative<NotJson>(parsed)) {
      log_debug(kLogTarget, "skipping a line that is not JSON");
    } else if (auto* ignored = std::get_if<IgnoredNotification>(&parsed)) {
      log_trace(kLogTarget, "ignoring a notification this protocol does not define",
                {{"method", ignored->method}});
    } else {
      // Only a failure to send this error ends the loop; otherwise reading goes on.
      auto sent = co_await send(transport, encode_invalid_request(), "sending error response");
      if (!sent) co_return std::move(sent).error();
    }
  }
}

// Answers "initialize" and puts the settled version on record, so that the
// version in force of later requests is the one the answer names.
asio::awaitable<Result<void>> initialize(StdioTransport& transport, RequestHandler& handler,
                                         JsonRpcRequest request) {
  // A copy is kept because the params are moved into the handler but are needed afterwards for the
  // record.
  json params = request.params;
  auto answer = co_await handler.handle_request(std::move(request.method), std::move(request.params));
  if (!answer) {
    // `request.id` is still intact, since only the method and params were moved out.
    auto sent = co_await send(transport, encode_error(request.id, answer.error()), "sending error response");
    if (!sent) co_return sent;
    co_return Error("initialize failed: " + error_text(answer.error()));
  }

  // Settling the version again logs a fallback a second time: see
  // `negotiate_protocol_version`.
  std::string settled(negotiate_protocol_version(requested_protocol_version(params)));
  // The record names the version the answer settled on, not the one the client asked for.
  params["protocolVersion"] = std::move(settled);
  handler.set_peer_info(std::move(params));

  // The peer info is on record before the answer is sent, so requests that follow it see the
  // settled version.
  co_return co_await send(transport, encode_result(request.id, *answer), "sending initialize response");
}

}  // namespace

asio::awaitable<Result<void>> perform_handshake(StdioTransport& transport, RequestHandler& handler) {
  for (;;) {
    auto message = co_await next_message(transport);
    if (!message) co_return std::move(message).error();
    if (!*message) co_return Error("connection closed: initialize request");

    auto* request = std::get_if<JsonRpcRequest>(&**message);
    // Pings before initialization are answered with an empty object and the loop keeps waiting.
    if (request != nullptr && request->method == "ping") {
      auto sent = co_await send(transport, encode_result(request->id, ordered_json::object()),
                                "sending pre-init ping response");
      if (!sent) co_return sent;
      continue;
    }
    if (request != nullptr && request->method == "initialize") {
      auto done = co_await initialize(transport, handler, std::move(*request));
      if (done) log_info(kLogTarget, "Service initialized as server");
      co_return done;
    }
    // This request opens the session itself, so the connection is marked before its answer is
    // computed.
    if (request != nullptr && handler.negotiates_by_meta(request->params)) {
      handler.mark_meta_negotiated();
      auto answer = co_await handler.handle_request(request->method, request->params);
      std::string text = answer ? encode_result(request->id, *answer) : encode_error(request->id, answer.error());
      auto sent = co_await send(transport, std::move(text), "sending negotiated request response");
      // The handshake counts as done once the answer is sent, whether that answer is a result or
      // an error.
      if (sent) log_info(kLogTarget, "Service initialized as server");
      co_return sent;
    }
    // Any other message, whether a notification, a response or a request of another method, ends
    // the handshake naming it in debug notation.
    co_return Error("expect initialized request, but received: Some(" + debug_notation(**message) + ")");
  }
}

}  // namespace sarvel::mcp
