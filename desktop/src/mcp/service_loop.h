// The service loop of an open MCP connection: reads messages until input
// ends, runs each request in a task of its own and writes the responses in
// the order the requests finish, then drains.
//
// Rules the peer sees:
// - lines that are not JSON are skipped; JSON that is no valid message gets
//   the error -32600 "Invalid request" without "id"; "notifications/..."
//   that the protocol does not define are ignored;
// - `notifications/cancelled` naming a running request drops its response
//   (the work itself runs on);
// - a response that cannot be written is logged ("Error sending response")
//   and serving goes on;
// - at end of input (or a failed read, logged as "Error reading from
//   stream: ..."), running requests get `drain_timeout` to finish and be
//   answered; after that they are abandoned with the warning "timed out
//   draining in-flight responses" and their responses are never written.
#pragma once

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "mcp/handshake.h"
#include "mcp/stdio_transport.h"

namespace sarvel::mcp {

struct ServiceOptions {
  // How long running requests may still take once input has ended.
  std::chrono::milliseconds drain_timeout{5000};
};

// Serves until input ends and the drain is over. Request tasks run on
// `executor` (the runtime's worker pool); tasks abandoned at the drain
// deadline keep running until the runtime stops them, but write nothing.
asio::awaitable<void> run_service_loop(asio::any_io_executor executor,
                                       std::shared_ptr<StdioTransport> transport,
                                       std::shared_ptr<RequestHandler> handler, ServiceOptions options);

}  // namespace sarvel::mcp
