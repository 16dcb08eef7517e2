// HTTP client load figures, run by hand:
//
//   1. 500 requests started at once against a loopback server that answers
//      each after 100 ms: wall time, and the client process's thread count
//      (worker threads plus a small constant; the server runs in a child
//      process so its own 600 threads are not counted).
//   2. 10,000 sequential small requests: requests per second, and how many
//      connections the server saw (1 means the pooled connection was reused).
//
// SARVEL_WORKER_THREADS sets the worker count as in the program.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <httplib.h>

#include "http/http_client.h"
#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using SendResult = sarvel::Result<sarvel::http::HttpResponse, sarvel::http::HttpError>;

constexpr int kConcurrent = 500;
// cpp-httplib compresses text bodies for clients that accept gzip or br,
// which costs the server more than the whole exchange costs the client.
constexpr const char* kUncompressed = "application/octet-stream";
constexpr int kSequential = 10000;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// cpp-httplib listens with a backlog of 5: 500 simultaneous connects would
// overflow it and the dropped SYNs would be retried only after a second,
// measuring the server rather than the client. Listening again on the bound
// socket raises the backlog.
void widen_listen_backlog(int port) {
  for (int fd = 3; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) == port) {
      ::listen(fd, 4096);
    }
  }
}

// Runs the loopback server in a child process and returns its port; the
// child ends when the parent does.
int start_server_process() {
  int ports[2];
  if (::pipe(ports) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child > 0) {
    ::close(ports[1]);
    int port = -1;
    if (::read(ports[0], &port, sizeof port) != sizeof port) port = -1;
    ::close(ports[0]);
    return port;
  }
  ::close(ports[0]);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto* server = new httplib::Server;  // lives until the process is killed
  server->new_task_queue = [] { return new httplib::ThreadPool(kConcurrent + 100); };
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(kSequential * 2);
  auto* mutex = new std::mutex;
  auto* ports_seen = new std::set<int>;
  server->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(100ms);
    res.set_content("slow", kUncompressed);
  });
  server->Get("/small", [mutex, ports_seen](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(*mutex);
      ports_seen->insert(req.remote_port);
    }
    res.set_content("small", kUncompressed);
  });
  server->Get("/connections", [mutex, ports_seen](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(*mutex);
    res.set_content(std::to_string(ports_seen->size()), "text/plain");
    ports_seen->clear();
  });
  int port = server->bind_to_any_port("127.0.0.1", 0);
  widen_listen_backlog(port);
  if (::write(ports[1], &port, sizeof port) != sizeof port) std::_Exit(1);
  server->listen_after_bind();
  std::_Exit(0);
}

asio::awaitable<void> deliver(sarvel::http::HttpClient& client, sarvel::http::HttpRequest request,
                              std::function<void(SendResult)> done) {
  auto response = co_await client.send(std::move(request));
  done(std::move(response));
}

void concurrent_round(sarvel::Runtime& runtime, sarvel::http::HttpClient& client, const std::string& base) {
  std::atomic<int> left{kConcurrent};
  std::atomic<int> failed{0};
  std::atomic<std::size_t> peak_threads{thread_count()};
  std::promise<void> all_done;
  auto record_threads = [&] {
    const std::size_t now = thread_count();
    std::size_t seen = peak_threads.load();
    while (now > seen && !peak_threads.compare_exchange_weak(seen, now)) {
    }
  };
  std::mutex times_mutex;
  std::vector<double> times;  // completion times since the start, in ms
  const auto start = Clock::now();
  for (int i = 0; i < kConcurrent; ++i) {
    sarvel::http::HttpRequest request;
    request.url = base + "/slow";
    asio::co_spawn(runtime.executor(),
                   deliver(client, std::move(request),
                           [&](SendResult response) {
                             if (!response.ok() || response->status != 200) ++failed;
                             {
                               std::lock_guard lock(times_mutex);
                               times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                             }
                             const int remaining = --left;
                             if (remaining % 50 == 0) record_threads();
                             if (remaining == 0) all_done.set_value();
                           }),
                   asio::detached);
  }
  std::this_thread::sleep_for(50ms);  // all transfers are in flight now
  record_threads();
  all_done.get_future().wait();
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::sort(times.begin(), times.end());
  std::printf("  %d requests of 100 ms at once: %.0f ms wall (completions: first %.0f, median %.0f, 99th %.0f ms), "
              "%d failed, peak threads %zu\n",
              kConcurrent, elapsed, times.front(), times[times.size() / 2], times[times.size() * 99 / 100],
              failed.load(), peak_threads.load());
}

SendResult send_one(sarvel::Runtime& runtime, sarvel::http::HttpClient& client, const std::string& url) {
  sarvel::http::HttpRequest request;
  request.url = url;
  std::promise<SendResult> done;
  asio::co_spawn(runtime.executor(),
                 deliver(client, std::move(request), [&](SendResult response) { done.set_value(std::move(response)); }),
                 asio::detached);
  return done.get_future().get();
}

asio::awaitable<void> sequential(sarvel::http::HttpClient& client, std::string url, int count, std::atomic<int>& failed,
                                 std::promise<void>& done) {
  for (int i = 0; i < count; ++i) {
    sarvel::http::HttpRequest request;
    request.url = url;
    auto response = co_await client.send(std::move(request));
    if (!response.ok() || response->body != "small") ++failed;
  }
  done.set_value();
}

}  // namespace

int main() {
  const int port = start_server_process();
  if (port <= 0) {
    std::fprintf(stderr, "cannot start the loopback server\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const std::size_t before_runtime = thread_count();
  sarvel::Runtime runtime(sarvel::RuntimeConfig::from_environment());
  auto created = sarvel::http::HttpClient::create(runtime.executor(), {});
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 1;
  }
  auto client = *created;
  std::printf("threads: %zu before the runtime, %zu with it (%zu workers, %zu blocking)\n", before_runtime,
              thread_count(), runtime.worker_count(), sarvel::RuntimeConfig::from_environment().blocking_threads);

  // The server's 600 threads start when it listens; give them a moment.
  std::this_thread::sleep_for(1s);
  std::printf("concurrent:\n");
  for (int round = 0; round < 3; ++round) concurrent_round(runtime, *client, base);

  std::printf("sequential:\n");
  (void)send_one(runtime, *client, base + "/connections");  // resets the server's count
  std::atomic<int> failed{0};
  std::promise<void> done;
  const auto start = Clock::now();
  asio::co_spawn(runtime.executor(), sequential(*client, base + "/small", kSequential, failed, done), asio::detached);
  done.get_future().wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto connections = send_one(runtime, *client, base + "/connections");
  std::printf("  %d small requests one after another: %.2f s, %.0f requests/s, %d failed, %s connection(s)\n",
              kSequential, seconds, kSequential / seconds, failed.load(),
              connections.ok() ? connections->body.c_str() : "?");

  client.reset();
  runtime.shutdown();
  return 0;
}
