// The MCP server handler's shared state: the search provider, the page HTTP
// client and the budget of page extraction. Built once at serve start-up and
// only read afterwards, from every request task at once.
#pragma once

#include <memory>

#include "http/http_client.h"
#include "page/fetch.h"
#include "runtime/weighted_semaphore.h"
#include "search/search_provider.h"

namespace sarvel {

struct ResearchServer {
  std::shared_ptr<const SearchProvider> provider;
  std::shared_ptr<http::HttpClient> page_client;
  // Shared by every page fetch of every request: the bytes of page text in
  // extraction at once.
  std::shared_ptr<WeightedSemaphore> extraction_budget =
      std::make_shared<WeightedSemaphore>(kExtractionBudgetBytes);
};

}  // namespace sarvel
