// The `serve` command: the MCP server on standard input and output.
//
// `run_serve` installs the logger, brings the installed assets up to date,
// builds the search provider and the two HTTP clients, performs the MCP
// initialize handshake and serves requests until standard input ends.
// Nothing is written to standard output before the handshake. Called once
// per process, from `main`, which blocks on it with `Runtime::block_on`.
#pragma once

#include <chrono>
#include <string_view>

#include <asio/awaitable.hpp>

#include "config/settings.h"
#include "error.h"
#include "runtime/runtime.h"

namespace sarvel {

// User agent of the service HTTP client: "sarvel-desktop/" and kVersion. The
// page client uses the browser user agent of the page fetches
// (`kPageUserAgent`); both clients have a 30-second total time-out.
inline constexpr std::string_view kServiceUserAgent = "sarvel-desktop/" SARVEL_VERSION;
inline constexpr std::chrono::seconds kClientTimeout{30};

// Logged (WARN, target "sarvel_desktop") when no API key is configured.
inline constexpr std::string_view kNoKeyWarning =
    "no Sarvel API key configured; search tools will prompt for setup";

// Milliseconds that running requests get after input has ended, instead of
// 5000; a positive decimal number, anything else is ignored. For tests.
inline constexpr const char* kDrainTimeoutVariable = "SARVEL_SERVE_DRAIN_MS";

// Completes with success once input has ended and in-flight responses have
// been written (or the drain time ran out). Fails when an HTTP client cannot
// be built or the handshake fails ("connection closed: initialize request",
// "expect initialized request, but received: ...", "initialize failed: ...",
// "Send message error ..., when ..."), or with "task panicked: ..." when the
// service loop itself fails.
asio::awaitable<Result<void>> run_serve(Runtime& runtime);

}  // namespace sarvel
