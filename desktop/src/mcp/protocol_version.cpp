/*
 * Checks version texts against the known list and settles the version an "initialize" asks for,
 * logging a warning whenever it falls back. The result-type test is plain byte order, which for
 * these fixed-width texts follows their calendar order.
 */
#include "mcp/protocol_version.h"

#include <algorithm>
#include <string>

#include "log/log.h"

namespace sarvel::mcp {

namespace {

constexpr std::string_view kLogTarget = "sarvel_desktop::mcp";

}  // namespace

bool is_known_protocol_version(std::string_view version) {
  // Exact match only: "2025-06-18 " with a trailing space is unknown.
  return std::find(kKnownProtocolVersions.begin(), kKnownProtocolVersions.end(), version) !=
         kKnownProtocolVersions.end();
}

bool is_at_or_after_result_type_version(std::string_view version) {
  // string_view compares through char_traits<char>, i.e. as unsigned bytes.
  return version.compare(kResultTypeVersion) >= 0;
}

std::string_view requested_protocol_version(const nlohmann::json& params) {
  // Non-object params, or a missing or non-string version, give the empty text, which is never
  // known, so negotiation then falls back.
  if (!params.is_object()) return {};
  auto it = params.find("protocolVersion");
  if (it == params.end() || !it->is_string()) return {};
  // The view points into `params` and is valid only while that string lives unchanged.
  return it->get_ref<const std::string&>();
}

std::string_view negotiate_protocol_version(std::string_view requested) {
  if (is_known_protocol_version(requested)) return requested;
  log_warn(kLogTarget, "client requested unsupported protocol version; falling back to server default",
           {{"client_requested", std::string(requested)},
            {"server_fallback", std::string(kDefaultProtocolVersion)}});
  return kDefaultProtocolVersion;
}

}  // namespace sarvel::mcp
