/*
 * Wires the `serve` command together. `run_serve` resolves the key and endpoint, then builds two
 * HTTP clients on the runtime's executor: one for the search service, wrapped in an
 * `ApiSearchProvider`, and one for page fetches. Both go into one constant `ResearchServer`. A
 * stdio transport is paired with a `ResearchHandler` that sends each request to
 * `dispatch_request`. The handshake must succeed before the service loop is spawned, and
 * `run_serve` then waits on the loop and passes its failure up. The handler's `Connection` is the
 * one mutable shared state, recording meta negotiation and peer info.
 */
#include "serve/serve.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "config/config.h"
#include "http/http_client.h"
#include "install/install.h"
#include "log/log.h"
#include "mcp/connection.h"
#include "mcp/dispatch.h"
#include "mcp/handshake.h"
#include "mcp/service_loop.h"
#include "mcp/stdio_transport.h"
#include "page/fetch.h"
#include "provider/api_search_provider.h"
#include "runtime/task.h"
#include "text/ascii.h"
#include "tools/research_server.h"

namespace sarvel {

namespace {

// Target name used for this file's log lines, including the no-key warning.
constexpr std::string_view kLogTarget = "sarvel_desktop";

// The research server and its connection, as the MCP layer sees them.
class ResearchHandler final : public mcp::RequestHandler {
 public:
  ResearchHandler(std::shared_ptr<const ResearchServer> server, std::shared_ptr<Connection> connection)
      : server_(std::move(server)), connection_(std::move(connection)) {}

  // Each request is forwarded with the shared server and connection; the method and params are
  // moved in, not copied.
  asio::awaitable<Result<nlohmann::ordered_json, ErrorData>> handle_request(std::string method,
                                                                            nlohmann::json params) override {
    return dispatch_request(server_, connection_, std::move(method), std::move(params));
  }
  bool negotiates_by_meta(const nlohmann::json& params) const override {
    return has_negotiation_meta(params);
  }
  // Both setters write to the shared connection, which `dispatch_request` also receives, so later
  // requests see what the handshake recorded.
  void mark_meta_negotiated() override { connection_->set_meta_negotiated(); }
  void set_peer_info(nlohmann::json params) override { connection_->set_peer_info(std::move(params)); }

 private:
  std::shared_ptr<const ResearchServer> server_;
  std::shared_ptr<Connection> connection_;
};

// Accepted only when the whole variable is decimal digits and the value is positive; checking the
// first byte rejects the sign and leading white space that `strtoll` would skip. Example: "250"
// gives 250 ms, while "+250", " 250", "250ms" and "0" give the default 5000 ms.
std::chrono::milliseconds drain_timeout() {
  const char* text = std::getenv(kDrainTimeoutVariable);
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (*end == '\0' && ms > 0 && ascii::is_digit(text[0])) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(5000);
}

// The two clients differ only in user agent; a build failure gets the same context line for both.
Result<std::shared_ptr<http::HttpClient>> build_client(Runtime& runtime, std::string_view user_agent) {
  auto client = http::HttpClient::create(runtime.executor(), http::HttpClientOptions{
                                                           .user_agent = std::string(user_agent),
                                                           .timeout = kClientTimeout,
                                                       });
  if (!client) return client.error().context("building the HTTP client failed");
  return client;
}

}  // namespace

asio::awaitable<Result<void>> run_serve(Runtime& runtime) {
  install_logger();
  // Done before any client or transport exists.
  auto_install_if_needed();

  std::optional<std::string> api_key = resolve_api_key();
  // A missing key only warns; the provider is still built, and each search then fails with the
  // no-key message.
  if (!api_key) log_warn(kLogTarget, kNoKeyWarning);
  std::string endpoint = resolve_endpoint();

  auto service_client = build_client(runtime, kServiceUserAgent);
  if (!service_client) co_return std::move(service_client).error();
  auto provider = std::make_shared<const ApiSearchProvider>(std::move(endpoint), std::move(api_key),
                                                            std::move(*service_client));
  auto page_client = build_client(runtime, kPageUserAgent);
  if (!page_client) co_return std::move(page_client).error();
  // One server, shared by every request the handler dispatches.
  auto server = std::make_shared<const ResearchServer>(ResearchServer{provider, std::move(*page_client)});

  // Standard input and output are driven through the runtime's blocking executor.
  auto transport = std::make_shared<mcp::StdioTransport>(runtime.blocking_executor(), STDIN_FILENO,
                                                         STDOUT_FILENO);
  auto handler = std::make_shared<ResearchHandler>(server, std::make_shared<Connection>());

  auto opened = co_await mcp::perform_handshake(*transport, *handler);
  // A failed handshake ends serve at once; the service loop never starts.
  if (!opened) co_return opened;

  // The loop runs as its own task on the runtime's executor, and `join` yields its failure, which
  // is passed up unchanged.
  auto loop = spawn(runtime.executor(),
                    mcp::run_service_loop(runtime.executor(), transport, handler,
                                          mcp::ServiceOptions{.drain_timeout = drain_timeout()}));
  auto served = co_await loop.join();
  if (!served) co_return std::move(served).error();
  co_return Result<void>();
}

}  // namespace sarvel
