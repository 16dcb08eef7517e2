#include "setup/key_check.h"

#include <memory>
#include <utility>

#include <asio/this_coro.hpp>

#include "config/config.h"
#include "config/settings.h"
#include "http/http_client.h"

namespace sarvel {

asio::awaitable<Result<void>> check_api_key(std::string key, KeyCheckOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto client =
      http::HttpClient::create(executor, http::HttpClientOptions{.user_agent = std::nullopt, .timeout = options.timeout});
  if (!client) co_return client.error();

  http::HttpRequest request{
      .method = "POST",
      .url = resolve_endpoint() + "/mcp",
      .headers =
          {
              {.name = "Authorization", .value = "Bearer " + std::move(key), .sensitive = true},
              {.name = "Content-Type", .value = "application/json"},
              {.name = "Accept", .value = "application/json, text/event-stream"},
              {.name = "MCP-Protocol-Version", .value = "2026-07-28"},
              {.name = "Mcp-Method", .value = "tools/list"},
          },
      .body = std::string(kKeyCheckBody),
      .timeout = std::nullopt,
      // The status says it all: a service that goes on to stream (it is
      // told it may answer with an event stream) or stalls after its head
      // must not hold the check until the time-out.
      .complete_at_head = [](unsigned) { return true; },
  };
  auto response = co_await (*client)->send(std::move(request));
  if (!response) co_return Error(response.error().text());

  const unsigned status = response->status;
  if (status == 200) co_return Result<void>{};
  if (status == 401) {
    co_return Error("key rejected (rotated or revoked?) — get a fresh one at " +
                    std::string(kKeyPortalUrl));
  }
  co_return Error("unexpected response HTTP " + std::to_string(status));
}

}  // namespace sarvel
