/*
 * Writes the MCP wire records as `ordered_json` objects, adding keys in the order the protocol
 * lists them, so they come out in that order. Optional fields are written only when set. A tool
 * description nests its annotations through the annotations writer, and a tool result always
 * becomes exactly one text content item.
 */
#include "mcp/protocol.h"

namespace sarvel::mcp {

using nlohmann::ordered_json;

ordered_json to_json(const ErrorData& error) {
  ordered_json out = ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  // `data` is a plain `json`, so it is converted to the ordered type here; its own keys keep the
  // order they had in the plain object.
  if (error.data) out["data"] = ordered_json(*error.data);
  return out;
}

ErrorData method_not_found(std::string_view method) {
  // For example, `method_not_found("foo/bar")` gives code -32601 with message "foo/bar".
  return ErrorData{kMethodNotFound, std::string(method), std::nullopt};
}

ordered_json to_json(const ToolAnnotations& annotations) {
  ordered_json out = ordered_json::object();
  if (annotations.title) out["title"] = *annotations.title;
  // The test is for presence, not truth: a hint set to false is still written, as "readOnlyHint":
  // false.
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
  // A null schema pointer writes an empty object, so "inputSchema" is present in every tool
  // description.
  out["inputSchema"] = tool.input_schema ? *tool.input_schema : ordered_json::object();
  if (tool.output_schema) out["outputSchema"] = *tool.output_schema;
  if (tool.annotations) out["annotations"] = to_json(*tool.annotations);
  if (tool.icons) out["icons"] = *tool.icons;
  if (tool.meta) out["_meta"] = *tool.meta;
  return out;
}

ordered_json to_json(const CallToolResult& result, bool with_result_type) {
  ordered_json out = ordered_json::object();
  // When asked for, "resultType" is inserted first, so it leads the object.
  if (with_result_type) out["resultType"] = "complete";
  ordered_json item = ordered_json::object();
  item["type"] = "text";
  item["text"] = result.text;
  out["content"] = ordered_json::array({std::move(item)});
  // "isError" is written even when false.
  out["isError"] = result.is_error;
  return out;
}

}  // namespace sarvel::mcp
