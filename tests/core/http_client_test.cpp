// The HTTP client against real servers on 127.0.0.1: headers as the server
// receives them, bodies, redirects, refused requests, time-outs, broken and
// encoded bodies, the body cap, answers at the head, pooling, cancellation and
// proxies.
#include "http/http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "support/async.h"
#include "support/local_server.h"
#include "support/sanitizers.h"
#include "support/scoped_environment.h"
#include "support/stalling_server.h"

namespace sarvel {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::run_async;
using testing::ScopedEnvironment;

// cpp-httplib compresses text bodies for clients that accept gzip or br,
// slowly; the test bodies go out as they are.
constexpr const char* kBodyType = "application/octet-stream";

// "hello gzip world", gzip-compressed.
const std::string kGzipHello("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x50"
                             "\x28\xcf\x2f\xca\x49\x01\x00\x6b\x7d\xe8\xb7\x10\x00\x00\x00",
                             36);
// "hello brotli world", Brotli-compressed.
const std::string kBrotliHello("\x8b\x08\x80\x68\x65\x6c\x6c\x6f\x20\x62\x72\x6f\x74\x6c\x69\x20\x77\x6f\x72\x6c"
                               "\x64\x03",
                               22);

// Creates a client on the shared test runtime's executor. A failed create is recorded by
// EXPECT_TRUE and yields nullptr.
std::shared_ptr<http::HttpClient> make_client(http::HttpClientOptions options = {}) {
  auto client = http::HttpClient::create(testing::test_runtime().executor(), std::move(options));
  EXPECT_TRUE(client.ok());
  return client.ok() ? *client : nullptr;
}

// Returns the finished result of client.send. The request is captured by reference and moved into
// send inside the lambda.
Result<http::HttpResponse, http::HttpError> send(http::HttpClient& client, http::HttpRequest request) {
  return run_async([&]() { return client.send(std::move(request)); });
}

using SendResult = Result<http::HttpResponse, http::HttpError>;

// Coroutine body for send_detached: it awaits the response and hands it to done on whichever
// thread resumes it.
asio::awaitable<void> deliver(http::HttpClient& client, http::HttpRequest request, std::function<void(SendResult)> done) {
  auto response = co_await client.send(std::move(request));
  done(std::move(response));
}

// Starts a request on the test runtime without waiting for it; `done` gets
// the result on a worker thread. `client` must live until the request has
// started.
void send_detached(http::HttpClient& client, http::HttpRequest request, std::function<void(SendResult)> done) {
  // Spawned detached, so nothing awaits it; completion is reported only through done.
  asio::co_spawn(testing::test_runtime().executor(), deliver(client, std::move(request), std::move(done)),
                 asio::detached);
}

// Each with_* builder sets one option and leaves every other option at its default.
http::HttpClientOptions with_user_agent(std::optional<std::string> user_agent) {
  http::HttpClientOptions options;
  options.user_agent = std::move(user_agent);
  return options;
}

http::HttpClientOptions with_timeout(std::chrono::milliseconds timeout) {
  http::HttpClientOptions options;
  options.timeout = timeout;
  return options;
}

http::HttpClientOptions with_cap(std::size_t max_body_bytes) {
  http::HttpClientOptions options;
  options.max_body_bytes = max_body_bytes;
  return options;
}

// Sets only the URL; method and headers keep HttpRequest's defaults, and tests that need POST
// overwrite method afterwards.
http::HttpRequest get(std::string url) {
  http::HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Lets a handler hang until the test is done with it (never longer than a
// few seconds, so a failing test cannot hang the suite).
class Gate {
 public:
  // Returns once open() has run or after 5 seconds, whichever comes first. The predicate covers
  // spurious wake-ups and an open() that ran before wait() began.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 5s, [&] { return open_; });
  }
  // The flag is set under the lock before notifying, so a waiter cannot test the flag and then
  // miss the notification.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// cpp-httplib listens with a backlog of 5: a burst of simultaneous connects
// overflows it and the dropped SYNs are retried only after a second.
// Listening again on the bound socket raises the backlog.
void widen_listen_backlog(int port) {
  // Finds the listener by probing descriptors 3 to 4095, skipping the standard streams. getsockopt
  // fails on non-sockets and SO_ACCEPTCONN reads zero for sockets that are not listening. Only a
  // listener whose port, converted with ntohs, matches is given listen again with a backlog of
  // 512.
  for (int fd = 3; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) == port) {
      ::listen(fd, 512);
    }
  }
}

// A bare HTTP/1.1 server for misbehaviour that cpp-httplib cannot produce.
// Every connection gets the scripted reply for its request path and is then
// closed, or reset when the reply says so. Serves on a thread of its own.
class ScriptedServer {
 public:
  struct Reply {
    std::string bytes;
    bool reset = false;  // end with a TCP reset instead of an orderly close
  };

  // Binding to port 0 lets the system pick a free port, which url() reads back. accept_loop is
  // queued on io_ before the thread starts running it.
  explicit ScriptedServer(std::function<Reply(std::string_view path)> script) : script_(std::move(script)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping io_ ends the serving thread; it is joined before the members, io_ included, are
  // destroyed.
  ~ScriptedServer() {
    io_.stop();
    thread_.join();
  }

  // Reads the port from the bound acceptor on each call, so every URL names the port the system
  // chose.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  // Completion token that returns the error and result as a tuple instead of throwing, so a failed
  // accept or read just ends its coroutine.
  static constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Any accept error ends the loop. Otherwise each connection is served in a coroutine of its
      // own, so one slow client never delays accepting the next.
      auto [error, socket] = co_await acceptor_.async_accept(kTuple);
      if (error) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    std::string head;
    // Reads only up to the blank line ending the request head; any request body is ignored.
    auto [read_error, head_size] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", kTuple);
    if (read_error) co_return;
    // "GET /path HTTP/1.1"
    const std::size_t start = head.find(' ') + 1;
    // The path lies between the first and second spaces: for "GET /plain HTTP/1.1", start is 4 and
    // the path is "/plain".
    const Reply reply = script_(std::string_view(head).substr(start, head.find(' ', start) - start));
    co_await asio::async_write(socket, asio::buffer(reply.bytes), kTuple);
    asio::error_code ignored;
    // Linger enabled with a zero timeout makes close send a TCP reset instead of an orderly
    // shutdown. Errors are ignored because the peer may already be gone.
    if (reply.reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  std::function<Reply(std::string_view)> script_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

// Paths other than the two hostile ones, such as "/plain", get a well-formed 10-byte answer with
// Connection: close. Tests use it to show that the client still works after a broken reply.
ScriptedServer::Reply hostile_reply(std::string_view path) {
  if (path == "/reset-mid-body") {
    // Promises 100 bytes, sends 10, then resets the connection.
    return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true};
  }
  if (path == "/bad-chunked") {
    // The first chunk is valid; the next size line, "zz", is not hexadecimal, so the body breaks
    // after the head has been accepted.
    return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nnot a chunk size\r\n"};
  }
  return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nplain body"};
}

// A server whose handlers record what they received. Declare clients after
// the fixture's members so that they close their pooled connections first.
class HttpClientTest : public ::testing::Test {
 protected:
  // Every handler is registered before start(), and the backlog is widened only after start, once
  // the listening socket exists.
  HttpClientTest() {
    // One server thread per pooled connection, so concurrent requests never
    // queue behind idle keep-alive connections.
    server_.http().new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Idle keep-alive connections are closed by the server after one second.
    server_.http().set_keep_alive_timeout(1);
    // Small writes, such as a head or a first chunk, go out at once instead of being held back by
    // Nagle's algorithm, so a head reaches the client before a stalled body.
    server_.http().set_tcp_nodelay(true);
    // Records the request so that tests can read the headers as the server received them through
    // last().
    server_.http().Get("/echo-headers", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("ok", kBodyType);
    });
    server_.http().Post("/echo-body", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(req.body, "application/octet-stream");
    });
    server_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_header("X-Reason", "gone fishing");
      res.set_content("not here", kBodyType);
    });
    server_.http().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain body", kBodyType);
    });
    // /chain/N redirects to /chain/N-1 until /chain/0 answers, so /chain/10 takes exactly ten
    // redirects and /chain/11 takes eleven.
    server_.http().Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("end of chain", kBodyType);
      } else {
        res.set_redirect("/chain/" + std::to_string(left - 1));  // relative, 302
      }
    });
    server_.http().Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/echo-headers", 303);
    });
    server_.http().Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      // The target comes from the "to" query parameter, which lets a test send the client on to
      // another server.
      res.set_redirect(req.get_param_value("to"));
    });
    // Redirects to itself forever, so only the client's redirect limit ends the request.
    server_.http().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.http().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    // Counts entries for RequestsOutliveTheirClient, then blocks until the gate opens or 5 seconds
    // pass, so the client sees no head in the meantime.
    server_.http().Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      ++stalls_entered_;
      gate_.wait();
      res.set_content("late", kBodyType);
    });
    server_.http().Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      // At offset 0 the provider writes the 7 bytes of "partial". The next call blocks on the
      // gate, so the head and first chunk arrive but the body does not end while the test is still
      // waiting.
      res.set_chunked_content_provider(kBodyType, [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("partial", 7);
        gate_.wait();
        sink.done();
        return true;
      });
    });
    server_.http().Get("/cut-body", [](const httplib::Request&, httplib::Response& res) {
      // Promises 100 bytes, sends 10, then drops the connection.
      res.set_content_provider(100, kBodyType, [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;
      });
    });
    // "bad-gzip" keeps the first 10 bytes of kGzipHello and appends non-deflate text, so decoding
    // fails only after the response has begun. Names matching none of the branches get an empty
    // 200.
    server_.http().Get(R"(/encoded/([\w-]+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string which = req.matches[1];
      if (which == "gzip") {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(kGzipHello, kBodyType);
      } else if (which == "br") {
        res.set_header("Content-Encoding", "br");
        res.set_content(kBrotliHello, kBodyType);
      } else if (which == "bad-gzip") {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(kGzipHello.substr(0, 10) + "this is not deflate data", kBodyType);
      }
    });
    // Answers N 'x' bytes; for example, /bytes/5000 is 5000 bytes.
    server_.http().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), kBodyType);
    });
    // Echoes the client's source port, so identical answers mean that one TCP connection was
    // reused.
    server_.http().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), kBodyType);
    });
    server_.start();
    widen_listen_backlog(server_.port());
  }

  // Opening the gate releases any handler still stalled, so teardown does not wait out each
  // handler's 5 seconds.
  ~HttpClientTest() override { gate_.open(); }

  // Handlers run on server threads, so last_ is guarded by mutex_, and last() returns a Request by
  // value.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    last_ = req;
  }
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

  LocalServer server_;
  ScriptedServer scripted_{hostile_reply};
  Gate gate_;
  std::atomic<int> stalls_entered_{0};
  std::mutex mutex_;
  httplib::Request last_;
};

// A request header whose name matches a default ignoring case replaces that default, so exactly
// one User-Agent or Accept reaches the server. Without a configured user agent, none is sent.
TEST_F(HttpClientTest, SendsDefaultHeadersUnlessTheRequestReplacesThem) {
  const struct {
    const char* name;
    std::optional<std::string> user_agent;
    std::vector<http::HttpHeader> headers;
    std::optional<std::string> want_user_agent;
    std::string want_accept;
  } cases[] = {
      {"defaults", "sarvel-test/1", {}, "sarvel-test/1", "*/*"},
      {"no user agent at all", std::nullopt, {}, std::nullopt, "*/*"},
      {"user agent replaced, other case", "sarvel-test/1", {{"user-agent", "Browser/2"}}, "Browser/2", "*/*"},
      {"accept replaced", std::nullopt, {{"ACCEPT", "text/html"}}, std::nullopt, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = make_client(with_user_agent(c.user_agent));
    http::HttpRequest request = get(server_.url("/echo-headers"));
    request.headers = c.headers;
    // The value's leading spaces are expected to be gone by the time the server reports it.
    request.headers.push_back({"X-Extra", "  spaced value", false});
    auto response = send(*client, request);
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->status, 200u);
    const auto seen = last();
    if (c.want_user_agent) {
      EXPECT_EQ(seen.get_header_value_count("User-Agent"), 1u);
      EXPECT_EQ(seen.get_header_value("User-Agent"), *c.want_user_agent);
    } else {
      EXPECT_FALSE(seen.has_header("User-Agent"));
    }
    EXPECT_EQ(seen.get_header_value_count("Accept"), 1u);
    EXPECT_EQ(seen.get_header_value("Accept"), c.want_accept);
    EXPECT_EQ(seen.get_header_value("X-Extra"), "spaced value");
  }
}

TEST_F(HttpClientTest, PostsTheBodyBytesUnchanged) {
  auto client = make_client();
  // The explicit length keeps the embedded NUL and the bytes after it, which a C-string
  // constructor would stop at.
  const std::string body("{\"q\":\"\xce\xb1\"}\0\r\n tail", 17);
  http::HttpRequest request = get(server_.url("/echo-body"));
  request.method = "POST";
  request.body = body;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer secret", true}};
  auto response = send(*client, request);
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->body, body);
  const auto seen = last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer secret");
  // No Expect header may appear, so the body goes out without waiting for an interim answer.
  EXPECT_FALSE(seen.has_header("Expect"));

  // Without a content type of its own the request carries none: curl's
  // form-encoding default must not appear.
  request.headers.clear();
  ASSERT_TRUE(send(*client, request).ok());
  EXPECT_FALSE(last().has_header("Content-Type"));
}

// A 404 is a normal response, not an HttpError: status, headers and body all come back.
TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfErrorResponses) {
  auto client = make_client();
  auto response = send(*client, get(server_.url("/missing")));
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 404u);
  EXPECT_EQ(response->body, "not here");
  EXPECT_FALSE(response->body_error.has_value());
  bool found = false;
  for (const auto& header : response->headers) {
    if (header.name == "X-Reason") {
      found = true;
      EXPECT_EQ(header.value, "gone fishing");
    }
  }
  EXPECT_TRUE(found);
}

// Exact, case-sensitive match on the header name; the first match wins.
std::optional<std::string> header_value(const http::HttpResponse& response, std::string_view name) {
  for (const auto& header : response.headers) {
    if (header.name == name) return header.value;
  }
  return std::nullopt;
}

// A request may complete at the final response's head: it answers without
// waiting for a body that stalls, closes the connection instead of pooling
// it (the server sees the client hang up, and the same request again finds
// no half-read connection), and leaves the client working.
TEST_F(HttpClientTest, CompletesAtTheHeadWhenAsked) {
  using Ending = testing::StallingServer::Ending;
  // complete_at_head is a predicate on the final status: always accepts every status, only_401
  // accepts only 401.
  const auto always = [](unsigned) { return true; };
  const auto only_401 = [](unsigned status) { return status == 401; };
  const struct {
    const char* name;
    std::string head;  // then nothing more
    std::function<bool(unsigned)> complete_at_head;
    bool via_redirect;
    unsigned want_status;
  } cases[] = {
      {"promised body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Check: yes\r\n\r\n", always, false, 200},
      {"endless stream", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Check: yes\r\n\r\n", always,
       false, 200},
      {"accepted status", "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\nX-Check: yes\r\n\r\n",
       only_401, false, 401},
      {"interim head first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\nContent-Length: 9\r\nX-Check: yes\r\n\r\n", always,
       false, 401},
      {"after a redirect", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Check: yes\r\n\r\n", always, true, 200},
  };
  // Far longer than any answer takes: a request that waited for the body
  // would end with a body error when the server gives up holding it.
  auto client = make_client(with_timeout(20s));
  // Each case gets its own stalling server. Two rounds show the connection was not pooled: a
  // pooled, half-read connection would be reused by the second round. Both connections must end
  // with the client hanging up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StallingServer stalling(c.head);
    const std::string target = stalling.url("/head");
    // Going through /redirect still leaves effective_url equal to the stalling target.
    http::HttpRequest request = get(c.via_redirect ? server_.url("/redirect?to=" + target) : target);
    request.complete_at_head = c.complete_at_head;
    for (int round = 0; round < 2; ++round) {
      auto response = send(*client, request);
      ASSERT_TRUE(response.ok()) << response.error().text();
      EXPECT_EQ(response->status, c.want_status);
      EXPECT_EQ(header_value(*response, "X-Check"), "yes");
      EXPECT_EQ(response->body, "");
      EXPECT_FALSE(response->body_error.has_value()) << response->body_error->text();
      EXPECT_EQ(response->effective_url, target);
    }
    EXPECT_EQ(stalling.endings(2), (std::vector<Ending>{Ending::HungUp, Ending::HungUp}));
  }

  // A status the request does not accept has its body read as always.
  http::HttpRequest declined = get(server_.url("/missing"));
  declined.complete_at_head = only_401;
  auto missing = send(*client, declined);
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_EQ(missing->status, 404u);
  EXPECT_EQ(missing->body, "not here");

  // After all the early completions, the same client still gets a whole ordinary response.
  auto next = send(*client, get(server_.url("/plain")));
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(next->body, "plain body");
}

// Ten redirects succeed and end at /chain/0; eleven fail with the Redirect kind, so the limit is
// exactly ten.
TEST_F(HttpClientTest, FollowsUpToTenRedirects) {
  auto client = make_client();
  auto followed = send(*client, get(server_.url("/chain/10")));
  ASSERT_TRUE(followed.ok()) << followed.error().text();
  EXPECT_EQ(followed->status, 200u);
  EXPECT_EQ(followed->body, "end of chain");
  EXPECT_EQ(followed->effective_url, server_.url("/chain/0"));

  auto too_many = send(*client, get(server_.url("/chain/11")));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind(), http::HttpErrorKind::Redirect);
}

// After a 303, the follow-up to /echo-headers, which answers "ok", must be a GET with no body and
// no Content-Type.
TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  auto client = make_client();
  http::HttpRequest request = get(server_.url("/see-other"));
  request.method = "POST";
  request.body = "payload";
  request.headers = {{"Content-Type", "text/plain"}};
  auto response = send(*client, request);
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->body, "ok");
  const auto seen = last();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_TRUE(seen.body.empty());
  EXPECT_FALSE(seen.has_header("Content-Type"));
}

// A listening socket that never accepts, to prove that nothing connected.
class Listener {
 public:
  // Binds an ephemeral loopback port and reads it back. Bind and listen results are not checked.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  // A connection waiting in the accept queue makes the listening socket readable; poll waits up to
  // 30 ms for it.
  bool was_connected() const {
    pollfd probe{fd_, POLLIN, 0};
    return ::poll(&probe, 1, 30) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Every case must fail with the Builder kind while the listener stays unconnected. Only the ftp
// case carries the URL in its text; the others expect a bare "builder error".
TEST(HttpClient, RejectsUnbuildableRequestsBeforeConnecting) {
  Listener listener;
  const std::string host = listener.authority();
  const struct {
    const char* name;
    std::string url;
    std::vector<http::HttpHeader> headers;
    std::string method;
    std::string want_text;
  } cases[] = {
      {"ftp scheme", "ftp://" + host + "/", {}, "GET", "builder error for url (ftp://" + host + "/)"},
      {"not a url", "not a url", {}, "GET", "builder error"},
      {"no host", "http://", {}, "GET", "builder error"},
      {"line feed in value", "http://" + host + "/", {{"X-Key", "a\nb"}}, "GET", "builder error"},
      {"carriage return in value", "http://" + host + "/", {{"X-Key", "a\rInjected: 1"}}, "GET", "builder error"},
      {"DEL in value", "http://" + host + "/", {{"X-Key", "a\x7f"}}, "GET", "builder error"},
      {"space in name", "http://" + host + "/", {{"Bad Name", "v"}}, "GET", "builder error"},
      {"empty name", "http://" + host + "/", {{"", "v"}}, "GET", "builder error"},
      {"bad method", "http://" + host + "/", {}, "GE T", "builder error"},
  };
  auto client = make_client(with_user_agent("sarvel-test/1"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpRequest request = get(c.url);
    request.headers = c.headers;
    request.method = c.method;
    auto response = send(*client, request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), http::HttpErrorKind::Builder);
    EXPECT_EQ(response.error().text(), c.want_text);
    EXPECT_FALSE(listener.was_connected());
  }
}

// Port 9 on loopback must refuse or fail the request. The secret must appear in neither the short
// text nor the detail.
TEST(HttpClient, KeepsSensitiveValuesOutOfErrors) {
  auto client = make_client();
  http::HttpRequest request = get("http://127.0.0.1:9/");
  request.headers = {{"Authorization", "Bearer top-secret\n", true}};
  auto response = send(*client, request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text().find("top-secret"), std::string::npos);
  EXPECT_EQ(response.error().detail().find("top-secret"), std::string::npos);
}

// Each failure names its kind and the URL; the server is not harmed by it
// and the same client's next request to it succeeds.
TEST_F(HttpClientTest, FailsBeforeTheResponseWithTheKindAndTheUrl) {
  // A 200 ms timeout ends the stalled head with the Request text; a redirect loop ends with the
  // Redirect text; a redirect to file: fails as a builder error naming the file URL. After each
  // failure, /plain on the same client must still answer, so a stalled connection is not reused.
  const struct {
    const char* name;
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    std::string want_text;
  } cases[] = {
      {"stall before the head", server_.url("/stall-head"), 200ms,
       "error sending request for url (" + server_.url("/stall-head") + ")"},
      {"redirect loop", server_.url("/loop"), std::nullopt,
       "error following redirect for url (" + server_.url("/loop") + ")"},
      {"redirect to file:", server_.url("/to-file"), std::nullopt, "builder error for url (file:///etc/passwd)"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpRequest request = get(c.url);
    request.timeout = c.timeout;
    auto response = send(*client, request);
    ASSERT_FALSE(response.ok()) << response->body;
    EXPECT_EQ(response.error().text(), c.want_text);

    auto next = send(*client, get(server_.url("/plain")));
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->body, "plain body");
  }
}

TEST_F(HttpClientTest, ReportsFailuresAfterTheHeadInTheResponse) {
  // In each case the head arrives with status 200, so send succeeds and the failure is carried in
  // body_error. The next request to the same server shows that the broken connection was not
  // reused.
  const struct {
    const char* name;
    std::string url;
    std::string next;  // answered with "plain body" by the same server
    http::HttpErrorKind want_kind;
    std::string want_text;
  } cases[] = {
      {"stall mid-body", server_.url("/stall-body"), server_.url("/plain"), http::HttpErrorKind::Body,
       "request or response body error for url (" + server_.url("/stall-body") + ")"},
      {"connection closed mid-body", server_.url("/cut-body"), server_.url("/plain"), http::HttpErrorKind::Body,
       "request or response body error for url (" + server_.url("/cut-body") + ")"},
      {"connection reset mid-body", scripted_.url("/reset-mid-body"), scripted_.url("/plain"), http::HttpErrorKind::Body,
       "request or response body error for url (" + scripted_.url("/reset-mid-body") + ")"},
      {"broken chunked encoding", scripted_.url("/bad-chunked"), scripted_.url("/plain"), http::HttpErrorKind::Body,
       "request or response body error for url (" + scripted_.url("/bad-chunked") + ")"},
      {"broken gzip", server_.url("/encoded/bad-gzip"), server_.url("/plain"), http::HttpErrorKind::Decode,
       "error decoding response body for url (" + server_.url("/encoded/bad-gzip") + ")"},
  };
  // Long enough for the head to arrive first even on a slow machine; the
  // sanitizers slow the loopback server enough to need more.
  const auto timeout = testing::kThreadSanitizer || testing::kAddressSanitizer ? 5s : 1s;
  auto client = make_client(with_timeout(timeout));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = send(*client, get(c.url));
    ASSERT_TRUE(response.ok()) << response.error().text() << ": " << response.error().detail();
    EXPECT_EQ(response->status, 200u);
    ASSERT_TRUE(response->body_error.has_value());
    EXPECT_EQ(response->body_error->kind(), c.want_kind);
    EXPECT_EQ(response->body_error->text(), c.want_text);

    auto next = send(*client, get(c.next));
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(next->body, "plain body");
  }
}

TEST_F(HttpClientTest, DecodesGzipAndBrotli) {
  auto client = make_client();
  // The body arrives decoded according to Content-Encoding, with no body error.
  for (const auto& [path, want] : {std::pair{"/encoded/gzip", "hello gzip world"}, {"/encoded/br", "hello brotli world"}}) {
    SCOPED_TRACE(path);
    auto response = send(*client, get(server_.url(path)));
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_FALSE(response->body_error.has_value());
    EXPECT_EQ(response->body, want);
  }
}

// A body of exactly the cap is accepted; a 5000-byte body sets a Body error and returns no more
// than the cap.
TEST_F(HttpClientTest, CapsTheDecodedBody) {
  auto client = make_client(with_cap(1000));
  auto at_cap = send(*client, get(server_.url("/bytes/1000")));
  ASSERT_TRUE(at_cap.ok());
  EXPECT_FALSE(at_cap->body_error.has_value());
  EXPECT_EQ(at_cap->body.size(), 1000u);

  auto over = send(*client, get(server_.url("/bytes/5000")));
  ASSERT_TRUE(over.ok());
  ASSERT_TRUE(over->body_error.has_value());
  EXPECT_EQ(over->body_error->kind(), http::HttpErrorKind::Body);
  EXPECT_LE(over->body.size(), 1000u);
}

// The cap applies to the decoded size: the 132 bytes on the wire are far below 10000, yet
// inflating past 10000 must set a Body error. The default cap admits the full 100000 bytes.
TEST_F(HttpClientTest, CapsADecompressionBomb) {
  // 132 gzip bytes that inflate to 100000 zero bytes.
  static const std::string kZeros = [] {
    std::string bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xf5\x4f\x6d\x0d"
                      "\x0f\xa0",
                      25);
    bytes.append(96, '\0');
    bytes.append("\x80\x57\x03\x7d\x95\x11\xd4\xa0\x86\x01\x00", 11);
    return bytes;
  }();
  server_.http().Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(kZeros, "application/octet-stream");
  });
  auto roomy = make_client();
  auto whole = send(*roomy, get(server_.url("/bomb")));
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->body == std::string(100000, '\0')) << whole->body.size() << " bytes";

  auto tight = make_client(with_cap(10000));
  auto capped = send(*tight, get(server_.url("/bomb")));
  ASSERT_TRUE(capped.ok());
  ASSERT_TRUE(capped->body_error.has_value());
  EXPECT_EQ(capped->body_error->kind(), http::HttpErrorKind::Body);
}

// Five sequential requests from one client must all report the same source port.
TEST_F(HttpClientTest, ReusesPooledConnections) {
  auto client = make_client();
  std::set<std::string> ports;
  for (int i = 0; i < 5; ++i) {
    auto response = send(*client, get(server_.url("/port")));
    ASSERT_TRUE(response.ok());
    ports.insert(response->body);
  }
  EXPECT_EQ(ports.size(), 1u);
}

// Forty detached requests, each expecting a body of i bytes. Each callback writes only its own
// slot, and the atomic countdown sets the promise once, when the last request finishes.
TEST_F(HttpClientTest, RunsManyRequestsAtOnce) {
  auto client = make_client();
  constexpr int kCount = 40;
  std::vector<std::string> bodies(kCount);
  std::atomic<int> left{kCount};
  std::promise<void> all_done;
  for (int i = 0; i < kCount; ++i) {
    send_detached(*client, get(server_.url("/bytes/" + std::to_string(i))), [&, i](SendResult response) {
      bodies[i] = response.ok() ? response->body : "failed: " + response.error().text();
      if (--left == 0) all_done.set_value();
    });
  }
  all_done.get_future().wait();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(bodies[i], std::string(i, 'x')) << i;
}

// || races the send against a 50 ms timer; the stalled send must lose, so index 1, the timer, wins
// and the send is abandoned. The client must still serve /plain afterwards.
TEST_F(HttpClientTest, AbandonedRequestsLeaveTheClientUsable) {
  using namespace asio::experimental::awaitable_operators;
  auto client = make_client();
  const bool timer_won = run_async([&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    auto sending = client->send(get(server_.url("/stall-head")));
    auto waiting = timer.async_wait(asio::use_awaitable);
    auto winner = co_await (std::move(sending) || std::move(waiting));
    co_return winner.index() == 1;
  });
  EXPECT_TRUE(timer_won);

  auto after = send(*client, get(server_.url("/plain")));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->body, "plain body");
}

// Waits up to 500 × 10 ms for the handler to be entered, then drops the last reference to the
// client. The in-flight request must still report back, with the Request kind.
TEST_F(HttpClientTest, RequestsOutliveTheirClient) {
  auto client = make_client();
  http::HttpRequest request = get(server_.url("/stall-head"));
  request.timeout = 1s;  // long enough to reach the handler first even on a slow machine
  std::promise<SendResult> done;
  send_detached(*client, request, [&](SendResult response) { done.set_value(std::move(response)); });
  for (int i = 0; i < 500 && stalls_entered_ == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stalls_entered_, 1);
  client.reset();  // the transfer is in flight now
  auto response = done.get_future().get();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), http::HttpErrorKind::Request);
}

// With HTTP_PROXY set, the unreachable target is answered by the proxy. With NO_PROXY naming the
// host, the direct attempt fails with the Request kind. proxied ending at 1 shows the second
// request bypassed the proxy.
TEST(HttpClient, UsesUpperCaseProxyVariables) {
  LocalServer proxy;
  std::atomic<int> proxied{0};
  proxy.http().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("via proxy", kBodyType);
  });
  proxy.start();
  // Nothing listens on port 9 of 127.0.0.2: only the proxy can answer.
  const std::string target = "http://127.0.0.2:9/page";
  {
    ScopedEnvironment env;
    env.set("HTTP_PROXY", proxy.url());
    auto client = make_client();
    auto response = send(*client, get(target));
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->body, "via proxy");
  }
  {
    ScopedEnvironment env;
    env.set("HTTP_PROXY", proxy.url());
    env.set("NO_PROXY", "127.0.0.2");
    auto client = make_client();
    auto response = send(*client, get(target));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), http::HttpErrorKind::Request);
  }
  EXPECT_EQ(proxied.load(), 1);
}

// Through a proxy no name is looked up, so any host can be asked for: the
// proxy sees the Punycode name, and errors show the URL in the same form.
TEST(HttpClient, SendsInternationalisedHostsInPunycode) {
  LocalServer proxy;
  std::mutex mutex;
  std::string seen_target, seen_host;
  proxy.http().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      seen_target = req.target;
      seen_host = req.get_header_value("Host");
    }
    if (req.target.ends_with("/cut")) {
      res.set_content_provider(100, kBodyType, [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;
      });
    } else {
      res.set_content("via proxy", kBodyType);
    }
  });
  proxy.start();
  ScopedEnvironment env;
  env.set("HTTP_PROXY", proxy.url());
  // An empty NO_PROXY keeps an inherited value from exempting the host.
  env.set("NO_PROXY", "");
  auto client = make_client();

  // Upper-case scheme, non-ASCII host in UTF-8, default port 80, a dot-segment and a space: all
  // are expected to normalise to a lower-case scheme, a Punycode host, no port, path /b and %20.
  auto response = send(*client, get("HTTP://B\xc3\x9c" "CHER.example:80/a/../b c"));
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->body, "via proxy");
  EXPECT_EQ(response->effective_url, "http://xn--bcher-kva.example/b%20c");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen_target, "http://xn--bcher-kva.example/b%20c");
    EXPECT_EQ(seen_host, "xn--bcher-kva.example");
  }

  // Backslashes are expected to act as slashes. The body is cut after 10 of 100 bytes, and the
  // error shows the normalised Punycode URL.
  auto cut = send(*client, get("http:\\\\b\xc3\xbc" "cher.example\\cut"));
  ASSERT_TRUE(cut.ok()) << cut.error().text();
  ASSERT_TRUE(cut->body_error.has_value());
  EXPECT_EQ(cut->body_error->text(), "request or response body error for url (http://xn--bcher-kva.example/cut)");
}

// The error text depends only on the kind and the URL; the detail never appears in it, and the
// Builder kind without a URL gives the bare text.
TEST(HttpClient, ErrorTextsNameTheKindAndTheUrl) {
  const struct {
    http::HttpErrorKind kind;
    std::optional<std::string> url;
    const char* want;
  } cases[] = {
      {http::HttpErrorKind::Builder, std::nullopt, "builder error"},
      {http::HttpErrorKind::Request, "http://127.0.0.1:9/api/search",
       "error sending request for url (http://127.0.0.1:9/api/search)"},
      {http::HttpErrorKind::Redirect, "http://a.example/", "error following redirect for url (http://a.example/)"},
      {http::HttpErrorKind::Body, "http://a.example/", "request or response body error for url (http://a.example/)"},
      {http::HttpErrorKind::Decode, "http://a.example/", "error decoding response body for url (http://a.example/)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(http::HttpError(c.kind, c.url, "ignored detail").text(), c.want);
  }
}

}  // namespace
}  // namespace sarvel
