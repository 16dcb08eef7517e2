// The research tool with a fake search provider and a loopback page server.
#include "tools/research.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "support/async.h"
#include "support/fake_search_provider.h"
#include "support/local_server.h"
#include "support/throwing_http_client.h"

namespace sarvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeSearchProvider;
using testing::LocalServer;
using testing::run_async;
using testing::test_runtime;
using testing::ThrowingHttpClient;

// Builds a search result whose quality_score sets its rank; source_type is always "web" and the
// snippet is empty unless given.
SearchResult result(std::string title, std::string link, double score, std::string snippet = "") {
  SearchResult r;
  r.title = std::move(title);
  r.link = std::move(link);
  r.snippet = std::move(snippet);
  r.quality_score = score;
  r.source_type = "web";
  return r;
}

// Wraps a result list as a successful SearchOutcome, so an Answers entry can be written as
// found({...}) next to entries that hold a SearchError.
SearchOutcome found(std::vector<SearchResult> results) { return results; }

// Answers each query from a table (a query that is not in it finds nothing)
// and records the requests; each search takes a moment, so that two at once
// would be seen to overlap.
std::shared_ptr<FakeSearchProvider> fake_provider(FakeSearchProvider::Answers answers = {}) {
  return std::make_shared<FakeSearchProvider>(std::move(answers), 2ms);
}

// Each test gets a loopback page server with a /page/N route, a real page client and the research
// helper; the server is started only by tests that fetch pages, while unfetchable links never
// reach it.
class ResearchTool : public ::testing::Test {
 protected:
  // Sets the log filter to warn and then installs the logger once for the whole suite; several
  // tests read WARN lines back from captured stderr.
  static void SetUpTestSuite() {
    ::setenv(kLogFilterVariable, "warn", 1);
    install_logger();
  }

  // The page client runs on the shared test runtime's executor and sends kPageUserAgent; if
  // creation fails, the ASSERT ends SetUp and the test body is skipped.
  void SetUp() override {
    http::HttpClientOptions options;
    options.user_agent = kPageUserAgent;
    auto created = http::HttpClient::create(test_runtime().executor(), options);
    ASSERT_TRUE(created.ok());
    page_client_ = *created;
    // The regex admits only digits, so the std::stoi below gets a plain number; the handler runs
    // on the server's threads, which is why the counters it touches are atomic.
    server_.http().Get(R"(/page/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int number = std::stoi(req.matches[1].str());
      // Records peak concurrency: a failed compare_exchange_weak reloads `seen`, so the loop ends
      // once the peak is at least `now` or has been raised to it. With three requests overlapping,
      // the third sees now = 3 and lifts the peak from 2 to 3.
      const int now = ++pages_in_flight_;
      int seen = max_pages_in_flight_;
      while (now > seen && !max_pages_in_flight_.compare_exchange_weak(seen, now)) {
      }
      // Staggered: later ranks answer sooner, so that arrival order differs
      // from rank order.
      std::this_thread::sleep_for(staggered_ && number <= 5 ? page_delay_ * (6 - number) : page_delay_);
      // Decremented only after the sleep, so a request counts as in flight for its whole delay.
      --pages_in_flight_;
      // Serving page_body lets the expected prompts run extract_page on exactly the text the tool
      // fetched.
      res.set_content(page_body(number), "text/html");
    });
  }

  void TearDown() override {
    page_client_.reset();  // closes its pooled connections, so the server stops at once
    server_.stop();
  }

  // Deterministic HTML for page N with a title, meta description, heading and two sentences; the
  // server and the expected prompts both use it.
  static std::string page_body(int number) {
    const std::string n = std::to_string(number);
    return "<html><head><title>Page " + n + "</title><meta name=\"description\" content=\"About " + n +
           ".\"></head><body><h1>Heading " + n + "</h1><p>First sentence of page " + n +
           ". Second sentence.</p></body></html>";
  }
  // Absolute URL of page N on the loopback server, which is what the route above matches.
  std::string page_link(int number) { return server_.url("/page/" + std::to_string(number)); }

  // A fresh ResearchServer per call, using the fixture's page client unless a test passes its own;
  // run_async returns the handler's result, so the lambda's references to state and params are
  // used only while they exist.
  CallToolResult research(std::shared_ptr<const SearchProvider> provider, ResearchTopicParams params,
                          std::shared_ptr<http::HttpClient> client = nullptr) {
    ResearchServer state{std::move(provider), client ? client : page_client_};
    return run_async([&] { return handle_research_topic(state, params); });
  }

  LocalServer server_;
  std::shared_ptr<http::HttpClient> page_client_;
  // Delay per page and the staggering switch are set before server_.start() and only read by the
  // handler afterwards.
  std::chrono::milliseconds page_delay_{0};
  bool staggered_ = false;
  // Current and peak number of page requests being served at once; TheFiveFetchesRunConcurrently
  // reads the peak.
  std::atomic<int> pages_in_flight_ = 0;
  std::atomic<int> max_pages_in_flight_ = 0;
};

// Results whose links are no URLs: nothing is fetched, every source is a
// snippet.
std::vector<SearchResult> unfetchable_results(int count, const std::string& prefix = "link") {
  // Scores are 1/k, so rank order equals k; links such as "link-3" are no URLs, so every result
  // ends up as a snippet source.
  std::vector<SearchResult> out;
  for (int k = 1; k <= count; ++k) {
    out.push_back(result(prefix + " title " + std::to_string(k), prefix + "-" + std::to_string(k), 1.0 / k,
                         "snippet " + std::to_string(k)));
  }
  return out;
}

// Expected total line; total_line(2, 1) gives "**Total Sources:** 3 (2 with full content, 1
// snippet-only)\n".
std::string total_line(std::size_t full, std::size_t snippets) {
  return "**Total Sources:** " + std::to_string(full + snippets) + " (" + std::to_string(full) +
         " with full content, " + std::to_string(snippets) + " snippet-only)\n";
}

// Each case gives num_sources, focus count and depth, with the expected results_per_page of every
// request and the number of sources shown. Traced from the table: no num_sources shows 5 sources
// with 7 per page; 0 still shows 1; 11 and 4294967295 both stop at 10; ten sources with five focus
// areas ask 4 per page. Depth does not change either value.
TEST_F(ResearchTool, SourceLimitAndResultsPerQuery) {
  const struct {
    std::optional<std::uint32_t> num_sources;
    std::size_t focus_count;
    std::optional<std::string> depth;
    std::uint32_t want_r;
    std::size_t want_n;
  } cases[] = {
      {std::nullopt, 0, std::nullopt, 7, 5},
      {std::nullopt, 0, "advanced", 7, 5},
      {10, 0, std::nullopt, 10, 10},
      {5, 2, std::nullopt, 4, 5},
      {10, 5, std::nullopt, 4, 10},
      {1, 5, std::nullopt, 3, 1},
      {0, 0, std::nullopt, 3, 1},
      {11, 0, std::nullopt, 10, 10},
      {4294967295u, 0, std::nullopt, 10, 10},
      {4294967295u, 5, std::nullopt, 4, 10},
      {std::nullopt, 7, std::nullopt, 3, 5},  // only five focus areas count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "num_sources=" << (c.num_sources ? std::to_string(*c.num_sources) : "absent")
                                      << " focus=" << c.focus_count);
    // Only the bare topic answers, with twelve results, more than any case's source count; each
    // "topic fN" query finds nothing, so all sources come from the first query.
    auto provider = fake_provider(FakeSearchProvider::Answers{{"topic", unfetchable_results(12)}});
    std::vector<std::string> focus;
    for (std::size_t k = 1; k <= c.focus_count; ++k) focus.push_back("f" + std::to_string(k));
    auto answer = research(provider, {"topic", c.depth, c.num_sources, focus});
    EXPECT_FALSE(answer.is_error);
    // Every link is unfetchable, so all want_n sources are snippet-only.
    EXPECT_NE(answer.text.find(total_line(0, c.want_n)), std::string::npos) << answer.text;

    const auto requests = provider->requests();
    // One request for the topic plus one per focus area, at most five of them.
    ASSERT_EQ(requests.size(), 1 + std::min<std::size_t>(c.focus_count, 5));
    for (const SearchRequest& request : requests) {
      EXPECT_EQ(request.results_per_page, c.want_r);
      EXPECT_EQ(request.start, 0u);
      // The tool sets none of the optional filters on any request.
      EXPECT_FALSE(request.site || request.exact_terms || request.language || request.date_restrict ||
                   request.result_type || request.sort);
    }
  }
}

// Focus entries are appended to the topic after one space, with no trimming and no skipping of
// empty entries; entries past the fifth are dropped from both the queries and the focus block,
// which lists them joined by ", ".
TEST_F(ResearchTool, QueriesAndFocusBlockUseTheEntriesUnchanged) {
  const struct {
    const char* name;
    std::string topic;
    std::optional<std::vector<std::string>> focus;
    std::vector<std::string> want_queries;
    std::string want_focus_block;
  } cases[] = {
      {"no focus", "rust async", std::nullopt, {"rust async"}, ""},
      {"empty focus list", "rust async", std::vector<std::string>{}, {"rust async"}, ""},
      {"empty and padded entries",
       "rust async",
       std::vector<std::string>{"tokio", "", " x "},
       {"rust async", "rust async tokio", "rust async ", "rust async  x "},
       "\n**Focus Areas to address:** tokio, ,  x \n\nFor each focus area provide:\n1. A dedicated summary "
       "paragraph\n2. 3-5 key points\n3. Best practices or recommendations\n"},
      {"seven entries",
       "t",
       std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"},
       {"t", "t a", "t b", "t c", "t d", "t e"},
       "\n**Focus Areas to address:** a, b, c, d, e\n\nFor each focus area provide:\n1. A dedicated summary "
       "paragraph\n2. 3-5 key points\n3. Best practices or recommendations\n"},
      {"empty topic", "", std::vector<std::string>{"a"}, {"", " a"},
       "\n**Focus Areas to address:** a\n\nFor each focus area provide:\n1. A dedicated summary "
       "paragraph\n2. 3-5 key points\n3. Best practices or recommendations\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the bare topic has results, so the single source always comes from the first query.
    auto provider = fake_provider(FakeSearchProvider::Answers{{c.topic, unfetchable_results(1)}});
    auto answer = research(provider, {c.topic, std::nullopt, std::nullopt, c.focus});
    EXPECT_EQ(provider->queries(), c.want_queries);
    // The fake provider takes 2 ms per search, so this shows that the queries ran one after
    // another.
    EXPECT_FALSE(provider->overlapped());
    EXPECT_NE(answer.text.find("You are analyzing research on: **\"" + c.topic + "\"**\n\n"), std::string::npos);
    // The focus block sits between the total line and the instructions and is empty when there are
    // no focus entries.
    EXPECT_NE(answer.text.find(total_line(0, 1) + c.want_focus_block + "\n**Instructions:** "), std::string::npos)
        << answer.text;
  }
}

// The titles of the sources, in prompt order.
std::vector<std::string> source_titles(const std::string& prompt) {
  // Scans for each "\nTitle: " (8 characters) and takes the text up to the next newline; if none
  // follows, find returns npos and substr takes the rest of the prompt.
  std::vector<std::string> titles;
  std::size_t pos = 0;
  while ((pos = prompt.find("\nTitle: ", pos)) != std::string::npos) {
    pos += 8;
    titles.push_back(prompt.substr(pos, prompt.find('\n', pos) - pos));
  }
  return titles;
}

// Expected order traced: the second copy of link "same" (0.9) is dropped and the first (0.2) kept;
// B, C and F tie at 0.5 and stay in pool order; links "B" and "b/" differ from "b" and so are
// kept; -0.0 and 0.0 tie, so D precedes E; the NaN score sorts last.
TEST_F(ResearchTool, RankingKeepsTheFirstCopyAndPoolOrderAmongEqualScores) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto provider = fake_provider(FakeSearchProvider::Answers{
      {"t",
       found({result("G nan", "g", nan), result("A first", "same", 0.2), result("B", "b", 0.5),
              result("C", "c", 0.5)})},
      {"t f",
       found({result("A second", "same", 0.9), result("D", "d", -0.0), result("E", "e", 0.0),
              result("F", "f", 0.5), result("B other case", "B", 0.1), result("B slash", "b/", 0.1)})},
  });
  // A limit of ten leaves room for all nine distinct links.
  auto answer = research(provider, {"t", std::nullopt, 10, std::vector<std::string>{"f"}});
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(source_titles(answer.text),
            (std::vector<std::string>{"B", "C", "F", "A first", "B other case", "B slash", "D", "E", "G nan"}));
}

// The topic query fails with a provider error, the first focus query with HTTP 500, and the second
// has no entry, so it finds nothing; the answer is still a success that quotes the topic verbatim.
TEST_F(ResearchTool, NoResultsIsASuccessNamingTheTopic) {
  const std::string want = "No search results found for topic: \"quantum \"x\"\".\n\nTry a different or broader query.";
  auto failing = fake_provider(FakeSearchProvider::Answers{
      {"quantum \"x\"", SearchOutcome(SearchError::provider("No Sarvel API key is configured."))},
      {"quantum \"x\" a", SearchOutcome(SearchError::http(500, "upstream error"))},
  });
  ::testing::internal::CaptureStderr();
  auto answer = research(failing, {"quantum \"x\"", std::nullopt, std::nullopt, std::vector<std::string>{"a", "b"}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(answer.text, want);
  // All three queries are sent even though the first two fail.
  EXPECT_EQ(failing->requests().size(), 3u);  // no retry, no early stop
  EXPECT_NE(log.find("WARN sarvel_core::tools::research: Search query 'quantum \"x\"' failed: search provider "
                     "error: No Sarvel API key is configured.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Search query 'quantum \"x\" a' failed: search provider HTTP 500: upstream error\n"),
            std::string::npos);

  // A provider with no answers at all yields the same text as one whose queries all fail.
  auto empty = fake_provider();
  EXPECT_EQ(research(empty, {"quantum \"x\"", std::nullopt, std::nullopt, std::nullopt}).text, want);
}

// Three links that cannot be fetched: a refused loopback port, a string that is no URL and an
// unclosed IPv6 host; each becomes a snippet source in rank order.
TEST_F(ResearchTool, FailedFetchesBecomeSnippetSources) {
  server_.start();
  const std::string refused = "http://127.0.0.1:1/refused";
  auto provider = fake_provider(FakeSearchProvider::Answers{
      {"t", found({result("R", refused, 0.9, "r snippet"), result("N", "not a url", 0.8, "n snippet"),
                   result("S", "https://[::1", 0.7, "s snippet")})},
  });
  ::testing::internal::CaptureStderr();
  auto answer = research(provider, {"t", std::nullopt, std::nullopt, std::nullopt});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.is_error);
  EXPECT_NE(answer.text.find(total_line(0, 3)), std::string::npos);
  EXPECT_NE(answer.text.find("**Research Sources:**\n\n\n=== SOURCE 1 (snippet only) ===\nTitle: R\nURL: " + refused +
                             "\nSnippet: r snippet\n\n\n=== SOURCE 2 (snippet only) ===\nTitle: N\nURL: not a url\n"
                             "Snippet: n snippet\n\n\n=== SOURCE 3 (snippet only) ===\nTitle: S\nURL: https://[::1\n"
                             "Snippet: s snippet\n\n\n---\n\n"),
            std::string::npos)
      << answer.text;
  // The reason after "Failed to fetch <url>: " varies, so only the prefix is matched.
  EXPECT_NE(log.find("Extraction failed for " + refused + ": Failed to fetch " + refused + ": "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Extraction failed for not a url: Invalid URL: not a url\n"), std::string::npos) << log;
  // Error texts reach only the log.
  EXPECT_EQ(answer.text.find("Failed to fetch"), std::string::npos);
}

// With a client that throws, each fetch task fails; the log names the link and the error the
// client raised, and both results become snippet sources.
TEST_F(ResearchTool, FailedTasksAreLoggedAndShownBySnippet) {
  auto provider = fake_provider(FakeSearchProvider::Answers{
      {"t", found({result("A", "http://127.0.0.1:1/a", 0.9, "a"), result("B", "http://127.0.0.1:1/b", 0.8, "b")})},
  });
  ::testing::internal::CaptureStderr();
  auto answer = research(provider, {"t", std::nullopt, std::nullopt, std::nullopt}, std::make_shared<ThrowingHttpClient>());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.is_error);
  EXPECT_NE(answer.text.find(total_line(0, 2)), std::string::npos);
  EXPECT_NE(log.find("Task panicked for http://127.0.0.1:1/a: task panicked: connection pool exploded\n"),
            std::string::npos)
      << log;
}

// Expected full-content block for source N, built field by field from an ExtractedPage.
std::string full_block(int number, const std::string& link, const content::ExtractedPage& page) {
  return "\n\n=== SOURCE " + std::to_string(number) + " ===\nTitle: " + page.title + "\nURL: " + link +
         "\nDescription: " + page.description + "\nWord Count: " + std::to_string(page.word_count) +
         "\nSummary: " + page.summary + "\n\nContent:\n" + page.content + "\n";
}

// Expected snippet-only block for source N.
std::string snippet_block(int number, const SearchResult& r) {
  return "\n\n=== SOURCE " + std::to_string(number) + " (snippet only) ===\nTitle: " + r.title + "\nURL: " + r.link +
         "\nSnippet: " + r.snippet + "\n";
}

// The unfetchable result ranks second but appears as source 3: full-content sources come first and
// all sources are renumbered in that order.
TEST_F(ResearchTool, BasicPromptByteForByte) {
  server_.start();
  const std::vector<SearchResult> results = {
      result("Search title 1", page_link(1), 0.9, "one"),
      result("Unfetchable", "no url here", 0.8, "two"),
      result("Search title 2", page_link(2), 0.7, "three"),
  };
  auto provider = fake_provider(FakeSearchProvider::Answers{{"coffee", results}});
  auto answer = research(provider, {"coffee", "basic", std::nullopt, std::nullopt});
  EXPECT_FALSE(answer.is_error);

  const std::string want =
      "# RESEARCH SYNTHESIS TASK\n\nYou are analyzing research on: **\"coffee\"**\n\n"
      "**Analysis Depth:** basic\n"
      "**Total Sources:** 3 (2 with full content, 1 snippet-only)\n"
      "\n"
      "**Instructions:** Provide a brief 2-3 paragraph overview with 3-5 key findings.\n\n"
      "**Research Sources:**\n" +
      full_block(1, page_link(1), content::extract_page(page_link(1), page_body(1), 4000, "markdown")) +
      full_block(2, page_link(2), content::extract_page(page_link(2), page_body(2), 4000, "markdown")) +
      snippet_block(3, results[1]) +
      "\n\n---\n\n"
      "**Required Output Format:**\n\n## Executive Summary\n[Comprehensive 3-6 paragraph synthesis of findings]\n\n"
      "## Key Findings\n[3-5 numbered findings with source attribution (Source N)]\n\n"
      "## Common Themes\n[Bulleted list of themes that appear across multiple sources]\n\n\nBegin your analysis:";
  EXPECT_EQ(answer.text, want);
}

// Eight results, seven shown: ranks 1 to 5 are fetched, and with staggering page 1 waits 200 ms
// while page 5 waits 40 ms, yet the blocks still follow rank order; ranks 6 and 7 stay snippets.
TEST_F(ResearchTool, IntermediatePromptFetchesTheTopFiveInRankOrder) {
  page_delay_ = 40ms;  // rank 5 answers first, rank 1 last
  staggered_ = true;
  server_.start();
  std::vector<SearchResult> results;
  // Added from k = 8 down to 1, so pool order is the reverse of score order; results[2] is S6 and
  // results[1] is S7.
  for (int k = 8; k >= 1; --k) results.push_back(result("S" + std::to_string(k), page_link(k), 1.0 / k, "s" + std::to_string(k)));
  auto provider = fake_provider(FakeSearchProvider::Answers{{"tea", results}});
  auto answer = research(provider, {"tea", std::nullopt, 7, std::nullopt});

  std::string sources;
  for (int k = 1; k <= 5; ++k) {
    sources += full_block(k, page_link(k), content::extract_page(page_link(k), page_body(k), 4000, "markdown"));
  }
  sources += snippet_block(6, results[2]);  // S6
  sources += snippet_block(7, results[1]);  // S7
  const std::string want =
      "# RESEARCH SYNTHESIS TASK\n\nYou are analyzing research on: **\"tea\"**\n\n"
      "**Analysis Depth:** intermediate\n"
      "**Total Sources:** 7 (5 with full content, 2 snippet-only)\n"
      "\n"
      "**Instructions:** Provide a comprehensive analysis with 5-7 key findings, common themes, and practical "
      "takeaways.\n\n"
      "**Research Sources:**\n" +
      sources +
      "\n\n---\n\n"
      "**Required Output Format:**\n\n## Executive Summary\n[Comprehensive 3-6 paragraph synthesis of findings]\n\n"
      "## Key Findings\n[5-7 numbered findings with source attribution (Source N)]\n\n"
      "## Common Themes\n[Bulleted list of themes that appear across multiple sources]\n\n\nBegin your analysis:";
  EXPECT_EQ(answer.text, want);
}

// Only "rust safety" has a result and a mailto link is not fetched, so one snippet source is shown
// although two were allowed; advanced depth adds the contradictions and recommendations sections.
TEST_F(ResearchTool, AdvancedPromptWithFocusAreasByteForByte) {
  const SearchResult only = result("Only", "mailto:someone@example.com", 0.5, "the snippet");
  auto provider = fake_provider(FakeSearchProvider::Answers{{"rust safety", found({only})}});
  auto answer = research(provider, {"rust", "advanced", 2, std::vector<std::string>{"safety", "speed"}});
  const std::string want =
      "# RESEARCH SYNTHESIS TASK\n\nYou are analyzing research on: **\"rust\"**\n\n"
      "**Analysis Depth:** advanced\n"
      "**Total Sources:** 1 (0 with full content, 1 snippet-only)\n"
      "\n**Focus Areas to address:** safety, speed\n\nFor each focus area provide:\n1. A dedicated summary "
      "paragraph\n2. 3-5 key points\n3. Best practices or recommendations\n"
      "\n"
      "**Instructions:** Provide an in-depth analysis with 7-10 findings, detailed themes, contradictions between "
      "sources, and actionable recommendations.\n\n"
      "**Research Sources:**\n"
      "\n\n=== SOURCE 1 (snippet only) ===\nTitle: Only\nURL: mailto:someone@example.com\nSnippet: the snippet\n"
      "\n\n---\n\n"
      "**Required Output Format:**\n\n## Executive Summary\n[Comprehensive 3-6 paragraph synthesis of findings]\n\n"
      "## Key Findings\n[7-10 numbered findings with source attribution (Source N)]\n\n"
      "## Common Themes\n[Bulleted list of themes that appear across multiple sources]\n"
      "\n## Contradictions Between Sources\n[Note any conflicts or disagreements found]\n\n"
      "## Recommendations\n[Actionable recommendations based on the research]"
      "\n\nBegin your analysis:";
  EXPECT_EQ(answer.text, want);
  EXPECT_EQ(provider->queries(), (std::vector<std::string>{"rust", "rust safety", "rust speed"}));
}

// Depth words other than the exact lowercase ones, the empty string included, are echoed as given
// but get the intermediate instructions.
TEST_F(ResearchTool, DepthWordsAreCaseSensitive) {
  for (const char* depth : {"Advanced", "BASIC", ""}) {
    SCOPED_TRACE(depth);
    auto provider = fake_provider(FakeSearchProvider::Answers{{"t", unfetchable_results(1)}});
    auto answer = research(provider, {"t", depth, std::nullopt, std::nullopt});
    EXPECT_NE(answer.text.find(std::string("**Analysis Depth:** ") + depth + "\n"), std::string::npos);
    EXPECT_NE(answer.text.find("[5-7 numbered findings"), std::string::npos);
    EXPECT_EQ(answer.text.find("## Recommendations"), std::string::npos);
  }
}

// Five pages at 300 ms each: a peak of five requests in flight shows all fetches ran at once, and
// the time bound shows they did not run one after another.
TEST_F(ResearchTool, TheFiveFetchesRunConcurrently) {
  page_delay_ = 300ms;
  server_.start();
  std::vector<SearchResult> results;
  for (int k = 1; k <= 5; ++k) results.push_back(result("S", page_link(k), 1.0 / k));
  auto provider = fake_provider(FakeSearchProvider::Answers{{"t", results}});
  const auto started = std::chrono::steady_clock::now();
  auto answer = research(provider, {"t", std::nullopt, std::nullopt, std::nullopt});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_NE(answer.text.find(total_line(5, 0)), std::string::npos);
  EXPECT_EQ(max_pages_in_flight_, 5);
  EXPECT_LT(elapsed, 1200ms);  // one after another would take 1.5 s
}

}  // namespace
}  // namespace sarvel
