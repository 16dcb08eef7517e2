/*
 * Runs handle_google_search against a fake search provider and checks both sides of the exchange:
 * the SearchRequest the handler sends and the CallToolResult text it returns. Each test fills
 * GoogleSearchParams, runs the handler once through call_google_search, then compares the recorded
 * requests with the formatted text. The tests cover paging defaults and caps, pass-through of the
 * optional fields, result layout, empty answers, provider errors and the half-to-even rounding of
 * percentage_text.
 */
#include "tools/search.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/async.h"
#include "support/fake_search_provider.h"

namespace sarvel {
namespace {

using testing::FakeSearchProvider;

// What one handler run produced: the tool result plus every request the fake provider received, so
// tests can check how many requests were made as well as what they held.
struct Call {
  CallToolResult result;
  std::vector<SearchRequest> requests;
};

// A fresh provider and server per call keeps one case's recorded requests out of the next. The
// handler coroutine runs to completion through run_async, and the provider's request log is
// returned beside its result.
Call call_google_search(GoogleSearchParams params, SearchOutcome outcome) {
  auto provider = std::make_shared<FakeSearchProvider>(std::move(outcome));
  ResearchServer server{provider, nullptr};
  auto result = testing::run_async(
      [&]() -> asio::awaitable<CallToolResult> { co_return co_await handle_google_search(server, std::move(params)); });
  return {std::move(result), provider->requests()};
}

SearchResult result(std::string title, double quality, double authority,
                    std::optional<std::string> date = std::nullopt) {
  SearchResult r;
  r.title = std::move(title);
  r.link = "https://example.com/" + r.title;
  r.snippet = "About " + r.title;
  r.source = "example.com";  // never shown
  r.position = 9;            // never shown
  r.date = std::move(date);
  r.quality_score = quality;
  r.authority = authority;
  r.source_type = "article";
  return r;
}

// Per-page comes from results_per_page when given, else num_results capped at 10, else 5. Start is
// (page - 1) * per_page, with page 0 read as page 1; for example, page 3 at 10 per page gives
// start 20. The last case expects the offset to stop at the uint32 maximum instead of wrapping.
TEST(GoogleSearch, DerivesPagingForTheRequest) {
  using U = std::optional<std::uint32_t>;
  const struct {
    const char* name;
    U num_results, results_per_page, page;
    std::uint32_t want_per_page, want_start, want_page;
  } cases[] = {
      {"defaults", {}, {}, {}, 5, 0, 1},
      {"num_results capped", 25, {}, {}, 10, 0, 1},
      {"results_per_page wins", 3, 7, {}, 7, 0, 1},
      {"a given zero stays", 8, 0, 3, 0, 0, 3},
      {"page zero is page one", {}, 10, 0, 10, 0, 1},
      {"page three", {}, 10, 3, 10, 20, 3},
      {"offset saturates", {}, 10, 4294967295u, 10, 4294967295u, 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleSearchParams params;
    params.query = "q";
    params.num_results = c.num_results;
    params.results_per_page = c.results_per_page;
    params.page = c.page;
    const Call call = call_google_search(params, std::vector{result("a", 0.5, 0.5)});
    ASSERT_EQ(call.requests.size(), 1u);
    EXPECT_EQ(call.requests[0].results_per_page, c.want_per_page);
    EXPECT_EQ(call.requests[0].start, c.want_start);
    // Only the first line is compared, because it carries the page number the handler reports
    // back.
    EXPECT_EQ(call.result.text.substr(0, call.result.text.find('\n')),
              "Search results for \"q\" (page " + std::to_string(c.want_page) + "):");
  }
}

// Empty query and empty exact_terms must arrive as empty strings rather than be dropped, and
// result_type, never set on the params, must stay unset in the request.
TEST(GoogleSearch, PassesTheOptionalFieldsUnchanged) {
  GoogleSearchParams params;
  params.query = "";
  params.site = "example.com";
  params.language = "en";
  params.date_restrict = "d7";
  params.exact_terms = "";
  params.sort = "date";
  const Call call = call_google_search(params, std::vector<SearchResult>{});
  ASSERT_EQ(call.requests.size(), 1u);
  const SearchRequest& sent = call.requests[0];
  EXPECT_EQ(sent.query, "");
  EXPECT_EQ(sent.site, "example.com");
  EXPECT_EQ(sent.language, "en");
  EXPECT_EQ(sent.date_restrict, "d7");
  EXPECT_EQ(sent.exact_terms, "");
  EXPECT_EQ(sent.result_type, std::nullopt);
  EXPECT_EQ(sent.sort, "date");
}

// The Date line appears whenever date holds a value, even an empty one (third), and is left out
// for nullopt (second). An empty title gives "****" and an empty snippet leaves a bare indented
// line. The quoted query is printed without escaping. The percentages follow the rounding rules
// tested below, e.g. 0.835 gives 84 and 0.145 gives 14.
TEST(GoogleSearch, FormatsTheResults) {
  GoogleSearchParams params;
  params.query = "rust \"async\"";
  params.page = 2;
  SearchResult untitled = result("", 1.5, -0.002);
  untitled.snippet = "";
  const Call call = call_google_search(
      params, std::vector{result("first", 0.5, 0.125, "2024-05-01"), result("second", 0.835, 0.145),
                          result("third", 0, 0, ""), untitled});
  EXPECT_FALSE(call.result.is_error);
  EXPECT_EQ(call.result.text,
            "Search results for \"rust \"async\"\" (page 2):\n\n"
            "1. **first**\n   URL: https://example.com/first\n"
            "   Quality: 50% | Authority: 12% | Type: article\n"
            "   Date: 2024-05-01\n"
            "   About first\n\n"
            "2. **second**\n   URL: https://example.com/second\n"
            "   Quality: 84% | Authority: 14% | Type: article\n"
            "   About second\n\n"
            "3. **third**\n   URL: https://example.com/third\n"
            "   Quality: 0% | Authority: 0% | Type: article\n"
            "   Date: \n"
            "   About third\n\n"
            "4. ****\n   URL: https://example.com/\n"
            "   Quality: 150% | Authority: -0% | Type: article\n"
            "   \n\n");
}

// Zero results is a success, not an error; the query is echoed exactly as given, surrounding
// spaces and non-ASCII included.
TEST(GoogleSearch, EmptyAnswerIsASuccess) {
  GoogleSearchParams params;
  params.query = " caf\u00E9 ";
  const Call call = call_google_search(params, std::vector<SearchResult>{});
  EXPECT_FALSE(call.result.is_error);
  EXPECT_EQ(call.result.text, "No results found for \" caf\u00E9 \".");
}

// Each SearchError kind becomes error text behind a "Search error: " prefix. Exactly one request
// is still recorded, so the failure came back from the provider after it was asked.
TEST(GoogleSearch, SearchErrorsAreErrorResults) {
  const struct {
    SearchError error;
    const char* want;
  } cases[] = {
      {SearchError::http(500, "upstream error"), "Search error: search provider HTTP 500: upstream error"},
      {SearchError::provider(""), "Search error: search provider error: "},
      {SearchError::network(http::HttpError(http::HttpErrorKind::Builder, std::nullopt)),
       "Search error: Network error: builder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    GoogleSearchParams params;
    params.query = "q";
    const Call call = call_google_search(params, fail(c.error));
    EXPECT_TRUE(call.result.is_error);
    EXPECT_EQ(call.result.text, c.want);
    EXPECT_EQ(call.requests.size(), 1u);
  }
}

// percentage_text rounds score * 100 half to even on the exact double product, so the product and
// not the decimal spelling of the score decides ties. Negative values keep their minus sign even
// when they round to zero. A product that overflows the double range, as max * 100 does, prints as
// inf.
TEST(GoogleSearch, PercentagesRoundTheExactProductHalfToEven) {
  const struct {
    double score;
    const char* want;
  } cases[] = {
      {0.125, "12"},  // 12.5 exactly: tie to even
      {0.135, "14"},  // 13.5 exactly: tie to even
      {0.835, "84"},  // 83.49999999999999 in decimal, but the product is 83.5 exactly
      {0.865, "86"},
      {0.005, "0"},
      {0.995, "100"},
      {0.145, "14"},  // 14.499999999999998
      {1.5, "150"},
      {0.5, "50"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-0.002, "-0"},
      {-0.005, "-0"},  // -0.5: tie to the even neighbour, sign kept
      {-0.015, "-2"},
      {-1.0, "-100"},
      {1e20, "10000000000000000000000"},
      {1e300, "100000000000000007629703079084894925347346855150656811701601734206211380288125794484142188964691784076639747577138548761372210387844799938291815611350519830750167649856488981626536368095414607314235151058373458986890825155659063617715863205282622390509284183439858617103083735673849899204570498157510656"},  // exact digits of the product
      {std::numeric_limits<double>::max(), "inf"},
      {-std::numeric_limits<double>::max(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    EXPECT_EQ(percentage_text(c.score), c.want);
  }
}

}  // namespace
}  // namespace sarvel
