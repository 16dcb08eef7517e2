// The MCP server handler's shared state: the search provider and the page
// HTTP client. Built once at serve start-up and only read afterwards, from
// every request task at once.
#pragma once

#include <memory>

#include "http/http_client.h"
#include "search/search_provider.h"

namespace sarvel {

struct ResearchServer {
  std::shared_ptr<const SearchProvider> provider;
  std::shared_ptr<HttpClient> page_client;
};

}  // namespace sarvel
