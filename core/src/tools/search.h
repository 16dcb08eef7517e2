// The body of the `google_search` tool: one search through the server's
// search provider, answered as one text.
//
// Runs inside the task of its request; concurrent calls share only the
// read-only ResearchServer.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "search/search_provider.h"
#include "tools/call_tool_result.h"
#include "tools/params.h"
#include "tools/research_server.h"

namespace sarvel {

// Results per page, page and offset derived from the parameters.
struct SearchPaging {
  std::uint32_t results_per_page = 5;  // results_per_page, else num_results, else 5; at most 10
  std::uint32_t page = 1;              // page, with 0 raised to 1
  // (page - 1) * results_per_page; an offset beyond 32 bits saturates to
  // 4294967295.
  std::uint32_t start = 0;
};

SearchPaging search_paging(const GoogleSearchParams& params);

// The request that `handle_google_search` sends for `params`.
SearchRequest google_search_request(const GoogleSearchParams& params);

// A score as a whole percentage: score x 100 as one double product, rounded
// from the exact value it holds to the nearest integer, ties to even, and
// written without a point ("12" for 0.125, "14" for 0.145). A negative product
// keeps its sign also when it rounds to zero ("-0"); beyond the double range
// it is "inf" or "-inf".
std::string percentage_text(double score);

// Performs exactly one search and never fails as an operation: a search error
// becomes the error result "Search error: TEXT"; an empty answer gives
// "No results found for \"QUERY\"."; otherwise the formatted list.
asio::awaitable<CallToolResult> handle_google_search(const ResearchServer& server,
                                                     GoogleSearchParams params);

}  // namespace sarvel
