// Fixed settings of the program: where the search service lives, where users
// get their keys and how those keys begin. Kept in one place so a deployment
// can change them together.
#pragma once

#include <string_view>

// The version has one home, `project(... VERSION ...)` in the top-level
// CMakeLists.txt, which hands it to every source as SARVEL_VERSION.
#ifndef SARVEL_VERSION
#error "SARVEL_VERSION is defined by the build (CMake's project version)"
#endif

namespace sarvel {

// The service's endpoint when SARVEL_URL is not set (TLS, no trailing slash).
inline constexpr std::string_view kDefaultEndpoint = "https://api.sarvel.dev";

// The web page where users obtain an API key.
inline constexpr std::string_view kKeyPortalUrl = "https://sarvel.dev/keys";

// Every key the service issues begins with these four characters.
inline constexpr std::string_view kKeyPrefix = "srv_";

// The program's own version, written into `.installed` and shown by --version.
inline constexpr std::string_view kVersion = SARVEL_VERSION;

}  // namespace sarvel
