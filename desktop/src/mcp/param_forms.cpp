/*
 * Checks the shapes of MCP request and notification params before they are handled. Small helpers
 * test a single member's type; here a missing member and a JSON null member both count as absent
 * for optional keys, while `required_string` accepts only a present string. `required_params` and
 * `optional_params` apply the shared "_meta" rules, and each exported predicate adds the keys of
 * one method. Each predicate only inspects its input and returns a boolean.
 */
#include "mcp/param_forms.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace sarvel::mcp {

namespace {

using nlohmann::json;

// The member `key` of `object`, or null when it is missing or JSON null.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool optional_string(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value == nullptr || value->is_string();
}

// Uses `find` directly, so a null value fails here even though an optional check would accept it.
bool required_string(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

bool optional_object(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value == nullptr || value->is_object();
}

// An object whose every value is an object (experimental, extensions).
bool optional_object_of_objects(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_object()) return false;
  return std::all_of(value->begin(), value->end(), [](const json& v) { return v.is_object(); });
}

bool optional_object_of_strings(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_object()) return false;
  return std::all_of(value->begin(), value->end(), [](const json& v) { return v.is_string(); });
}

// The rules every params object shares: "_meta" an object with a well-typed
// "progressToken".
bool meta_has_form(const json& params) {
  const json* meta = member(params, "_meta");
  if (meta == nullptr) return true;
  if (!meta->is_object()) return false;
  const json* token = member(*meta, "progressToken");
  return token == nullptr || token->is_string() || token->is_number();
}

// Params that must be present: an object with a well-formed "_meta".
bool required_params(const json& params) { return params.is_object() && meta_has_form(params); }

bool optional_number(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value == nullptr || value->is_number();
}

}  // namespace

bool is_client_capabilities(const json& value) {
  if (!value.is_object()) return false;
  // Checked first; any later member of the wrong type also makes the whole capabilities object
  // fail.
  if (!optional_object_of_objects(value, "experimental") ||
      !optional_object_of_objects(value, "extensions")) {
    return false;
  }
  const json* roots = member(value, "roots");
  if (roots != nullptr) {
    if (!roots->is_object()) return false;
    const json* list_changed = member(*roots, "listChanged");
    // "listChanged" is optional, but when present it must be a boolean.
    if (list_changed != nullptr && !list_changed->is_boolean()) return false;
  }
  return optional_object(value, "sampling") && optional_object(value, "elicitation") &&
         optional_object(value, "tasks");
}

bool is_implementation(const json& value) {
  if (!value.is_object() || !required_string(value, "name") || !required_string(value, "version")) {
    return false;
  }
  if (!optional_string(value, "title") || !optional_string(value, "description") ||
      !optional_string(value, "websiteUrl")) {
    return false;
  }
  const json* icons = member(value, "icons");
  if (icons == nullptr) return true;
  if (!icons->is_array()) return false;
  // An empty "icons" array passes; each element needs at least a string "src".
  return std::all_of(icons->begin(), icons->end(), [](const json& icon) {
    return icon.is_object() && required_string(icon, "src");
  });
}

// Returns null when params are not an object or "_meta" is absent or not an object; it does not
// check "progressToken".
const json* request_meta(const json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("_meta");
  if (it == params.end() || !it->is_object()) return nullptr;
  return &*it;
}

bool optional_params(const json& params) {
  // Null stands for absent params, which these methods allow.
  if (params.is_null()) return true;
  return params.is_object() && meta_has_form(params);
}

bool paginated_params(const json& params) {
  // "cursor" is looked up only when params are an object; null params pass without a cursor.
  return optional_params(params) && (params.is_null() || optional_string(params, "cursor"));
}

bool initialize_params(const json& params) {
  if (!required_params(params) || !required_string(params, "protocolVersion")) return false;
  auto capabilities = params.find("capabilities");
  auto client_info = params.find("clientInfo");
  // Both "capabilities" and "clientInfo" must be present; a null value fails their own object
  // checks.
  return capabilities != params.end() && is_client_capabilities(*capabilities) &&
         client_info != params.end() && is_implementation(*client_info);
}

bool call_tool_params(const json& params) {
  return required_params(params) && required_string(params, "name") &&
         optional_object(params, "arguments") && optional_object(params, "task");
}

bool complete_params(const json& params) {
  if (!required_params(params)) return false;
  auto ref = params.find("ref");
  if (ref == params.end() || !ref->is_object()) return false;
  auto type = ref->find("type");
  if (type == ref->end() || !type->is_string()) return false;
  // Only the two ref types are accepted, each with its own required string key; any other "type"
  // fails.
  if (*type == "ref/prompt") {
    if (!required_string(*ref, "name")) return false;
  } else if (*type == "ref/resource") {
    if (!required_string(*ref, "uri")) return false;
  } else {
    return false;
  }
  auto argument = params.find("argument");
  if (argument == params.end() || !argument->is_object() || !required_string(*argument, "name") ||
      !required_string(*argument, "value")) {
    return false;
  }
  const json* context = member(params, "context");
  if (context == nullptr) return true;
  // "context" may be absent or null; when present it must be an object whose optional "arguments"
  // map holds only strings.
  return context->is_object() && optional_object_of_strings(*context, "arguments");
}

bool set_level_params(const json& params) {
  static constexpr std::array<std::string_view, 8> kLevels = {
      "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  if (!required_params(params)) return false;
  auto level = params.find("level");
  if (level == params.end() || !level->is_string()) return false;
  const auto& text = level->get_ref<const std::string&>();
  // Exact, case-sensitive match: "warning" passes, while "WARN" fails.
  return std::find(kLevels.begin(), kLevels.end(), text) != kLevels.end();
}

bool get_prompt_params(const json& params) {
  // Prompt "arguments" may be absent or null, but every value in it must be a string.
  return required_params(params) && required_string(params, "name") &&
         optional_object_of_strings(params, "arguments");
}

bool uri_params(const json& params) {
  return required_params(params) && required_string(params, "uri");
}

bool task_params(const json& params) {
  return required_params(params) && required_string(params, "taskId");
}

// Unlike `optional_params`, this does not check "_meta".
bool optional_object_params(const json& params) { return params.is_null() || params.is_object(); }

bool cancelled_params(const json& params) {
  if (!params.is_object()) return false;
  const json* id = member(params, "requestId");
  // A null or fractional "requestId" fails; "reason" may be absent, null or a string.
  return id != nullptr && (id->is_string() || id->is_number_integer()) &&
         optional_string(params, "reason");
}

bool progress_params(const json& params) {
  if (!params.is_object()) return false;
  const json* token = member(params, "progressToken");
  const json* progress = member(params, "progress");
  // "progress" must be a number; "total" and "message" are optional, so
  // {"progressToken":"t","progress":0.5} passes.
  return token != nullptr && (token->is_string() || token->is_number()) && progress != nullptr &&
         progress->is_number() && optional_number(params, "total") &&
         optional_string(params, "message");
}

}  // namespace sarvel::mcp
