// Fixed settings of the program: where the search service lives, where users
// get their keys and how those keys begin. Kept in one place so a deployment
// can change them together.
#pragma once

#include <string_view>

namespace sarvel {

// The service's endpoint when SARVEL_URL is not set (TLS, no trailing slash).
inline constexpr std::string_view kDefaultEndpoint = "https://api.sarvel.dev";

// The web page where users obtain an API key.
inline constexpr std::string_view kKeyPortalUrl = "https://sarvel.dev/keys";

// Every key the service issues begins with these four characters.
inline constexpr std::string_view kKeyPrefix = "srv_";

// The program's own version, written into `.installed` and shown by --version.
inline constexpr std::string_view kVersion = "1.1.1";

}  // namespace sarvel
