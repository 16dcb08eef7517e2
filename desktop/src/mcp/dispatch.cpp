/*
 * Answers one MCP request through a fixed method table. `find_method` picks the row, and the row's
 * form check decides whether the params count. `dispatch_request` then applies the version and
 * `_meta` checks and calls the row's handler with a `RequestContext`. The context carries the
 * server, the shared `Connection` and the params, plus whether the `_meta` check passed and which
 * protocol version is in force. Handlers use that version to decide whether results carry
 * "resultType". A well-formed "initialize" skips the checks and records the client's params on the
 * connection.
 */
#include "mcp/dispatch.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "mcp/param_forms.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_router.h"

namespace sarvel::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Answer = Result<ordered_json, ErrorData>;

// What a handler knows about the request besides its method.
struct RequestContext {
  // These references point into `dispatch_request`'s own frame, which stays alive while each
  // handler is awaited there.
  const std::shared_ptr<const ResearchServer>& server;
  Connection& connection;
  const json& params;
  // The request passed the `_meta` negotiation check.
  bool meta_checked = false;
  // The request's own `_meta` version, else the version on record.
  std::optional<std::string> version_in_force;

  // Whether results carry "resultType".
  bool with_result_type() const {
    // With no version in force (no string version in the request's `_meta` or on record), results
    // carry no "resultType".
    return version_in_force && is_at_or_after_result_type_version(*version_in_force);
  }
};

// The string value of params._meta[key], or null.
const std::string* meta_string(const json& params, std::string_view key) {
  // The returned pointer aims into `params` and is valid only while `params` lives unchanged; a
  // key holding a non-string counts as absent.
  const json* meta = request_meta(params);
  if (meta == nullptr) return nullptr;
  auto it = meta->find(key);
  if (it == meta->end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool meta_has_client_capabilities(const json& params) {
  const json* meta = request_meta(params);
  if (meta == nullptr) return false;
  auto it = meta->find(kMetaClientCapabilitiesKey);
  return it != meta->end() && is_client_capabilities(*it);
}

// The data lists every entry of `kKnownProtocolVersions` in table order, beside the rejected
// string.
ErrorData unsupported_version(const std::string& requested) {
  json supported = json::array();
  for (auto version : kKnownProtocolVersions) supported.push_back(version);
  return ErrorData{kUnsupportedProtocolVersion, "Unsupported protocol version",
                   json{{"requested", requested}, {"supported", std::move(supported)}}};
}

// The -32602 error naming the `_meta` keys that are missing or malformed, or
// nothing when both are in order.
std::optional<ErrorData> negotiation_meta_error(const json& params) {
  // Both keys failing gives "<protocol version key>, <client capabilities key>"; a string version
  // with bad capabilities names only the capabilities key.
  std::string failing;
  if (meta_string(params, kMetaProtocolVersionKey) == nullptr) {
    failing += kMetaProtocolVersionKey;
  }
  if (!meta_has_client_capabilities(params)) {
    if (!failing.empty()) failing += ", ";
    failing += kMetaClientCapabilitiesKey;
  }
  if (failing.empty()) return std::nullopt;
  return ErrorData{kInvalidParams,
                   "request _meta is missing or has malformed required fields: " + failing,
                   std::nullopt};
}

std::optional<std::string> version_on_record(const Connection& connection) {
  // The shared_ptr copy keeps this snapshot alive even if `set_peer_info` replaces the record
  // meanwhile; null before any initialize gives no version.
  auto peer = connection.peer_info();
  if (!peer || !peer->is_object()) return std::nullopt;
  auto it = peer->find("protocolVersion");
  if (it == peer->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ordered_json result_object(const RequestContext& request) {
  ordered_json out = ordered_json::object();
  // Shared start of the simple list and completion results, so they all follow the version in
  // force the same way.
  if (request.with_result_type()) out["resultType"] = "complete";
  return out;
}

ordered_json empty_list(const RequestContext& request, const char* key) {
  ordered_json out = result_object(request);
  out[key] = ordered_json::array();
  return out;
}

ordered_json capabilities() {
  ordered_json out = ordered_json::object();
  out["tools"] = ordered_json::object();
  return out;
}

ordered_json implementation() {
  ordered_json out = ordered_json::object();
  out["name"] = kServerName;
  out["version"] = kServerVersion;
  return out;
}

asio::awaitable<Answer> on_initialize(const RequestContext& request) {
  co_return handle_initialize(request.params, request.connection);
}

asio::awaitable<Answer> on_ping(const RequestContext& request) {
  // A ping that passed the `_meta` check, or that falls under a result-type version, is answered
  // as an unknown method; otherwise it gets an empty object without "resultType".
  if (request.meta_checked || request.with_result_type()) co_return fail(method_not_found("ping"));
  co_return ordered_json::object();
}

asio::awaitable<Answer> on_discover(const RequestContext&) { co_return handle_discover(); }

// Always an empty completion list, whatever was asked.
asio::awaitable<Answer> on_complete(const RequestContext& request) {
  ordered_json out = result_object(request);
  ordered_json completion = ordered_json::object();
  completion["values"] = ordered_json::array();
  out["completion"] = std::move(completion);
  co_return out;
}

asio::awaitable<Answer> on_prompts_list(const RequestContext& request) {
  co_return empty_list(request, "prompts");
}

asio::awaitable<Answer> on_resources_list(const RequestContext& request) {
  co_return empty_list(request, "resources");
}

asio::awaitable<Answer> on_resource_templates_list(const RequestContext& request) {
  co_return empty_list(request, "resourceTemplates");
}

asio::awaitable<Answer> on_tools_list(const RequestContext& request) {
  const bool with_result_type = request.with_result_type();
  // The router is built afresh for each call; the pointers collected below aim into it and stay
  // valid until the list is built.
  ToolRouter router = build_tool_router();
  std::vector<const Tool*> tools;
  tools.reserve(router.routes.size());
  for (const auto& [name, route] : router.routes) tools.push_back(&route.tool);
  // Orders the listing by tool name, whatever order the router's map yields.
  std::stable_sort(tools.begin(), tools.end(),
                   [](const Tool* a, const Tool* b) { return a->name < b->name; });

  ordered_json out = ordered_json::object();
  if (with_result_type) {
    out["resultType"] = "complete";
    // Unlike "server/discover", which uses "private", the tool list advertises "public" caching
    // with a zero TTL.
    out["ttlMs"] = 0;
    out["cacheScope"] = "public";
  }
  ordered_json list = ordered_json::array();
  for (const Tool* tool : tools) list.push_back(to_json(*tool));
  out["tools"] = std::move(list);
  co_return out;
}

asio::awaitable<Answer> on_tools_call(const RequestContext& request) {
  ToolRouter router = build_tool_router();
  // The shape check guarantees a string "name" and an object or null
  // "arguments".
  const std::string& name = request.params.at("name").get_ref<const std::string&>();
  auto route = router.routes.find(name);
  if (route == router.routes.end()) {
    // An unknown tool name is a params error (-32602), not -32601.
    co_return fail(ErrorData{kInvalidParams, "tool not found", std::nullopt});
  }

  ToolCallContext context{request.server, name, std::nullopt};
  // Null or absent "arguments" leave `context.arguments` empty rather than holding a null value.
  if (auto arguments = request.params.find("arguments");
      arguments != request.params.end() && arguments->is_object()) {
    context.arguments = *arguments;
  }
  CallToolResult result = co_await route->second.call(std::move(context));
  co_return to_json(result, request.with_result_type());
}

// One row per method MCP gives a client; a method missing from the table is
// answered with -32601 and its own name.
struct Method {
  std::string_view name;
  // Whether the params have the form MCP gives the method. Params of the
  // wrong form make the request one of an unknown method.
  bool (*has_form)(const json& params);
  // Null for the methods answered with -32601 and their own name.
  asio::awaitable<Answer> (*handler)(const RequestContext&);
};

// Rows without a handler still need their form check, so that malformed params and these methods
// both end as -32601.
constexpr Method kMethods[] = {
    // Answered before the checks of `dispatch_request`, whenever it comes.
    {"initialize", &initialize_params, &on_initialize},
    {"ping", &optional_params, &on_ping},
    {"server/discover", &optional_params, &on_discover},
    {"completion/complete", &complete_params, &on_complete},
    {"logging/setLevel", &set_level_params, nullptr},
    {"prompts/get", &get_prompt_params, nullptr},
    {"prompts/list", &paginated_params, &on_prompts_list},
    {"resources/list", &paginated_params, &on_resources_list},
    {"resources/templates/list", &paginated_params, &on_resource_templates_list},
    {"resources/read", &uri_params, nullptr},
    {"resources/subscribe", &uri_params, nullptr},
    {"resources/unsubscribe", &uri_params, nullptr},
    {"subscriptions/listen", &optional_params, nullptr},
    {"tools/list", &paginated_params, &on_tools_list},
    {"tools/call", &call_tool_params, &on_tools_call},
    // No tasks extension is declared, so the task methods are unknown.
    {"tasks/get", &task_params, nullptr},
    {"tasks/update", &task_params, nullptr},
    {"tasks/cancel", &task_params, nullptr},
};

const Method* find_method(std::string_view name) {
  // A linear scan returning the first row whose name matches exactly.
  for (const Method& entry : kMethods) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

bool has_negotiation_meta(const json& params) {
  return meta_string(params, kMetaProtocolVersionKey) != nullptr &&
         meta_has_client_capabilities(params);
}

ordered_json server_info() {
  ordered_json out = ordered_json::object();
  out["protocolVersion"] = kDefaultProtocolVersion;
  out["capabilities"] = capabilities();
  out["serverInfo"] = implementation();
  return out;
}

ordered_json handle_initialize(const json& params, Connection& connection) {
  // The raw params go on record here; the handshake later replaces the record with one carrying
  // the settled version.
  connection.set_peer_info(params);
  ordered_json answer = server_info();
  answer["protocolVersion"] = negotiate_protocol_version(requested_protocol_version(params));
  return answer;
}

ordered_json handle_discover() {
  ordered_json out = ordered_json::object();
  // "resultType" is always present here, independent of the version in force.
  out["resultType"] = "complete";
  ordered_json versions = ordered_json::array();
  for (auto version : kKnownProtocolVersions) versions.push_back(version);
  out["supportedVersions"] = std::move(versions);
  out["capabilities"] = capabilities();
  out["ttlMs"] = 0;
  out["cacheScope"] = "private";
  ordered_json meta = ordered_json::object();
  meta[std::string(kMetaServerInfoKey)] = implementation();
  out["_meta"] = std::move(meta);
  return out;
}

asio::awaitable<Answer> dispatch_request(std::shared_ptr<const ResearchServer> server,
                                         std::shared_ptr<Connection> connection, std::string method,
                                         json params) {
  const Method* entry = find_method(method);
  // The params of a method missing from the table are not read.
  const bool well_formed = entry == nullptr || entry->has_form(params);
  RequestContext request{server, *connection, params, false, std::nullopt};
  // Only a well-formed "initialize" bypasses the checks; a malformed one falls through and ends as
  // -32601.
  if (well_formed && method == "initialize") co_return co_await entry->handler(request);

  // The version check comes before the method lookup, so even an unknown method with an unknown
  // `_meta` version gets -32022.
  const std::string* own_version = meta_string(params, kMetaProtocolVersionKey);
  if (own_version != nullptr && !is_known_protocol_version(*own_version)) {
    co_return fail(unsupported_version(*own_version));
  }
  // Once the connection is `meta_negotiated`, every later request must carry both `_meta` keys.
  if (method == "server/discover" || connection->meta_negotiated() ||
      (own_version != nullptr && is_at_or_after_result_type_version(*own_version))) {
    if (auto error = negotiation_meta_error(params)) co_return fail(std::move(*error));
    request.meta_checked = true;
  }
  // Reached only after the `_meta` checks, so a failing check wins over an unknown method or
  // malformed params.
  if (!well_formed || entry == nullptr || entry->handler == nullptr) {
    co_return fail(method_not_found(method));
  }

  // The request's own `_meta` version takes precedence over the one on record from "initialize".
  request.version_in_force = own_version != nullptr ? std::optional<std::string>(*own_version)
                                                    : version_on_record(*connection);
  co_return co_await entry->handler(request);
}

}  // namespace sarvel::mcp
