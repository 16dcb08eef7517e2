/*
 * Exercises the HTTP search provider and its JSON wire format against loopback servers. The wire
 * tests check the request encoder's fixed key order and escaping, the strict result decoder for
 * object or nine-value array rows, and the error-body decoder's message extraction. Provider tests
 * run one search at a time through run_async and compare the exact error text. A StubService
 * records each parsed request and answers with a set status. A RawServer sends fixed bytes for
 * broken exchanges. A StallingServer shows how the client leaves a response whose body never
 * comes.
 */
#include "provider/api_search_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "provider/search_wire.h"
#include "support/async.h"
#include "support/local_server.h"
#include "support/stalling_server.h"

namespace sarvel {
namespace {

using namespace std::chrono_literals;

// Every provider here gets a client on the shared test runtime, with the user agent that the
// request test checks. If creation fails, the EXPECT records it and nullptr is returned.
std::shared_ptr<http::HttpClient> service_client(std::chrono::milliseconds timeout = 30s) {
  auto client = http::HttpClient::create(testing::test_runtime().executor(),
                                   http::HttpClientOptions{.user_agent = "sarvel-desktop/1.1.1", .timeout = timeout});
  EXPECT_TRUE(client.ok());
  return client.ok() ? *client : nullptr;
}

SearchOutcome run_search(const ApiSearchProvider& provider, const SearchRequest& request) {
  // The lambda captures provider and request by reference, so both must stay alive until run_async
  // returns.
  return testing::run_async([&]() -> asio::awaitable<SearchOutcome> { co_return co_await provider.search(request); });
}

SearchRequest weather() {
  SearchRequest request;
  request.query = "weather";
  request.results_per_page = 5;
  return request;
}

// Returns "(success)" for a successful outcome, so tests can compare error text without calling
// error() on a success.
std::string error_text(const SearchOutcome& outcome) {
  return outcome.ok() ? "(success)" : outcome.error().text();
}

// What the stub service saw of one request.
struct Seen {
  // Header fields come from get_header_value, which gives an empty string when the request lacks
  // that header.
  std::string method, path, body, authorization, content_type, user_agent;
};

// The search service on loopback: answers /api/search with a fixed status,
// content type and body, and records every request.
class StubService {
 public:
  StubService(int status, std::string body, std::string content_type = "application/json") {
    const auto handler = [this, status, body, content_type](const httplib::Request& req,
                                                            httplib::Response& res) {
      {
        // seen_ is written here by the server's handler and read by seen(), so both take mutex_.
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"), req.get_header_value("User-Agent")});
      }
      res.status = status;
      res.set_content(body, content_type.c_str());
    };
    // The pattern matches any path, so a request at the wrong path is still recorded and its path
    // can be checked.
    server_.http().Post(".*", handler);
    server_.start();
  }

  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  testing::LocalServer server_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A loopback server that reads one request head and body, then writes
// `reply` byte for byte and closes: for answers that a well-behaved server
// would never give (bodies cut short, no answer at all).
class RawServer {
 public:
  // The address is zeroed, so its port is 0 and bind lets the kernel pick a free loopback port,
  // which getsockname then reads back into port_.
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The serving thread starts last, once port_ and the listening socket are ready.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes the accept() blocked in serve() fail, so serve() returns and
  // join() can finish.
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  // The bytes of the last request received.
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  // Handles one connection at a time: read a whole request, store it, send reply_ unchanged,
  // close, and loop until accept() fails.
  void serve() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      ++connections_;
      std::string request;
      char buffer[4096];
      // Read the head and a body of the announced length.
      for (;;) {
        const auto head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::size_t body_length = 0;
          const auto at = request.find("Content-Length: ");
          if (at != std::string::npos) body_length = std::stoul(request.substr(at + 16));
          // Example: with the blank line found at index 100 and "Content-Length: 3", the loop
          // stops once 107 bytes are held. Only that exact header spelling is found; without it
          // the body length is 0.
          if (request.size() >= head_end + 4 + body_length) break;
        }
        const auto n = ::recv(connection, buffer, sizeof buffer, 0);
        // On close or error the request is kept as read so far, and the reply is still sent.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        last_request_ = request;
      }
      (void)!::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// One result in object form with every key and a null date; valid alone, but cut short or followed
// by junk in the failing decode cases.
const std::string kResult =
    R"({"title":"T","link":"https://a.example/","snippet":"S","source":"a.example","date":null,)"
    R"("position":1,"quality_score":0.5,"authority":0.25,"source_type":"article"})";

// The fixed text for a rejected key, ending with the portal URL from the settings header.
const std::string kKeyRejected =
    "search provider error: Your Sarvel API key was not accepted \u2014 it may have been rotated or "
    "revoked. Run `sarvel-desktop setup` with a fresh key from " + std::string(kKeyPortalUrl);

TEST(SearchWire, EncodesAllNineKeysCompactly) {
  // With only query and page size set, all nine keys still appear in fixed order, with unset
  // optionals as null and start as 0.
  EXPECT_EQ(encode_search_request(weather()),
            R"({"query":"weather","site":null,"exact_terms":null,"language":null,"date_restrict":null,)"
            R"("result_type":null,"results_per_page":5,"start":0,"sort":null})");
  SearchRequest full;
  full.query = "say \"hi\"\n\u03BA\u03B1\u03B9/\x7F\x1F";
  full.site = "";
  full.exact_terms = "a\\b";
  full.language = "el";
  full.date_restrict = "d7";
  full.result_type = "news";
  full.results_per_page = 4294967295u;
  full.start = 20;
  full.sort = "date";
  EXPECT_EQ(encode_search_request(full),
            "{\"query\":\"say \\\"hi\\\"\\n\u03BA\u03B1\u03B9/\x7F\\u001f\",\"site\":\"\","
            "\"exact_terms\":\"a\\\\b\",\"language\":\"el\",\"date_restrict\":\"d7\","
            "\"result_type\":\"news\",\"results_per_page\":4294967295,\"start\":20,\"sort\":\"date\"}");
}

TEST(SearchWire, DecodesResultsStrictly) {
  // Accepted: surrounding whitespace, empty strings, negative authority, unknown keys even with
  // duplicates inside them, nine-value array rows, and -0 as position. Rejected: eight values, a
  // missing authority, a null or string score, a repeated known key, a null title, a numeric date,
  // overflowing numbers, positions that are negative, fractional, exponent-written or above
  // 4294967295, trailing data, a byte order mark, non-array bodies or non-object elements, and cut
  // or non-JSON bodies.
  const struct {
    std::string body;
    bool ok;
  } cases[] = {
      {"[]", true},
      {" \t\r\n[" + kResult + "]\n", true},
      {R"([{"title":"","link":"","snippet":"","quality_score":1,"authority":-2,"source_type":"","extra":{"title":1,"title":2}}])", true},
      {R"([["T","L","S",null,"2024",4294967295,1,0.5,"web"]])", true},
      {R"([{"title":"T","link":"L","snippet":"S","position":-0,"quality_score":1,"authority":0,"source_type":"web"}])", true},
      {R"([["T","L","S",null,null,null,1,0.5]])", false},  // eight values
      {R"([{"title":"T","link":"L","snippet":"S","quality_score":1,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","quality_score":null,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","quality_score":"1","authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","title":"U","link":"L","snippet":"S","quality_score":1,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":null,"link":"L","snippet":"S","quality_score":1,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","date":5,"quality_score":1,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","quality_score":1e999,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","position":-1,"quality_score":1,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","position":1.0,"quality_score":1,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","position":1e0,"quality_score":1,"authority":0,"source_type":"web"}])", false},
      {R"([{"title":"T","link":"L","snippet":"S","position":4294967296,"quality_score":1,"authority":0,"source_type":"web"}])", false},
      {"[" + kResult + "] x", false},
      {"[" + kResult + "][]", false},
      {"\xEF\xBB\xBF[]", false},
      {"{}", false},
      {"[1]", false},
      {"", false},
      {"[" + kResult.substr(0, 40), false},
      {"<html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decode_search_results(c.body).has_value(), c.ok);
  }
  // Array rows and object rows may share one list; per the assertions, a row's fourth value is
  // source, its fifth date, its sixth position and its seventh quality_score.
  const auto decoded = decode_search_results(R"([["T","L","S","src","2024",7,1,0.5,"web"],)" + kResult + "]");
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].source, "src");
  EXPECT_EQ((*decoded)[0].date, "2024");
  EXPECT_EQ((*decoded)[0].position, 7u);
  EXPECT_EQ((*decoded)[0].quality_score, 1.0);
  EXPECT_EQ((*decoded)[1].title, "T");
  EXPECT_EQ((*decoded)[1].date, std::nullopt);
  EXPECT_EQ((*decoded)[1].authority, 0.25);
  EXPECT_EQ((*decoded)[1].source_type, "article");
}

TEST(SearchWire, DecodesErrorBodies) {
  // A message comes from an object's message key or from a one-string array, and an empty object
  // or array gives an empty message. A null or repeated message, longer or non-string arrays, a
  // bare string and plain text give no message, while duplicates nested under other keys are
  // ignored.
  const struct {
    const char* body;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"message":"busy","code":7})", "busy"},
      {R"({})", ""},
      {R"({"message":""})", ""},
      {R"([])", ""},
      {R"(["gone"])", "gone"},
      {R"({"message":null})", std::nullopt},
      {R"({"message":"a","message":"b"})", std::nullopt},
      {R"({"message":"a","detail":{"message":1,"message":2}})", "a"},
      {R"(["a","b"])", std::nullopt},
      {R"([1])", std::nullopt},
      {R"("text")", std::nullopt},
      {"quota exceeded", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto decoded = decode_api_error(c.body);
    ASSERT_EQ(decoded.has_value(), c.message.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->message, *c.message);
    }
  }
}

TEST(ApiSearchProvider, SendsTheRequestAsJsonWithTheBearerKey) {
  StubService service(200, "[]");
  // The endpoint carries a base path, and the key has a space on each side.
  ApiSearchProvider provider(service.url("/base"), " srv_key ", service_client());
  SearchRequest request = weather();
  request.query = "say \"hi\"\n\u03BA\u03B1\u03B9";
  const SearchOutcome outcome = run_search(provider, request);
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_TRUE(outcome->empty());
  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/base/api/search");
  // Only the first 15 characters are compared: "Bearer ", the key's leading space and srv_key. The
  // exact bytes, trailing space included, are checked on the raw wire in the next test.
  EXPECT_EQ(seen[0].authorization.substr(0, 15), "Bearer  srv_key");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].user_agent, "sarvel-desktop/1.1.1");
  EXPECT_EQ(seen[0].body,
            "{\"query\":\"say \\\"hi\\\"\\n\u03BA\u03B1\u03B9\",\"site\":null,\"exact_terms\":null,"
            "\"language\":null,\"date_restrict\":null,\"result_type\":null,\"results_per_page\":5,"
            "\"start\":0,\"sort\":null}");
}

TEST(ApiSearchProvider, SendsTheKeyExactlyAsHeld) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
  ApiSearchProvider provider(server.url(), "\t srv_key ", service_client());
  const SearchOutcome outcome = run_search(provider, weather());
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  std::string head = server.last_request();
  // Keeps the head through its last header's CRLF, then lowercases it so the header name and
  // scheme match in any case; the key has no capitals, so lowering leaves it as sent.
  head = head.substr(0, head.find("\r\n\r\n") + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(head.find("\r\nauthorization: bearer \t srv_key \r\n"), std::string::npos) << head;
}

TEST(ApiSearchProvider, MapsEachStatusToItsOutcome) {
  const std::string decode_error = "search provider error: bad response from Sarvel API: error decoding response body for url (";
  // In the table, 200 with valid results succeeds; 401 gives kKeyRejected; 402 gives its message,
  // or "quota exceeded" for a non-JSON body; other statuses give "HTTP <status>: " with the
  // message or "upstream error".
  const struct {
    int status;
    std::string body;
    const char* content_type;
    std::string want;  // the error text; "" = success; a trailing "(" = prefix of the URL suffix
  } cases[] = {
      {200, "[" + kResult + "]", "application/json", ""},
      {200, R"([{"title":"T","link":"L","snippet":"S","quality_score":1,"source_type":"web"}])",
       "application/json", decode_error},
      {200, R"([{"title":"T","link":"L","snippet":"S","position":-1,"quality_score":1,"authority":0,"source_type":"web"}])",
       "application/json", decode_error},
      {200, "not json", "text/plain", decode_error},
      {201, R"({"message":"created"})", "application/json", "search provider HTTP 201: created"},
      {401, R"({"message":"bad key"})", "application/json", kKeyRejected},
      {402, R"({})", "application/json", "search provider error: "},
      {402, R"({"message":""})", "application/json", "search provider error: "},
      {402, R"({"message":"out of credits"})", "application/json", "search provider error: out of credits"},
      {402, "no credits left", "text/plain", "search provider error: quota exceeded"},
      {404, R"({"message":null})", "application/json", "search provider HTTP 404: upstream error"},
      {500, "<html><body>oops</body></html>", "text/html", "search provider HTTP 500: upstream error"},
      {503, R"({"message":"busy","retry":true})", "application/json", "search provider HTTP 503: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    StubService service(c.status, c.body, c.content_type);
    ApiSearchProvider provider(service.url(), "srv_key", service_client());
    const SearchOutcome outcome = run_search(provider, weather());
    // Example: a want of "" expects success, and a want ending in "(" has
    // service.url("/api/search") and ")" appended before the exact compare.
    if (c.want.empty()) {
      EXPECT_TRUE(outcome.ok()) << error_text(outcome);
    } else if (c.want.back() == '(') {
      EXPECT_EQ(error_text(outcome), c.want + service.url("/api/search") + ")");
    } else {
      EXPECT_EQ(error_text(outcome), c.want);
    }
    // Each status takes exactly one request, so no case is retried.
    EXPECT_EQ(service.seen().size(), 1u);
  }
}

// A rejected key is reported at the response head: a body that never comes
// does not hold the search, and the search hangs up.
TEST(ApiSearchProvider, ReportsARejectedKeyAtTheHead) {
  using Ending = testing::StallingServer::Ending;
  // Only a head is given, and it promises a 100-byte body.
  testing::StallingServer server(
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
  // Outlasts the server's patience: a search that waited for the body would
  // see the server give up.
  ApiSearchProvider provider(server.url(), "srv_key", service_client(20s));
  EXPECT_EQ(error_text(run_search(provider, weather())), kKeyRejected);
  // HungUp shows that the provider closed the connection itself, rather than the server giving up
  // or reading another request.
  EXPECT_EQ(server.endings(1), std::vector<Ending>{Ending::HungUp});
}

// An undecodable answer names the URL as the HTTP client holds it, as every
// other client error does, not the endpoint as it was typed.
TEST(ApiSearchProvider, DecodeErrorNamesTheUrlAsTheClientHoldsIt) {
  StubService service(200, "not json", "text/plain");
  const std::string port = service.url().substr(service.url().rfind(':') + 1);
  // The cases show the reported URL with scheme and host lowercased, a space percent-encoded, the
  // path's case kept and /api/search appended.
  const struct {
    std::string endpoint;
    std::string want_url;
  } cases[] = {
      {"HTTP://LOCALHOST:" + port, "http://localhost:" + port + "/api/search"},
      {"http://127.0.0.1:" + port + "/a b", "http://127.0.0.1:" + port + "/a%20b/api/search"},
      {"Http://127.0.0.1:" + port + "/Base", "http://127.0.0.1:" + port + "/Base/api/search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    ApiSearchProvider provider(c.endpoint, "srv_key", service_client());
    EXPECT_EQ(error_text(run_search(provider, weather())),
              "search provider error: bad response from Sarvel API: error decoding response body for url (" +
                  c.want_url + ")");
  }
  // One request per case reached the service, so each error follows a real exchange.
  EXPECT_EQ(service.seen().size(), std::size(cases));
}

TEST(ApiSearchProvider, SendsNothingWithoutAUsableKey) {
  // A missing key fails with setup advice; a key with CR, LF or the 0x7F byte fails while the
  // request is built. Either way, no connection is made.
  const struct {
    std::optional<std::string> key;
    std::string want;
  } cases[] = {
      {std::nullopt,
       "search provider error: No Sarvel API key is configured. Run `sarvel-desktop setup` in a "
       "terminal, or get your key at " + std::string(kKeyPortalUrl)},
      {"srv_\nkey", "Network error: builder error"},
      {"srv_\rkey", "Network error: builder error"},
      {"srv_key\x7F", "Network error: builder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
    ApiSearchProvider provider(server.url(), c.key, service_client());
    EXPECT_EQ(error_text(run_search(provider, weather())), c.want);
    EXPECT_EQ(server.connections(), 0);
  }
}

TEST(ApiSearchProvider, FailedExchangesGiveTheirSearchErrors) {
  const std::string body_error = "request or response body error";
  // Replies that are empty or shorter than their Content-Length: cut-short results report a body
  // error, a 402 still reports quota exceeded, and a 500 still reports upstream error.
  const struct {
    const char* name;
    std::string reply;
    std::string want_prefix;
  } cases[] = {
      {"closed without an answer", "", "Network error: error sending request for url ("},
      {"results cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"title\"",
       "search provider error: bad response from Sarvel API: " + body_error},
      {"quota body cut short", "HTTP/1.1 402 Payment Required\r\nContent-Length: 100\r\n\r\n{}",
       "search provider error: quota exceeded"},
      {"error body cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n{\"message\":\"x\"}",
       "search provider HTTP 500: upstream error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.reply);
    ApiSearchProvider provider(server.url(), "srv_key", service_client());
    const std::string text = error_text(run_search(provider, weather()));
    EXPECT_EQ(text.substr(0, c.want_prefix.size()), c.want_prefix) << text;
    // The key must never appear in an error text.
    EXPECT_EQ(text.find("srv_key"), std::string::npos);
    // Exactly one connection per case, so the provider does not retry a failed exchange.
    EXPECT_EQ(server.connections(), 1);
  }
  // Nothing listens on a port that was just released.
  std::string closed_url;
  { closed_url = RawServer("").url(); }
  // Connecting to the released port fails, and this is reported as a sending error naming the full
  // request URL.
  ApiSearchProvider provider(closed_url, "srv_key", service_client());
  EXPECT_EQ(error_text(run_search(provider, weather())),
            "Network error: error sending request for url (" + closed_url + "/api/search)");
}

TEST(ApiSearchProvider, TimesOutOnASlowService) {
  testing::LocalServer server;
  server.http().Post("/api/search", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.set_content("[]", "application/json");
  });
  server.start();
  // The handler sleeps 300 ms against a 50 ms client timeout, and the timeout is reported as a
  // sending error with the URL.
  ApiSearchProvider provider(server.url(), "srv_key", service_client(50ms));
  EXPECT_EQ(error_text(run_search(provider, weather())),
            "Network error: error sending request for url (" + server.url("/api/search") + ")");
}

}  // namespace
}  // namespace sarvel
