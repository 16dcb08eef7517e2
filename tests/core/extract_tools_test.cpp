// The two page tools, against a loopback page server.
#include "tools/extract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/async.h"
#include "support/local_server.h"
#include "support/throwing_http_client.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::run_async;
using testing::test_runtime;

// A script in the head, a nav and a footer in the body, and a two-byte character in the last
// paragraph, so byte and character counts differ.
constexpr const char* kArticle =
    "<html><head><title>Tea</title><meta name=\"description\" content=\"All about tea.\">"
    "<script>var x = 1;</script></head><body><nav>Home | About</nav>"
    "<h1>Green tea</h1><p>Green tea is made from <b>unoxidised</b> leaves. It is popular in "
    "Japan and China. The leaves are steamed or pan-fired.</p><p>Caf\xc3\xa9 culture differs.</p>"
    "<footer>Copyright</footer></body></html>";

// A real HTTP client with the page user agent, pointed at a loopback server with three routes;
// /page/N counts its hits so tests can tell how many pages were fetched.
class ExtractTools : public ::testing::Test {
 protected:
  void SetUp() override {
    http::HttpClientOptions options;
    options.user_agent = kPageUserAgent;
    auto created = http::HttpClient::create(test_runtime().executor(), options);
    // A failed client creation ends the test here, before any request is made.
    ASSERT_TRUE(created.ok());
    server_state_.page_client = *created;
    server_.http().Get("/article", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kArticle, "text/html");
    });
    server_.http().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body></body></html>", "text/html");
    });
    // The captured number becomes the title, so /page/3 answers "Page 3"; the counter is atomic
    // because the handlers and the test thread both touch it.
    server_.http().Get(R"(/page/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++page_hits_;
      res.set_content("<title>Page " + req.matches[1].str() + "</title><p>Body of page.</p>", "text/html");
    });
  }

  void TearDown() override {
    server_state_.page_client.reset();  // closes its pooled connections, so the server stops at once
    server_.stop();
  }

  // run_async waits for the handler to finish, so params, captured by reference, outlives the
  // call.
  CallToolResult extract_one(ExtractWebpageParams params) {
    return run_async([&] { return handle_extract_webpage_content(server_state_, params); });
  }
  CallToolResult extract_many(ExtractMultipleParams params) {
    return run_async([&] { return handle_extract_multiple_webpages(server_state_, params); });
  }

  // The page as the tool sees it, for the expected texts.
  static content::ExtractedPage expected_page(const std::string& url, std::string_view body,
                                     std::optional<std::uint64_t> max_length, std::string_view format) {
    // Built with extract_page itself, so the tests check how the tools lay out the views rather
    // than how the views are derived.
    return content::extract_page(url, body, max_length, format);
  }

  LocalServer server_;
  ResearchServer server_state_;
  std::atomic<int> page_hits_ = 0;
};

// The single-page layout: header lines, a summary, a rule line, then the body chosen by the case.
std::string one_page_text(const content::ExtractedPage& page, const std::string& body) {
  return "**Title:** " + page.title + "\n**URL:** " + page.url + "\n**Description:** " + page.description +
         "\n**Words:** " + std::to_string(page.word_count) + " (~" + std::to_string(page.char_count) +
         " chars)\n\n**Summary:** " + page.summary + "\n\n---\n\n" + body;
}

TEST_F(ExtractTools, OnePageShowsThePreviewOrTheRequestedView) {
  server_.start();
  const std::string url = server_.url("/article");
  // The header lines always come from the markdown view without a limit, whatever format or
  // max_length is asked for; only the body after the rule changes.
  const content::ExtractedPage markdown = expected_page(url, kArticle, std::nullopt, "markdown");
  ASSERT_EQ(markdown.title, "Tea");
  ASSERT_EQ(markdown.description, "All about tea.");
  ASSERT_GT(markdown.char_count, utf8::count_chars(markdown.text));  // é counts two bytes

  // Without full_content, or with it false, the body is the preview and format and max_length are
  // ignored; with it true the body is the view for the format, an unknown format meaning markdown,
  // cut to max_length characters.
  const struct {
    const char* name;
    std::optional<std::string> format;
    std::optional<bool> full_content;
    std::optional<std::uint64_t> max_length;
    std::string body;
  } cases[] = {
      {"preview by default", std::nullopt, std::nullopt, std::nullopt, markdown.preview},
      {"preview whatever the format", "html", false, 10, markdown.preview},
      {"full markdown", std::nullopt, true, std::nullopt, markdown.content},
      {"unknown format is markdown", "pdf", true, std::nullopt, markdown.content},
      {"html cut to 100", "html", true, 100,
       std::string(utf8::take_chars(expected_page(url, kArticle, std::nullopt, "html").html, 100))},
      {"text cut to 100", "text", true, 100,
       std::string(utf8::take_chars(markdown.text, 100))},
      {"whole html", "html", true, std::nullopt, expected_page(url, kArticle, std::nullopt, "html").html},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The aggregate order is url, format, full_content, max_length.
    auto result = extract_one({url, c.format, c.full_content, c.max_length});
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.text, one_page_text(markdown, c.body));
  }
}

TEST_F(ExtractTools, APageWithoutTitleOrDescriptionLeavesTheLinesEmpty) {
  server_.start();
  auto result = extract_one({server_.url("/empty"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_FALSE(result.is_error);
  // A missing title or description leaves its label with nothing after it; the lines are not
  // dropped.
  EXPECT_EQ(result.text.rfind("**Title:** \n**URL:** " + server_.url("/empty") + "\n**Description:** \n", 0), 0u)
      << result.text;
}

TEST_F(ExtractTools, OnePageFailureIsAnErrorResult) {
  server_.start();
  // A URL without a scheme is rejected before any fetch is tried.
  auto invalid = extract_one({"example.com/x", std::nullopt, true, std::nullopt});
  EXPECT_TRUE(invalid.is_error);
  EXPECT_EQ(invalid.text, "Extraction error: Invalid URL: example.com/x");

  auto refused = extract_one({"ftp://127.0.0.1:1/x", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(refused.is_error);
  // Only the start of the message is pinned; what follows it is not compared.
  EXPECT_EQ(refused.text.rfind("Extraction error: Failed to fetch ftp://127.0.0.1:1/x: builder error", 0), 0u)
      << refused.text;
}

// The batch layout per page: numbered source, title, URL, word count and summary, with no
// description and no body.
std::string page_block(int number, const content::ExtractedPage& page) {
  return "--- Source " + std::to_string(number) + " ---\n**Title:** " + page.title + "\n**URL:** " + page.url +
         "\n**Words:** " + std::to_string(page.word_count) + "\n**Summary:** " + page.summary + "\n\n";
}

TEST_F(ExtractTools, BatchAnEmptyListIsASuccess) {
  // An empty list gives a fixed text and is not an error.
  auto result = extract_many({{}, std::nullopt});
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.text, "No URLs provided.");
}

TEST_F(ExtractTools, BatchFetchesOnlyTheFirstFive) {
  server_.start();
  ExtractMultipleParams params;
  // Seven URLs; the hit counter staying at five shows the last two were never requested.
  for (int k = 1; k <= 7; ++k) params.urls.push_back(server_.url("/page/" + std::to_string(k)));
  auto result = extract_many(params);
  EXPECT_FALSE(result.is_error);
  std::string expected;
  for (int k = 1; k <= 5; ++k) {
    const std::string body = "<title>Page " + std::to_string(k) + "</title><p>Body of page.</p>";
    // The batch tool extracts with a limit of 2000 and as markdown when the request names no
    // format.
    expected += page_block(k, content::extract_page(params.urls[k - 1], body, 2000, "markdown"));
  }
  EXPECT_EQ(result.text, expected);
  EXPECT_EQ(page_hits_, 5);
}

TEST_F(ExtractTools, BatchPagesWaitForTheExtractionBudgetAndAreExtractedInTurn) {
  // One unit of budget, held here: every page is larger than the whole
  // budget, so each may run only alone, and none before the unit is back.
  auto budget = std::make_shared<WeightedSemaphore>(1);
  server_state_.extraction_budget = budget;
  server_.start();
  ExtractMultipleParams params;
  for (int k = 1; k <= 5; ++k) params.urls.push_back(server_.url("/page/" + std::to_string(k)));

  // The unit stays held until release(); meanwhile every page must wait on the semaphore.
  auto held = run_async([&] { return budget->acquire(1); });
  auto call = asio::co_spawn(test_runtime().executor(), handle_extract_multiple_webpages(server_state_, params),
                             asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (budget->waiting() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(budget->waiting(), 5u);
  EXPECT_EQ(page_hits_, 5);
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);

  // Giving the unit back lets the waiting pages take it one at a time.
  held.release();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  const CallToolResult result = call.get();
  std::string expected;
  for (int k = 1; k <= 5; ++k) {
    const std::string body = "<title>Page " + std::to_string(k) + "</title><p>Body of page.</p>";
    expected += page_block(k, content::extract_page(params.urls[k - 1], body, 2000, "markdown"));
  }
  EXPECT_EQ(result.text, expected);
  // Afterwards the unit is free and nothing waits, so every page gave back what it took.
  EXPECT_EQ(budget->available(), 1u);
  EXPECT_EQ(budget->waiting(), 0u);
}

TEST_F(ExtractTools, BatchKeepsListOrderWhenTheFirstPageIsSlowest) {
  // The slow page answers only once the fast one has been asked for, which
  // happens only if both fetches are under way together.
  std::mutex mutex;
  std::condition_variable fast_seen_cv;
  bool fast_seen = false;
  bool slow_saw_fast = false;
  server_.http().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // Waits at most five seconds; if the fetches ran one after another the slow page still
    // answers, the test ends, and only this flag fails.
    slow_saw_fast = fast_seen_cv.wait_for(lock, 5s, [&] { return fast_seen; });
    res.set_content("<title>Slow</title><p>slow page</p>", "text/html");
  });
  server_.http().Get("/fast", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      fast_seen = true;
    }
    fast_seen_cv.notify_all();
    res.set_content("<title>Fast</title><p>fast page</p>", "text/html");
  });
  server_.start();

  // Sources are numbered by list position: the slow page is Source 1 although it answers last.
  auto result = extract_many({{server_.url("/slow"), server_.url("/fast")}, std::nullopt});
  EXPECT_TRUE(slow_saw_fast);
  EXPECT_EQ(result.text,
            page_block(1, content::extract_page(server_.url("/slow"), "<title>Slow</title><p>slow page</p>", 2000, "markdown")) +
                page_block(2, content::extract_page(server_.url("/fast"), "<title>Fast</title><p>fast page</p>", 2000, "markdown")));
}

TEST_F(ExtractTools, BatchReportsFailedPagesInTheirPlace) {
  server_.start();
  const std::string first = server_.url("/page/1");
  const std::string third = server_.url("/page/3");
  // The .invalid name never resolves, so this fetch fails whatever the network; the last entry
  // fails URL parsing.
  const std::string unresolvable = "http://no-such-host.invalid/x";
  const std::string unparsable = "not a url";
  // The format "text" is given, so the expected blocks use the text extraction.
  auto result = extract_many({{first, unresolvable, third, unparsable}, "text"});
  EXPECT_FALSE(result.is_error);

  const std::string first_block =
      page_block(1, content::extract_page(first, "<title>Page 1</title><p>Body of page.</p>", 2000, "text"));
  // The cause after "Failed to fetch ...: " comes from the resolver and is not fixed, so only this
  // prefix is compared.
  const std::string second_prefix = "--- Source 2 ---\n**URL:** " + unresolvable +
                                     "\n**Error:** Failed to fetch " + unresolvable + ": ";
  const std::string third_block =
      page_block(3, content::extract_page(third, "<title>Page 3</title><p>Body of page.</p>", 2000, "text"));
  const std::string fourth_block =
      "--- Source 4 ---\n**URL:** not a url\n**Error:** Invalid URL: not a url\n\n";

  ASSERT_EQ(result.text.rfind(first_block + second_prefix, 0), 0u) << result.text;
  // The second block ends at its blank line, searched for past the known prefix; everything after
  // it must be the third and fourth blocks exactly.
  const std::size_t second_end = result.text.find("\n\n", first_block.size() + second_prefix.size());
  ASSERT_NE(second_end, std::string::npos);
  EXPECT_EQ(result.text.substr(second_end + 2), third_block + fourth_block);
}

TEST_F(ExtractTools, BatchReportsAFailedTaskWithItsDescription) {
  // No search provider is needed because the batch tool does not search.
  ResearchServer throwing{nullptr, std::make_shared<testing::ThrowingHttpClient>()};
  ExtractMultipleParams params{{"http://127.0.0.1:1/a", "bad url"}, std::nullopt};
  auto result = run_async([&] { return handle_extract_multiple_webpages(throwing, params); });
  EXPECT_FALSE(result.is_error);
  // The client's thrown message appears for Source 1 under "task failed", while Source 2 is
  // rejected as an invalid URL before reaching the client, and the call as a whole is still a
  // success.
  EXPECT_EQ(result.text,
            "--- Source 1 ---\n**URL:** http://127.0.0.1:1/a\n**Error:** task failed: task panicked: "
            "connection pool exploded\n\n"
            "--- Source 2 ---\n**URL:** bad url\n**Error:** Invalid URL: bad url\n\n");
}

}  // namespace
}  // namespace sarvel
