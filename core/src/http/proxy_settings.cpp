/*
 * Fills ProxySettings from environment variables: each scheme takes its own variable, falling back
 * to the ALL_PROXY value, while the no-proxy list has no fallback.
 */
#include "http/proxy_settings.h"

#include <cstdlib>
#include <initializer_list>

namespace sarvel::http {
namespace {

// Returns the value of the first name in `names` that is set and non-empty, or an empty string;
// the order of `names` decides which spelling wins.
std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  ProxySettings settings;
  const std::string all = first_set({"ALL_PROXY", "all_proxy"});
  settings.http = first_set({"HTTP_PROXY", "http_proxy"});
  if (settings.http.empty()) settings.http = all;
  settings.https = first_set({"HTTPS_PROXY", "https_proxy"});
  if (settings.https.empty()) settings.https = all;
  settings.no_proxy = first_set({"NO_PROXY", "no_proxy"});
  return settings;
}

}  // namespace sarvel::http
