// A real HTTP server on 127.0.0.1 with an ephemeral port, for tests.
//
//   LocalServer server;
//   server.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("<title>x</title>", "text/html");
//   });
//   server.start();
//   fetch(server.url("/page"));
//
// Register handlers before start(). The destructor stops the server and
// joins its thread. Handlers run on the server's own threads.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

namespace sarvel::testing {

class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& http() { return server_; }

  // Binds to 127.0.0.1 on a free port and serves on a background thread.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace sarvel::testing
