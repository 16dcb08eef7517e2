// The key check against a loopback stub that records the raw request bytes,
// so that header order, the absence of a User-Agent and the exact body can be
// seen as they go over the wire.
#include "setup/key_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "support/async.h"
#include "support/stalling_server.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A one-request-at-a-time HTTP stub on 127.0.0.1 that answers every request
// with `status` (or never, when `status` is 0) and keeps the raw bytes of the
// last request it read.
class RawStub {
 public:
  // Binds an IPv4 stream socket to the loopback address and starts serving before the constructor
  // returns, so url() works as soon as the stub exists.
  explicit RawStub(int status) : status_(status) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialising addr leaves sin_port at 0, so bind lets the kernel choose a free port;
    // getsockname below reads the chosen address back into the same struct.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    // sin_port is in network byte order; ntohs turns it into the number that url() prints.
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after listener_ and port_ are set, because serve() reads listener_
    // at once.
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stopping_ and then shutting down and closing the listener makes the blocked accept in
  // serve() fail, so serve() returns and join() cannot hang. The connections held open for status
  // 0 are closed only after the join, so open_ is never used by both threads at the same time.
  ~RawStub() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (int fd : open_) ::close(fd);
  }

  // No trailing slash, so a test can append slashes or a path to it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Takes the lock because serve() assigns request_ on the stub thread; the copy is returned by
  // value.
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  // Counts accepted connections, including one that sent nothing, because read_request() returns
  // whatever arrived before end of input.
  int requests() const { return requests_; }

 private:
  // Handles one connection at a time: it reads a full request, stores it, then either answers and
  // closes or keeps the socket open without answering.
  void serve() {
    while (!stopping_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      // accept fails once the destructor has shut down the listener, and that ends the loop.
      if (fd < 0) return;
      std::string raw = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        request_ = raw;
      }
      // Incremented only after request_ is stored, so a test that sees the count go up can already
      // read that request.
      ++requests_;
      // With status 0 the client never gets a reply or a close and can only give up through its
      // own timeout.
      if (status_ == 0) {
        open_.push_back(fd);  // never answer; closed when the stub goes
        continue;
      }
      // Every reply has the same fixed head and the two-byte body "{}"; the reason phrase does not
      // appear in any message the tests below expect.
      std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                          " Whatever\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}";
      (void)!::write(fd, reply.data(), reply.size());
      ::close(fd);
    }
  }

  // Reads until the head and the Content-Length bytes after it have arrived. wanted starts at
  // npos, so the loop keeps going until the blank line shows up. For example, with head_end at 120
  // and "Content-Length: 30", wanted becomes 120 + 4 + 30 = 154.
  static std::string read_request(int fd) {
    std::string raw;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (raw.size() < wanted) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      // End of input or a read error stops early and returns the partial request.
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
      std::size_t head_end = raw.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        // The head is lowercased so that the header name matches in any case. Searching for a
        // leading "\r\n" matches only a header at the start of its own line, never the request
        // line.
        std::string lower = raw.substr(0, head_end);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        std::size_t at = lower.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:"; stoul skips the space after the colon and
        // stops at the carriage return. With no such header, the body length is taken as 0.
        std::size_t length = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
        wanted = head_end + 4 + length;
      }
    }
    return raw;
  }

  // 0 means never answer; any other value is sent as the status code.
  int status_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the destructor writes it on the test thread while serve() reads it on the stub
  // thread.
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::string request_;
  // Used only by serve() until the destructor's join, and after that only by the destructor.
  std::vector<int> open_;
};

// Points SARVEL_URL somewhere for one test and HOME at an empty directory.
class KeyCheck : public ::testing::Test {
 protected:
  // The last argument of 1 overwrites any value already set, so each stub in a loop replaces the
  // one before it.
  void set_endpoint(const std::string& url) { ::setenv("SARVEL_URL", url.c_str(), 1); }
  // Restores the SARVEL_URL that was set before the test, or removes it, so the endpoint does not
  // carry over into later tests.
  void TearDown() override {
    if (saved_url_) ::setenv("SARVEL_URL", saved_url_->c_str(), 1); else ::unsetenv("SARVEL_URL");
  }
  // Runs the check through run_async with the given timeout; the default of 5s is used by tests
  // that are not about timing.
  Result<void> check(std::string key, std::chrono::milliseconds timeout = 5s) {
    return testing::run_async([&]() { return check_api_key(key, KeyCheckOptions{.timeout = timeout}); });
  }

  testing::TempHome home_;
  // Member initialisers run before the test body, so this captures SARVEL_URL before any
  // set_endpoint() call changes it.
  std::optional<std::string> saved_url_ = [] {
    const char* v = std::getenv("SARVEL_URL");
    return v ? std::optional<std::string>(v) : std::nullopt;
  }();
};

// Splits the head into lines without their CRLF, with the request line first. For example, "POST
// /mcp HTTP/1.1\r\nA: b\r\n\r\n" gives {"POST /mcp HTTP/1.1", "A: b"}.
std::vector<std::string> head_lines(const std::string& raw) {
  std::vector<std::string> lines;
  std::size_t end = raw.find("\r\n\r\n");
  std::size_t start = 0;
  while (start < end) {
    std::size_t eol = raw.find("\r\n", start);
    lines.push_back(raw.substr(start, eol - start));
    start = eol + 2;
  }
  return lines;
}

// Used so that header names and the "Bearer" scheme compare without regard to case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

// The trailing "///" on the endpoint still gives the request line "POST /mcp", so slashes at the
// end of SARVEL_URL are dropped before /mcp is appended.
TEST_F(KeyCheck, SendsTheFixedRequest) {
  RawStub stub(200);
  set_endpoint(stub.url() + "///");
  ASSERT_TRUE(check("srv_secret_key_1234"));

  const std::string raw = stub.last_request();
  const auto lines = head_lines(raw);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "POST /mcp HTTP/1.1");
  // The expected lines are all lowercase and are compared with lowercased request lines, so header
  // values match without regard to case too.
  const std::vector<std::string> expected = {
      "authorization: bearer srv_secret_key_1234",
      "content-type: application/json",
      "accept: application/json, text/event-stream",
      "mcp-protocol-version: 2026-07-28",
      "mcp-method: tools/list",
  };
  // previous starts at the request line's index 0, so the strict EXPECT_GT makes each header
  // follow the request line and the header listed before it.
  std::size_t previous = 0;
  for (const auto& want : expected) {
    SCOPED_TRACE(want);
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return lower(l) == want; });
    ASSERT_NE(it, lines.end()) << raw;
    const std::size_t index = static_cast<std::size_t>(it - lines.begin());
    EXPECT_GT(index, previous);
    previous = index;
  }
  // Any header that starts with user-agent, in any case, fails the test.
  for (const auto& line : lines) EXPECT_THAT(lower(line), Not(StartsWith("user-agent"))) << line;

  // read_request() stops at Content-Length, so everything after the blank line is exactly the
  // body.
  const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, kKeyCheckBody);
  EXPECT_EQ(body.size(), 249u);
  EXPECT_TRUE(body.starts_with("{\"jsonrpc\":\"2.0\",\"id\":1,") && body.ends_with("}}}}"));
}

// Only 200 passes. Another 2xx status such as 204 fails, and 401 gets the message that points to
// kKeyPortalUrl. Each case gets a fresh stub on its own port.
TEST_F(KeyCheck, ReportsEachOutcome) {
  const struct {
    int status;
    std::optional<std::string> error;
  } cases[] = {
      {200, std::nullopt},
      {401, "key rejected (rotated or revoked?) — get a fresh one at " + std::string(kKeyPortalUrl)},
      {404, "unexpected response HTTP 404"},
      {500, "unexpected response HTTP 500"},
      {204, "unexpected response HTTP 204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RawStub stub(c.status);
    set_endpoint(stub.url());
    Result<void> result = check("srv_secret_key_1234");
    // The result is ok exactly when no error message is expected.
    EXPECT_EQ(result.ok(), !c.error);
    if (!result) {
      EXPECT_EQ(result.error().message(), *c.error);
      // No causes are attached, so the message is the whole report.
      EXPECT_TRUE(result.error().causes().empty());
    }
  }
}

// Every answer is decided at the response head: a service that goes on to
// stream or stalls after it does not hold the check, and the check hangs up.
TEST_F(KeyCheck, AnswersAtTheResponseHead) {
  using Ending = testing::StallingServer::Ending;
  // Each head declares a body (event stream, Content-Length 500 or chunked) that the check must
  // not wait for.
  const struct {
    std::string head;
    std::optional<std::string> error;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n", std::nullopt},
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 500\r\n\r\n",
       "key rejected (rotated or revoked?) — get a fresh one at " + std::string(kKeyPortalUrl)},
      {"HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n", "unexpected response HTTP 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    testing::StallingServer server(c.head);
    set_endpoint(server.url());
    // Outlasts the server's patience: a check that waited for the body would
    // see the server give up.
    Result<void> result = check("srv_secret_key_1234", 20s);
    EXPECT_EQ(result.ok(), !c.error);
    // Also tests c.error, so a case that was expected to pass but failed is reported by the ok()
    // check above and is not dereferenced here.
    if (!result && c.error) {
      EXPECT_EQ(result.error().message(), *c.error);
    }
    // Exactly one connection, and it was ended by the client hanging up.
    EXPECT_EQ(server.endings(1), std::vector<Ending>{Ending::HungUp});
    // The stored request ends with the whole body, so the check sent the complete request before
    // it acted on the response head.
    EXPECT_EQ(server.last_request().substr(server.last_request().size() - kKeyCheckBody.size()), kKeyCheckBody);
  }
}

// The stub accepts the request and never answers, so only the 300ms timeout can end the check.
TEST_F(KeyCheck, ServiceThatNeverAnswersTimesOut) {
  RawStub stub(0);
  set_endpoint(stub.url());
  const auto started = std::chrono::steady_clock::now();
  Result<void> result = check("srv_secret_key_1234", 300ms);
  // A loose upper bound that still fails if the check waits without end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("error sending request"));
  // "secret" is part of the key, so the message does not repeat the key.
  EXPECT_THAT(result.error().message(), Not(HasSubstr("secret")));
}

// Each endpoint fails before any answer arrives. Every error must be one non-empty line that does
// not contain the key.
TEST_F(KeyCheck, UnusableEndpointsFailOnOneLineWithoutTheKey) {
  int closed_port;
  {
    RawStub stub(200);
    closed_port = std::stoi(stub.url().substr(17));
  }
  // In order: a refused connection, text that is not a URL, a scheme that is not HTTP, and an
  // endpoint that is empty once its trailing slashes are removed.
  const std::string endpoints[] = {
      "http://127.0.0.1:" + std::to_string(closed_port),
      "not a url",
      "ftp://127.0.0.1:1",
      "/",  // all slashes: the empty endpoint
  };
  for (const auto& endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    set_endpoint(endpoint);
    Result<void> result = check("srv_secret_key_1234");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), Not(HasSubstr("\n")));
    EXPECT_THAT(result.error().message(), Not(HasSubstr("secret")));
    EXPECT_FALSE(result.error().message().empty());
  }
}

// A CRLF inside the key would start a new header line. The check must fail while it builds the
// request, so no connection reaches the stub.
TEST_F(KeyCheck, KeyCannotSmuggleHeaders) {
  RawStub stub(200);
  set_endpoint(stub.url());
  Result<void> result = check("srv_abc\r\nX-Smuggled: 1");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("builder error"));
  // "srv_abc" is the key's prefix, so the error does not echo the key.
  EXPECT_THAT(result.error().message(), Not(HasSubstr("srv_abc")));
  EXPECT_EQ(stub.requests(), 0);
}

}  // namespace
}  // namespace sarvel
