#include "mcp/protocol.h"

#include <algorithm>

namespace sarvel::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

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

// Params that may be left out: null, or an object with a well-formed "_meta".
bool optional_params(const json& params) {
  if (params.is_null()) return true;
  return params.is_object() && meta_has_form(params);
}

// Params that must be present: an object with a well-formed "_meta".
bool required_params(const json& params) { return params.is_object() && meta_has_form(params); }

bool paginated_params(const json& params) {
  return optional_params(params) && (params.is_null() || optional_string(params, "cursor"));
}

bool initialize_params(const json& params) {
  if (!required_params(params) || !required_string(params, "protocolVersion")) return false;
  auto capabilities = params.find("capabilities");
  auto client_info = params.find("clientInfo");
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
  return context->is_object() && optional_object_of_strings(*context, "arguments");
}

bool set_level_params(const json& params) {
  static constexpr std::array<std::string_view, 8> kLevels = {
      "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  if (!required_params(params)) return false;
  auto level = params.find("level");
  if (level == params.end() || !level->is_string()) return false;
  const auto& text = level->get_ref<const std::string&>();
  return std::find(kLevels.begin(), kLevels.end(), text) != kLevels.end();
}

bool get_prompt_params(const json& params) {
  return required_params(params) && required_string(params, "name") &&
         optional_object_of_strings(params, "arguments");
}

bool uri_params(const json& params) {
  return required_params(params) && required_string(params, "uri");
}

bool task_params(const json& params) {
  return required_params(params) && required_string(params, "taskId");
}

struct MethodForm {
  std::string_view method;
  bool (*has_form)(const json&);
};

constexpr MethodForm kMethodForms[] = {
    {"initialize", &initialize_params},
    {"ping", &optional_params},
    {"server/discover", &optional_params},
    {"completion/complete", &complete_params},
    {"logging/setLevel", &set_level_params},
    {"prompts/get", &get_prompt_params},
    {"prompts/list", &paginated_params},
    {"resources/list", &paginated_params},
    {"resources/templates/list", &paginated_params},
    {"resources/read", &uri_params},
    {"resources/subscribe", &uri_params},
    {"resources/unsubscribe", &uri_params},
    {"subscriptions/listen", &optional_params},
    {"tools/list", &paginated_params},
    {"tools/call", &call_tool_params},
    {"tasks/get", &task_params},
    {"tasks/update", &task_params},
    {"tasks/cancel", &task_params},
};

}  // namespace

bool is_known_protocol_version(std::string_view version) {
  return std::find(kKnownProtocolVersions.begin(), kKnownProtocolVersions.end(), version) !=
         kKnownProtocolVersions.end();
}

bool is_at_or_after_result_type_version(std::string_view version) {
  // string_view compares through char_traits<char>, i.e. as unsigned bytes.
  return version.compare(kResultTypeVersion) >= 0;
}

ordered_json to_json(const ErrorData& error) {
  ordered_json out = ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  if (error.data) out["data"] = ordered_json(*error.data);
  return out;
}

ErrorData method_not_found(std::string_view method) {
  return ErrorData{kMethodNotFound, std::string(method), std::nullopt};
}

ordered_json to_json(const ToolAnnotations& annotations) {
  ordered_json out = ordered_json::object();
  if (annotations.title) out["title"] = *annotations.title;
  if (annotations.read_only_hint) out["readOnlyHint"] = *annotations.read_only_hint;
  if (annotations.destructive_hint) out["destructiveHint"] = *annotations.destructive_hint;
  if (annotations.idempotent_hint) out["idempotentHint"] = *annotations.idempotent_hint;
  if (annotations.open_world_hint) out["openWorldHint"] = *annotations.open_world_hint;
  return out;
}

ordered_json to_json(const Tool& tool) {
  ordered_json out = ordered_json::object();
  out["name"] = tool.name;
  if (tool.title) out["title"] = *tool.title;
  if (tool.description) out["description"] = *tool.description;
  out["inputSchema"] = tool.input_schema ? *tool.input_schema : ordered_json::object();
  if (tool.output_schema) out["outputSchema"] = *tool.output_schema;
  if (tool.annotations) out["annotations"] = to_json(*tool.annotations);
  if (tool.icons) out["icons"] = *tool.icons;
  if (tool.meta) out["_meta"] = *tool.meta;
  return out;
}

ordered_json to_json(const CallToolResult& result, bool with_result_type) {
  ordered_json out = ordered_json::object();
  if (with_result_type) out["resultType"] = "complete";
  ordered_json item = ordered_json::object();
  item["type"] = "text";
  item["text"] = result.text;
  out["content"] = ordered_json::array({std::move(item)});
  out["isError"] = result.is_error;
  return out;
}

bool is_client_capabilities(const json& value) {
  if (!value.is_object()) return false;
  if (!optional_object_of_objects(value, "experimental") ||
      !optional_object_of_objects(value, "extensions")) {
    return false;
  }
  const json* roots = member(value, "roots");
  if (roots != nullptr) {
    if (!roots->is_object()) return false;
    const json* list_changed = member(*roots, "listChanged");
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
  return std::all_of(icons->begin(), icons->end(), [](const json& icon) {
    return icon.is_object() && required_string(icon, "src");
  });
}

bool params_have_form(std::string_view method, const json& params) {
  for (const auto& form : kMethodForms) {
    if (form.method == method) return form.has_form(params);
  }
  return true;
}

const json* request_meta(const json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("_meta");
  if (it == params.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace sarvel::mcp
