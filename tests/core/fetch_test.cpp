// Page fetching: the URL check, the request it sends, and real fetches from a
// loopback server.
#include "page/fetch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_url.h"
#include "support/async.h"
#include "support/local_server.h"
#include "support/scoped_environment.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::run_async;
using testing::ScopedEnvironment;
using testing::test_runtime;

TEST(UrlCheck, FollowsTheWhatwgParser) {
  const struct {
    const char* input;
    bool parses;
  } cases[] = {
      // Absolute URLs of every kind parse; the scheme is not judged here.
      {"http://example.com/a b", true},
      {"https://user:pass@example.com:8080/p?q#f", true},
      {"HTTP://EXAMPLE.COM", true},
      {"ftp://127.0.0.1/file", true},
      {"file:///etc/passwd", true},
      {"file://localhost/etc/passwd", true},
      {"file://C|/x", true},
      {"mailto:someone@example.com", true},
      {"data:text/html,hi", true},
      {"localhost:8080/path", true},  // scheme "localhost"
      {"http:example.com", true},
      {"http:/\\example.com", true},
      {"  http://example.com/  ", true},
      {"http://exa\tmple.com/", true},
      {"http://@example.com/", true},
      {"http://example.com:/", true},
      {"http://example.com:65535/", true},
      {"http://a_b.com/", true},
      {"http://[::1]:8080/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[1:2:3:4:5:6:7:8]/", true},
      {"http://0x7f.1/", true},
      {"http://999999999/", true},
      {"http://b\xc3\xbc" "cher.de/", true},
      {"http://xn--bcher-kva.de/", true},
      {"http://a\xc2\xad" "b.com/", true},
      {"http://\xef\xbd\x85xample.com/", true},  // fullwidth e
      {"foo://", true},
      {"foo:///x", true},
      {"foo://ex%ample/", true},
      {"sc://\xc3\xb1", true},
      {"http://\xf0\x9f\x92\xa9.invalid/", true},  // a symbol, which UTS #46 allows
      {"http://xn--ls8h.invalid/", true},            // the same in Punycode
      {"http://\xc3\xbc-.example/", true},            // no hyphen rules
      // No scheme, or nothing a scheme could be.
      {"", false},
      {"   ", false},
      {"example.com/path", false},
      {"/path", false},
      {"1http://example.com/", false},
      // Special schemes need a host, and a good one.
      {"http://", false},
      {"http:///", false},
      {"http://user@/", false},
      {"http://:80/", false},
      {"http://example.com:65536/", false},
      {"http://example.com:8o/", false},
      {"http://exa mple.com/", false},
      {"http://exa%20mple.com/", false},
      {"http://a<b/", false},
      {"http://a%25b/", false},
      {"http://ex\x01" "ample.com/", false},
      {"http://%ff.com/", false},
      {"http://\xef\xbc\x85.com/", false},  // fullwidth percent sign
      {"http://a\xc2\xa0" "b.com/", false},  // no-break space
      {"http://[::1/", false},
      {"http://[:::1]/", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://1.2.3.4.5/", false},
      {"http://256.256.256.256/", false},
      {"http://4294967296/", false},
      {"http://foo.09/", false},
      {"http://xn--/", false},
      {"http://xn--abc-/", false},  // decodes to ASCII only
      {"http://xn--a/", false},     // decodes to a C1 control
      {"http://xn--ls8h=/", false},
      {"http://\xc2\xad/", false},  // a soft hyphen alone maps to nothing
      {"http://a\xcd\xb8.com/", false},       // U+0378, unassigned
      {"http://x\xe2\x80\x8d.com/", false},  // a zero width joiner out of context
      {"file://host:80/", false},
      {"foo://exa mple/", false},
      {"foo://user@/", false},
      {"foo://:80/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(http::parses_as_absolute_url(c.input), c.parses);
  }
}

// Records every request and answers each with a fixed response.
class RecordingClient : public http::HttpClient {
 public:
  explicit RecordingClient(http::HttpResponse response) : response_(std::move(response)) {}

  asio::awaitable<Result<http::HttpResponse, http::HttpError>> send(http::HttpRequest request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    co_return response_;
  }

  std::vector<http::HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  http::HttpResponse response_;
  std::mutex mutex_;
  std::vector<http::HttpRequest> requests_;
};

Result<content::ExtractedPage, ExtractError> fetch(std::shared_ptr<http::HttpClient> client, std::string url,
                                          std::optional<std::uint64_t> max_length = std::nullopt,
                                          std::string format = "markdown",
                                          std::chrono::milliseconds timeout = kPageFetchTimeout) {
  auto budget = std::make_shared<WeightedSemaphore>(kExtractionBudgetBytes);
  return run_async([&] { return fetch_and_extract(client, budget, url, max_length, format, timeout); });
}

http::HttpResponse html_response(std::string body) {
  http::HttpResponse response;
  response.status = 200;
  response.body = std::move(body);
  return response;
}

TEST(FetchRequest, SendsAGetWithTheBrowserHeadersInOrderAndItsOwnTimeout) {
  auto client = std::make_shared<RecordingClient>(html_response("<title>T</title>"));
  const std::string url = "http://Example.com";
  auto page = fetch(client, url);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->url, url);  // not normalised

  auto requests = client->requests();
  ASSERT_EQ(requests.size(), 1u);
  const http::HttpRequest& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, url);
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].name, "User-Agent");
  EXPECT_EQ(request.headers[0].value,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_EQ(request.headers[1].name, "Accept");
  EXPECT_EQ(request.headers[1].value, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(request.headers[2].name, "Accept-Language");
  EXPECT_EQ(request.headers[2].value, "en-US,en;q=0.9");
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(15000));
  EXPECT_TRUE(request.body.empty());
}

TEST(FetchRequest, AnInvalidUrlSendsNothing) {
  auto client = std::make_shared<RecordingClient>(html_response(""));
  auto page = fetch(client, "example.com/path");
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().kind(), ExtractError::Kind::InvalidUrl);
  EXPECT_EQ(page.error().text(), "Invalid URL: example.com/path");
  EXPECT_TRUE(client->requests().empty());
}

TEST(FetchRequest, ABodyErrorAfterTheHeadIsAFetchFailure) {
  http::HttpResponse response = html_response("<title>half</title><p>a");
  response.body_error = http::HttpError(http::HttpErrorKind::Body, "http://example.com/");
  auto client = std::make_shared<RecordingClient>(response);
  auto page = fetch(client, "http://example.com/");
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
  EXPECT_EQ(page.error().text(),
            "Failed to fetch http://example.com/: request or response body error for url "
            "(http://example.com/)");
}

// Real fetches through the HTTP client from a loopback server.
class PageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    http::HttpClientOptions options;
    options.user_agent = kPageUserAgent;
    auto created = http::HttpClient::create(test_runtime().executor(), options);
    ASSERT_TRUE(created.ok());
    client_ = *created;
  }

  void TearDown() override {
    release_stalled();
    client_.reset();  // closes its pooled connections, so the server stops at once
    server_.stop();
  }

  // Lets handlers that wait on `stalled()` finish.
  void release_stalled() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  void stalled() {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, 10s, [&] { return released_; });
  }

  LocalServer server_;
  std::shared_ptr<http::HttpClient> client_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST_F(PageServer, AnErrorPageIsExtractedLikeAnyOther) {
  server_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><head><title>Not Found</title></head><body><p>Nothing here. Sorry.</p></body></html>",
                    "text/html");
  });
  server_.start();
  auto page = fetch(client_, server_.url("/missing"));
  ASSERT_TRUE(page.ok()) << page.error().text();
  EXPECT_EQ(page->title, "Not Found");
  EXPECT_NE(page->text.find("Nothing here."), std::string::npos);
  EXPECT_FALSE(page->summary.empty());
  EXPECT_EQ(page->url, server_.url("/missing"));
}

TEST_F(PageServer, SendsTheBrowserHeaders) {
  std::string user_agent, accept, accept_language;
  server_.http().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    accept = req.get_header_value("Accept");
    accept_language = req.get_header_value("Accept-Language");
    res.set_content("<p>x</p>", "text/html");
  });
  server_.start();
  ASSERT_TRUE(fetch(client_, server_.url("/h")).ok());
  EXPECT_EQ(user_agent, kPageUserAgent);
  EXPECT_EQ(accept, kPageAccept);
  EXPECT_EQ(accept_language, kPageAcceptLanguage);
}

TEST_F(PageServer, InvalidUtf8BecomesTheReplacementCharacterInEveryView) {
  server_.http().Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>Caf\xe9</title></head><body><p>na\xefve</p></body></html>",
                    "text/html; charset=iso-8859-1");
  });
  server_.start();
  auto page = fetch(client_, server_.url("/latin1"), std::nullopt, "html");
  ASSERT_TRUE(page.ok()) << page.error().text();
  EXPECT_EQ(page->title, "Caf\xef\xbf\xbd");
  EXPECT_NE(page->text.find("na\xef\xbf\xbdve"), std::string::npos);
  EXPECT_NE(page->content.find("na\xef\xbf\xbdve"), std::string::npos);
  EXPECT_NE(page->preview.find("na\xef\xbf\xbdve"), std::string::npos);
  EXPECT_TRUE(utf8::is_valid(page->html));
}

TEST_F(PageServer, MaxLengthCountsCharactersAndFormatChoosesTheView) {
  // Ten two-byte characters of text.
  const std::string word = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  server_.http().Get("/p", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><p><b>" + word + "</b></p></body></html>", "text/html");
  });
  server_.start();
  const std::string url = server_.url("/p");

  auto whole = fetch(client_, url, std::nullopt, "text");
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(whole->content, word);
  EXPECT_EQ(whole->char_count, 20u);
  EXPECT_EQ(whole->word_count, 1u);

  const struct {
    std::optional<std::uint64_t> max_length;
    std::size_t chars;
  } limits[] = {{10, 10}, {11, 10}, {3, 3}, {0, 0}};
  for (const auto& c : limits) {
    SCOPED_TRACE(*c.max_length);
    auto page = fetch(client_, url, c.max_length, "text");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->content, std::string(utf8::take_chars(word, c.chars)));
  }

  auto markdown = fetch(client_, url, std::nullopt, "markdown");
  ASSERT_TRUE(markdown.ok());
  EXPECT_NE(markdown->content, whole->content);  // the bold marks
  EXPECT_EQ(markdown->content, markdown->preview);
  for (const char* format : {"HTML", "Text", "", "pdf"}) {
    SCOPED_TRACE(format);
    auto page = fetch(client_, url, std::nullopt, format);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->content, markdown->content);
  }
  auto html = fetch(client_, url, std::nullopt, "html");
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(html->content, html->html);
}

TEST_F(PageServer, ARedirectToAFileUrlFailsWithoutReadingIt) {
  server_.http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server_.start();
  auto page = fetch(client_, server_.url("/to-file"));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
  EXPECT_EQ(page.error().text().rfind("Failed to fetch " + server_.url("/to-file") + ": ", 0), 0u)
      << page.error().text();
  EXPECT_EQ(page.error().text().find("root:"), std::string::npos);
}

TEST_F(PageServer, SchemesOtherThanHttpAreRefusedByTheClient) {
  const char* urls[] = {"ftp://127.0.0.1:1/file", "file:///etc/passwd", "localhost:8080/path",
                        "data:text/html,<title>x</title>"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    auto page = fetch(client_, url);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
    EXPECT_EQ(page.error().text().rfind(std::string("Failed to fetch ") + url + ": builder error", 0), 0u)
        << page.error().text();
  }
}

TEST_F(PageServer, TheTimeOutCoversTheHeadAndTheBody) {
  server_.http().Get("/slow-head", [&](const httplib::Request&, httplib::Response& res) {
    stalled();
    res.set_content("<p>late</p>", "text/html");
  });
  server_.http().Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("<p>first part", 13);
        return true;
      }
      stalled();
      sink.done();
      return true;
    });
  });
  server_.start();
  for (const char* path : {"/slow-head", "/slow-body"}) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    auto page = fetch(client_, server_.url(path), std::nullopt, "markdown", 200ms);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
    EXPECT_LT(elapsed, 5s);
  }
}

TEST_F(PageServer, AConnectionResetMidBodyIsAFetchFailure) {
  server_.http().Get("/reset", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10000, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("<p>only the beginning", 21);
      return false;  // drops the connection
    });
  });
  server_.start();
  auto page = fetch(client_, server_.url("/reset"));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
  EXPECT_EQ(page.error().text().rfind("Failed to fetch " + server_.url("/reset") + ": ", 0), 0u);
}

TEST_F(PageServer, UnusualButValidUrlsAreFetched) {
  std::atomic<int> hits = 0;
  server_.http().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<title>ok</title>", "text/html");
  });
  server_.start();
  const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
  const std::string urls[] = {
      "http://user:secret@" + authority + "/private",
      "http://" + authority,  // no path
      "HTTP://" + authority + "/Upper",
      "http://" + authority + "/with space",  // sent percent-encoded
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto page = fetch(client_, url);
    ASSERT_TRUE(page.ok()) << page.error().text();
    EXPECT_EQ(page->url, url);
    EXPECT_EQ(page->title, "ok");
  }
  EXPECT_EQ(hits, 4);
}

TEST_F(PageServer, AVeryLongUrlDoesNotBreakAnything) {
  server_.http().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>long</title>", "text/html");
  });
  server_.start();
  const std::string url = server_.url("/" + std::string(100000, 'a'));
  auto page = fetch(client_, url);
  // The loopback server refuses such a request line (414); whatever it answers
  // is either extracted or a fetch failure, never an invalid URL.
  if (page.ok()) {
    EXPECT_EQ(page->url, url);
  } else {
    EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
  }
}

TEST(FetchErrors, UnreachableHostsAreFetchFailures) {
  http::HttpClientOptions options;
  auto client = http::HttpClient::create(test_runtime().executor(), options);
  ASSERT_TRUE(client.ok());
  // .invalid never resolves; an IDN host passes the URL check all the same.
  for (const char* url : {"http://no-such-host.invalid/", "http://b\xc3\xbc" "cher.invalid/"}) {
    SCOPED_TRACE(url);
    auto page = fetch(*client, url);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind(), ExtractError::Kind::FetchFailed);
    EXPECT_EQ(page.error().text().rfind(std::string("Failed to fetch ") + url + ": ", 0), 0u);
  }
}

TEST(FetchErrors, NonAsciiHostsAreJudgedByTheStandard) {
  // Every request goes to a proxy that does not listen, so a host that the
  // standard accepts fails in sending, without a name lookup.
  std::string closed_proxy;
  {
    LocalServer server;
    server.start();
    closed_proxy = server.url();
  }
  std::shared_ptr<http::HttpClient> client;
  {
    ScopedEnvironment env;
    env.set("HTTP_PROXY", closed_proxy);
    env.set("NO_PROXY", "");
    auto created = http::HttpClient::create(test_runtime().executor(), http::HttpClientOptions{});
    ASSERT_TRUE(created.ok());
    client = *created;
  }
  const struct {
    const char* url;
    std::string want;
  } cases[] = {
      {"http://a\xcd\xb8.com/", "Invalid URL: http://a\xcd\xb8.com/"},
      {"http://x\xe2\x80\x8d.com/", "Invalid URL: http://x\xe2\x80\x8d.com/"},
      {"http://\xf0\x9f\x92\xa9.invalid/",
       "Failed to fetch http://\xf0\x9f\x92\xa9.invalid/: error sending request for url (http://xn--ls8h.invalid/)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto page = fetch(client, c.url);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().text(), c.want);
  }
}

TEST(FetchErrors, ABareHostNameIsAnInvalidUrl) {
  http::HttpClientOptions options;
  auto client = http::HttpClient::create(test_runtime().executor(), options);
  ASSERT_TRUE(client.ok());
  for (const char* url : {"example.com/path", "www.example.com", "", "http://exa mple.com/"}) {
    SCOPED_TRACE(url);
    auto page = fetch(*client, url);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().text(), std::string("Invalid URL: ") + url);
  }
}

}  // namespace
}  // namespace sarvel
