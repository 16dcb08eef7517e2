// One JSON-RPC line from the peer, up to and including the answer the
// dispatch writes for it. Searches and page fetches fail at once, so the
// tools run their error paths without any network traffic.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "mcp/connection.h"
#include "mcp/dispatch.h"
#include "mcp/json_rpc.h"
#include "mcp/notifications.h"

namespace {

using namespace sarvel;

// Every search ends at once with a provider error, so tools that search take their failure path
// and make no network traffic.
class OfflineSearch final : public SearchProvider {
 public:
  // The request is ignored; each call gives the same error.
  asio::awaitable<SearchOutcome> search(const SearchRequest&) const override {
    co_return SearchError::provider("offline");
  }
};

// Every send fails with a Request error that carries the requested URL, so page fetches fail
// without opening a connection.
class OfflineHttp final : public http::HttpClient {
 public:
  asio::awaitable<Result<http::HttpResponse, http::HttpError>> send(http::HttpRequest request) override {
    co_return http::HttpError(http::HttpErrorKind::Request, request.url);
  }
};

// A trap is reported by the fuzzer as a crash, so an encoded answer that is not well-formed JSON
// stops the run.
void check_json(const std::string& line) {
  if (!nlohmann::json::accept(line)) __builtin_trap();
}

// Dispatches one request and encodes its result or its error under the request's id; both
// encodings must be valid JSON.
asio::awaitable<void> answer(std::shared_ptr<const ResearchServer> server,
                             std::shared_ptr<mcp::Connection> connection, mcp::JsonRpcRequest request) {
  auto answered = co_await mcp::dispatch_request(server, connection, request.method, request.params);
  if (answered) {
    check_json(mcp::encode_result(request.id, *answered));
  } else {
    check_json(mcp::encode_error(request.id, answered.error()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so one io_context and one server serve every input; the restart after each run lets
  // the same context run again.
  static asio::io_context io;
  static const auto server = std::make_shared<const ResearchServer>(
      ResearchServer{std::make_shared<OfflineSearch>(), std::make_shared<OfflineHttp>()});

  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = mcp::parse_line(line);
  auto* message = std::get_if<mcp::JsonRpcMessage>(&parsed);
  if (message == nullptr) return 0;
  // Notifications only exercise the cancellation-id reader and the debug notation; only requests
  // go on to dispatch.
  if (auto* notification = std::get_if<mcp::JsonRpcNotification>(message)) {
    (void)mcp::cancelled_request_id(*notification);
  }
  (void)mcp::debug_notation(*message);
  auto* request = std::get_if<mcp::JsonRpcRequest>(message);
  if (request == nullptr) return 0;

  // A fresh connection, and one that has been opened by an initialize.
  for (int opened = 0; opened < 2; ++opened) {
    auto connection = std::make_shared<mcp::Connection>();
    if (opened) {
      connection->set_peer_info(nlohmann::json{{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()}});
    }
    // Each answer is spawned detached; io.run returns once the coroutine and all work it started
    // have finished, and restart clears the stopped state for the next round.
    asio::co_spawn(io, answer(server, connection, *request), asio::detached);
    io.run();
    io.restart();
  }
  return 0;
}
