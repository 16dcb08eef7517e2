/*
 * Carries out google_search. search_paging turns the page and size parameters into a result
 * offset, and google_search_request copies the filters and that paging into one SearchRequest.
 * handle_google_search runs a single search and formats the hits as a numbered Markdown list, with
 * quality and authority shown as whole percentages. A failed search becomes an error result, and
 * an empty one a plain success message.
 */
#include "tools/search.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace sarvel {
namespace {

constexpr std::uint32_t kDefaultResultsPerPage = 5;
constexpr std::uint32_t kMaxResultsPerPage = 10;

// The double nearest to `x` among the integers, ties to even, keeping the sign
// of `x` (so -0.2 gives -0.0). Works on the exact binary value; the floating
// point environment plays no part.
double round_half_even(double x) {
  const double whole = std::trunc(x);
  const double fraction = std::fabs(x - whole);  // exact for every double
  double rounded = whole;
  // fmod(whole, 2) is non-zero only for an odd whole part, so an exact half rounds away from zero
  // only from an odd number: 87.5 gives 88, 12.5 gives 12.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
    rounded = whole + std::copysign(1.0, x);
  }
  return std::copysign(rounded, x);
}

}  // namespace

// results_per_page wins over num_results, the default is 5 and the cap is 10; a page of 0 counts
// as page 1. For example, page 3 with 10 per page gives start 20.
SearchPaging search_paging(const GoogleSearchParams& params) {
  SearchPaging paging;
  paging.results_per_page = std::min(
      params.results_per_page.value_or(params.num_results.value_or(kDefaultResultsPerPage)),
      kMaxResultsPerPage);
  paging.page = std::max<std::uint32_t>(params.page.value_or(1), 1);
  // Computed in 64 bits because a page near 4294967295 times 10 overflows 32 bits; the result is
  // then saturated to the 32-bit maximum.
  const std::uint64_t start =
      static_cast<std::uint64_t>(paging.page - 1) * paging.results_per_page;
  paging.start = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(start, std::numeric_limits<std::uint32_t>::max()));
  return paging;
}

SearchRequest google_search_request(const GoogleSearchParams& params) {
  const SearchPaging paging = search_paging(params);
  SearchRequest request;
  request.query = params.query;
  request.site = params.site;
  request.exact_terms = params.exact_terms;
  request.language = params.language;
  request.date_restrict = params.date_restrict;
  request.result_type = params.result_type;
  request.results_per_page = paging.results_per_page;
  request.start = paging.start;
  request.sort = params.sort;
  return request;
}

// Scores are shown as whole percentages rounded half to even: 0.875 gives 88 and 0.125 gives 12,
// while infinities and NaN get fixed words instead of digits.
std::string percentage_text(double score) {
  const double product = score * 100.0;
  if (std::isinf(product)) return product < 0 ? "-inf" : "inf";
  if (std::isnan(product)) return "NaN";
  // An integral double printed with no fraction digits is exact.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, round_half_even(product),
                                     std::chars_format::fixed, 0);
  return std::string(buffer, written.ptr);
}

asio::awaitable<CallToolResult> handle_google_search(const ResearchServer& server,
                                                     GoogleSearchParams params) {
  // The paging is worked out here a second time only to print the page number; the request builds
  // its own from the same parameters.
  const SearchPaging paging = search_paging(params);
  const SearchRequest request = google_search_request(params);
  SearchOutcome outcome = co_await server.provider->search(request);
  if (!outcome) co_return CallToolResult::failure("Search error: " + outcome.error().text());

  const std::vector<SearchResult>& results = *outcome;
  if (results.empty()) {
    co_return CallToolResult::success("No results found for \"" + params.query + "\".");
  }
  std::string text = "Search results for \"" + params.query + "\" (page " +
                     std::to_string(paging.page) + "):\n\n";
  std::size_t n = 0;
  for (const SearchResult& result : results) {
    text += std::to_string(++n) + ". **" + result.title + "**\n";
    text += "   URL: " + result.link + "\n";
    text += "   Quality: " + percentage_text(result.quality_score) +
            "% | Authority: " + percentage_text(result.authority) +
            "% | Type: " + result.source_type + "\n";
    if (result.date) text += "   Date: " + *result.date + "\n";
    text += "   " + result.snippet + "\n\n";
  }
  co_return CallToolResult::success(std::move(text));
}

}  // namespace sarvel
