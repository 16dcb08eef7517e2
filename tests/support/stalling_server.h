// A loopback HTTP server that answers with a response head and then stalls:
// for clients that must act on the head without waiting for a body.
//
//   StallingServer server("HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\n");
//   ... send a request to server.url("/api/search") ...
//   EXPECT_EQ(server.endings(1), std::vector{StallingServer::Ending::HungUp});
//
// Each connection's request (head and a Content-Length body) is read, the
// fixed head is written, and then nothing more: the server holds the
// connection until the client hangs up, sends more on it, or `hold` passes,
// and records which came first. A client that waited for the body would
// still be waiting when the server gives up, so `GaveUp` tells it apart from
// one that answered at the head, without measuring time. Connections are
// served one after another on a thread of the server's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sarvel::testing {

class StallingServer {
 public:
  enum class Ending {
    HungUp,    // the client closed (or reset) the connection
    SentMore,  // the client sent another request on it: it reused the connection
    GaveUp,    // `hold` passed first; the server closed the connection
  };

  explicit StallingServer(std::string head, std::chrono::milliseconds hold = std::chrono::seconds(10));
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;
  // The bytes of the last request read.
  std::string last_request() const;
  // Waits until `count` connections have ended (a minute at most) and
  // returns how each ended, in the order they were accepted.
  std::vector<Ending> endings(std::size_t count) const;

 private:
  void serve();
  void serve_connection(int connection);

  const std::string head_;
  const std::chrono::milliseconds hold_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};  // a pipe: written to stop the server thread
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string last_request_;
  std::vector<Ending> endings_;
};

// Names an ending in test failure messages.
void PrintTo(StallingServer::Ending ending, std::ostream* out);

}  // namespace sarvel::testing
