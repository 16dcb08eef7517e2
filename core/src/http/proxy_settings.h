// Proxy choice taken from the environment once, when a client is built:
// HTTP_PROXY / http_proxy for http URLs, HTTPS_PROXY / https_proxy for https
// URLs, ALL_PROXY / all_proxy for either when the scheme's own variable is
// unset, and NO_PROXY / no_proxy for hosts that are reached directly. The
// upper-case name wins when both are set; empty values count as unset.
//
// A plain value; any thread may read it.
#pragma once

#include <string>
#include <string_view>

namespace sarvel::http {

struct ProxySettings {
  std::string http;      // proxy for http URLs, empty for none
  std::string https;     // proxy for https URLs, empty for none
  std::string no_proxy;  // curl's NO_PROXY list, empty for none

  static ProxySettings from_environment();

  // The proxy for a URL of `scheme`; empty means a direct connection.
  const std::string& for_scheme(std::string_view scheme) const {
    return scheme == "https" ? https : http;
  }
};

}  // namespace sarvel::http
