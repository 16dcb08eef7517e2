// The MCP protocol versions this server speaks, how they compare, and the
// negotiation of the version of a connection opened by "initialize".
//
// Safe to use from any thread.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sarvel::mcp {

// The protocol versions this server speaks, oldest first. A version text is
// known when it equals one of them exactly.
inline constexpr std::array<std::string_view, 5> kKnownProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
// The version answered to an "initialize" that asks for an unknown one.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
// From this version on, results carry "resultType" and `_meta` negotiation
// applies.
inline constexpr std::string_view kResultTypeVersion = "2026-07-28";

bool is_known_protocol_version(std::string_view version);

// True when `version` is not less than "2026-07-28", comparing byte by byte
// (a proper prefix sorts first). Applies to any text, known or not.
bool is_at_or_after_result_type_version(std::string_view version);

// The "protocolVersion" of initialize params when it is a string (a view into
// `params`), else the empty text.
std::string_view requested_protocol_version(const nlohmann::json& params);

// The version settled for an "initialize" that asks for `requested`:
// `requested` itself when it is known, else kDefaultProtocolVersion, and then
// the warning "client requested unsupported protocol version; falling back to
// server default" is logged (target "sarvel_desktop::mcp", fields
// `client_requested` and `server_fallback`). The result views `requested` or
// the default.
//
// Every "initialize" calls this once for its answer (`handle_initialize`).
// The start-up handshake calls it a second time, for the same params, when it
// puts the settled version on record for later requests (a later
// "initialize" keeps its version as sent). So a fallback at start-up is
// logged twice, once for the answer and once for the record: both lines are
// part of the server's log output and are kept on purpose.
std::string_view negotiate_protocol_version(std::string_view requested);

}  // namespace sarvel::mcp
