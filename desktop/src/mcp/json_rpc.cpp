/*
 * Turns input lines into JSON-RPC message variants and writes answers as compact JSON text.
 * `parse_line` parses with a depth limit, then `classify_message` checks the shape in a fixed
 * order, asking mcp/notifications.h which notifications are defined. The encoders join fixed text
 * prefixes with compact dumps of the id and the payload, and `debug_notation` renders a message
 * for failure texts.
 */
#include "mcp/json_rpc.h"

#include <optional>

#include "json/parse.h"
#include "mcp/notifications.h"

namespace sarvel::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Null, floating-point numbers, booleans, arrays and objects are all rejected; for example an id
// of 1.5 makes the message invalid.
bool is_request_id(const json& id) { return id.is_string() || id.is_number_integer(); }

// Unlike the helper in param_forms.cpp, this returns a pointer even when the member's value is
// JSON null.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string dump(const json& value) {
  // An indent of -1 gives compact output, and `replace` writes invalid UTF-8 as U+FFFD instead of
  // throwing during a dump.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::optional<json> parse_json(std::string_view text) {
  // The depth limit is passed to the project's own parser; any parse failure maps to "no value".
  auto value = sarvel::json::parse(text, kMaxJsonDepth);
  if (!value) return std::nullopt;
  return std::move(*value);
}

ParsedLine classify_message(json value) {
  if (!value.is_object()) return InvalidMessage{};
  const json* method = member(value, "method");
  const json* id = member(value, "id");

  // A notification this protocol does not define is ignored whatever its
  // shape, so that extensions of other peers do not draw error answers.
  if (method != nullptr && method->is_string() && id == nullptr) {
    const auto& name = method->get_ref<const std::string&>();
    if (is_undefined_notification(name)) return IgnoredNotification{name};
  }

  const json* version = member(value, "jsonrpc");
  if (version == nullptr || !version->is_string() || *version != "2.0") return InvalidMessage{};

  json params = nullptr;
  // Moved out to avoid a copy; the `method` and `id` pointers still refer to other members of
  // `value`, which stays alive.
  if (auto it = value.find("params"); it != value.end()) params = std::move(*it);

  if (method != nullptr) {
    if (!method->is_string()) return InvalidMessage{};
    std::string name = method->get<std::string>();
    if (id != nullptr) {
      // A method together with an invalid id (null, for example) is an invalid message, not a
      // notification.
      if (!is_request_id(*id)) return InvalidMessage{};
      return JsonRpcMessage(JsonRpcRequest{*id, std::move(name), std::move(params)});
    }
    // A server-only notification from the client, or a defined one whose params lack their form,
    // is invalid.
    if (!is_client_notification(name, params)) return InvalidMessage{};
    return JsonRpcMessage(JsonRpcNotification{std::move(name), std::move(params)});
  }

  if (id == nullptr || !is_request_id(*id)) return InvalidMessage{};
  // "result" is checked first, so an object carrying both "result" and "error" counts as a
  // response.
  if (auto it = value.find("result"); it != value.end()) {
    return JsonRpcMessage(JsonRpcResponse{*id, std::move(*it)});
  }
  if (auto it = value.find("error"); it != value.end()) {
    const json* code = member(*it, "code");
    const json* message = member(*it, "message");
    // Calling `find` on a non-object "error" yields no members, so the `is_object` check still
    // rejects it.
    if (!it->is_object() || code == nullptr || !code->is_number_integer() || message == nullptr ||
        !message->is_string()) {
      return InvalidMessage{};
    }
    return JsonRpcMessage(JsonRpcErrorMessage{*id, std::move(*it)});
  }
  return InvalidMessage{};
}

ParsedLine parse_line(std::string_view line) {
  auto value = parse_json(line);
  if (!value) return NotJson{};
  return classify_message(std::move(*value));
}

std::string encode_result(const json& id, const ordered_json& result) {
  // Built by concatenation, so the key order is fixed; an id of "7" with an empty result gives
  // {"jsonrpc":"2.0","id":"7","result":{}}.
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += dump(id);
  out += R"(,"result":)";
  out += dump(result);
  out += '}';
  return out;
}

std::string encode_error(const json& id, const ErrorData& error) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += dump(id);
  out += R"(,"error":)";
  out += dump(to_json(error));
  out += '}';
  return out;
}

std::string encode_invalid_request() {
  // Fixed text with no id, since a message that fails classification has no id that can be
  // trusted.
  return R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})";
}

std::string debug_notation(const JsonRpcMessage& message) {
  struct {
    // The method is dumped as a JSON value, so it appears quoted, as in method: "tools/list".
    std::string operator()(const JsonRpcRequest& m) const {
      return "Request { id: " + dump(m.id) + ", method: " + dump(json(m.method)) +
             ", params: " + dump(m.params) + " }";
    }
    std::string operator()(const JsonRpcNotification& m) const {
      return "Notification { method: " + dump(json(m.method)) + ", params: " + dump(m.params) + " }";
    }
    std::string operator()(const JsonRpcResponse& m) const {
      return "Response { id: " + dump(m.id) + ", result: " + dump(m.result) + " }";
    }
    std::string operator()(const JsonRpcErrorMessage& m) const {
      return "Error { id: " + dump(m.id) + ", error: " + dump(m.error) + " }";
    }
  } visitor;
  return std::visit(visitor, message);
}

}  // namespace sarvel::mcp
