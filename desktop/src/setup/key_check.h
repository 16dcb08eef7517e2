// The key check: one cheap request to the search service that succeeds only
// with a valid key and spends no search credit (an MCP `tools/list` POSTed to
// the endpoint followed by "/mcp").
//
// Each check builds an HTTP client of its own (no User-Agent header, a total
// time-out of 15 s by default) on the calling coroutine's executor. May be
// awaited from any runtime thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "error.h"

namespace sarvel {

// The fixed JSON-RPC request the check sends (249 bytes, no line feed).
inline constexpr std::string_view kKeyCheckBody =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
    R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"sarvel-desktop","version":"1.0"}}}})";

struct KeyCheckOptions {
  // Bounds the whole exchange; there is no retry.
  std::chrono::milliseconds timeout{15000};
};

// Checks `key` against `resolve_endpoint()` + "/mcp". The answer is decided
// at the response head; no body is read. Success only for status 200.
// Otherwise an error without causes whose message
// is "key rejected (rotated or revoked?) — get a fresh one at {portal}" for
// 401, "unexpected response HTTP {status}" for any other status, or the HTTP
// client's own text (e.g. "error sending request for url (...)") when no
// response arrived or the URL cannot be used. The key never appears in any
// message.
asio::awaitable<Result<void>> check_api_key(std::string key, KeyCheckOptions options = {});

}  // namespace sarvel
