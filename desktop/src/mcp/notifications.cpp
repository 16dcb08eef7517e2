/*
 * Keeps one table of every notification method the protocol defines, each paired with a check of
 * its params when a client may send it. Both predicates search the table linearly: a method
 * missing from the table counts as undefined when it has the "notifications/" prefix, and
 * otherwise a client may send it. `cancelled_request_id` reads the id out of a cancellation.
 */
#include "mcp/notifications.h"

#include "mcp/param_forms.h"

namespace sarvel::mcp {

namespace {

using nlohmann::json;

struct Notification {
  std::string_view method;
  // Null for the notifications that only the server sends.
  bool (*client_form)(const json& params);
};

// Adding a method here changes both predicates: it stops being ignored, and clients are then held
// to its form.
constexpr Notification kNotifications[] = {
    // Sent by the client.
    {"notifications/cancelled", &cancelled_params},
    {"notifications/initialized", &optional_object_params},
    {"notifications/progress", &progress_params},
    {"notifications/roots/list_changed", &optional_object_params},
    // Sent by the server: a client that sends one sends no valid message.
    {"notifications/message", nullptr},
    {"notifications/resources/updated", nullptr},
    {"notifications/resources/list_changed", nullptr},
    {"notifications/tools/list_changed", nullptr},
    {"notifications/prompts/list_changed", nullptr},
    {"notifications/elicitation/complete", nullptr},
    {"notifications/tasks/status", nullptr},
};

const Notification* find_notification(std::string_view method) {
  for (const Notification& entry : kNotifications) {
    if (entry.method == method) return &entry;
  }
  return nullptr;
}

}  // namespace

bool is_undefined_notification(std::string_view method) {
  return method.starts_with("notifications/") && find_notification(method) == nullptr;
}

bool is_client_notification(std::string_view method, const json& params) {
  const Notification* entry = find_notification(method);
  // Not in the table, so no rule applies, e.g. a custom method without the prefix.
  if (entry == nullptr) return true;
  // "notifications/message" finds an entry with no form, so the result is false.
  return entry->client_form != nullptr && entry->client_form(params);
}

const json* cancelled_request_id(const JsonRpcNotification& notification) {
  if (notification.method != "notifications/cancelled" || !notification.params.is_object()) {
    return nullptr;
  }
  auto id = notification.params.find("requestId");
  if (id == notification.params.end()) return nullptr;
  // The pointer refers into `notification.params` and stays valid only while that notification
  // lives.
  return id->is_string() || id->is_number_integer() ? &*id : nullptr;
}

}  // namespace sarvel::mcp
