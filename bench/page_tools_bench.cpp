// Page tools under load, against a loopback page server.
//
//   BM_ExtractMultipleConcurrent: 100 calls of extract_multiple_webpages with
//     five small pages each, every page delayed 200 ms by the server, issued
//     20 at a time. With the five fetches of a call and the 20 calls all in
//     flight together, the wall time should stay close to 100/20 x 200 ms = 1 s.
//   BM_FetchAndExtractTypicalPage: one fetch_and_extract of the corpus's median
//     page over loopback; CPU time of the whole process (client, extraction
//     and the small loopback server, which sends the page uncompressed) per
//     page.
//   BM_ExtractTypicalPage: the extraction alone of the same page, on the
//     calling thread.
//   BM_ExtractWholeCorpus: the extraction alone of every corpus page, per page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "page/fetch.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "tools/extract.h"

namespace sarvel {
namespace {

constexpr const char* kTypicalPage = "readability-wikipedia.html";  // the median size of the corpus
constexpr int kCalls = 100;
constexpr int kCallsAtOnce = 20;
constexpr auto kPageDelay = std::chrono::milliseconds(200);

Runtime& bench_runtime() {
  static Runtime runtime(RuntimeConfig::from_environment());
  return runtime;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::shared_ptr<http::HttpClient> page_client() {
  http::HttpClientOptions options;
  options.user_agent = kPageUserAgent;
  auto client = http::HttpClient::create(bench_runtime().executor(), options);
  if (!client) std::abort();
  return *client;
}

// A minimal HTTP/1.1 server on 127.0.0.1 for the whole run: GET /slow/N
// answers a small page after 200 ms, GET /page the typical corpus page at
// once. Built on Asio rather than the tests' server so that only the client
// side is measured: the delays are timers, not sleeping threads, the listen
// backlog takes any burst of new connections (a small one makes them wait
// for a 1 s SYN retry), TCP_NODELAY is set (else every answer waits 40 ms
// for a delayed ACK) and nothing is compressed.
class PageServer {
 public:
  PageServer() : acceptor_(io_) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(4096);
    port_ = acceptor_.local_endpoint().port();
    typical_ = read_file(std::filesystem::path(SARVEL_CORPUS_DIR) / kTypicalPage);
    asio::co_spawn(io_, accept_loop(), asio::detached);
    for (int k = 0; k < 2; ++k) threads_.emplace_back([this] { io_.run(); });
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      asio::ip::tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  // Answers the requests of one keep-alive connection until the client
  // closes it.
  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    socket.set_option(asio::ip::tcp::no_delay(true));
    std::string buffer;
    try {
      for (;;) {
        const std::size_t head_end =
            co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
        const std::string head = buffer.substr(0, head_end);
        buffer.erase(0, head_end);
        const std::size_t path_start = head.find(' ') + 1;
        const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);

        std::string body;
        if (path.rfind("/slow/", 0) == 0) {
          asio::steady_timer delay(socket.get_executor(), kPageDelay);
          co_await delay.async_wait(asio::use_awaitable);
          body = "<html><head><title>Page " + path.substr(6) +
                 "</title></head><body><p>A short page. Nothing more.</p></body></html>";
        } else {
          body = typical_;
        }
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
        co_await asio::async_write(socket, asio::buffer(response), asio::use_awaitable);
      }
    } catch (const std::exception&) {
      // The client closed the connection.
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
  std::string typical_;
};

// Lives until the process ends, like the runtime whose clients use it.
PageServer& page_server() {
  static PageServer* server = new PageServer;
  return *server;
}

asio::awaitable<int> issue_calls(const ResearchServer& server, ExtractMultipleParams params, int calls) {
  int blocks = 0;
  for (int k = 0; k < calls; ++k) {
    CallToolResult result = co_await handle_extract_multiple_webpages(server, params);
    if (result.text.find("**Error:**") == std::string::npos) ++blocks;
  }
  co_return blocks;
}

asio::awaitable<int> run_load(const ResearchServer& server, ExtractMultipleParams params) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<JoinHandle<int>> workers;
  for (int w = 0; w < kCallsAtOnce; ++w) {
    workers.push_back(spawn(executor, issue_calls(server, params, kCalls / kCallsAtOnce)));
  }
  int succeeded = 0;
  for (auto& worker : workers) {
    auto done = co_await worker.join();
    if (done) succeeded += *done;
  }
  co_return succeeded;
}

void BM_ExtractMultipleConcurrent(benchmark::State& state) {
  auto& server = page_server();
  const ResearchServer research{nullptr, page_client()};
  ExtractMultipleParams params;
  for (int k = 1; k <= 5; ++k) params.urls.push_back(server.url("/slow/" + std::to_string(k)));
  // Opens the pool of connections before the clock runs.
  int succeeded = bench_runtime().block_on(run_load(research, params));
  for (auto _ : state) {
    succeeded = bench_runtime().block_on(run_load(research, params));
  }
  state.counters["calls_without_error"] = succeeded;
  state.counters["pages"] = benchmark::Counter(kCalls * 5, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExtractMultipleConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FetchAndExtractTypicalPage(benchmark::State& state) {
  auto& server = page_server();
  auto client = page_client();
  auto budget = std::make_shared<WeightedSemaphore>(kExtractionBudgetBytes);
  const std::string url = server.url("/page");
  std::size_t words = 0;
  for (auto _ : state) {
    auto page = bench_runtime().block_on(fetch_and_extract(client, budget, url, std::nullopt, "markdown"));
    if (!page) {
      state.SkipWithError(page.error().text().c_str());
      return;
    }
    words = page->word_count;
  }
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_FetchAndExtractTypicalPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ExtractTypicalPage(benchmark::State& state) {
  const std::string body = read_file(std::filesystem::path(SARVEL_CORPUS_DIR) / kTypicalPage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(content::extract_page("http://example.com/", body, std::nullopt, "markdown"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ExtractTypicalPage)->Unit(benchmark::kMillisecond);

void BM_ExtractWholeCorpus(benchmark::State& state) {
  std::vector<std::string> pages;
  std::size_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SARVEL_CORPUS_DIR)) {
    pages.push_back(read_file(entry.path()));
    bytes += pages.back().size();
  }
  for (auto _ : state) {
    for (const std::string& body : pages) {
      benchmark::DoNotOptimize(content::extract_page("http://example.com/", body, std::nullopt, "markdown"));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pages.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ExtractWholeCorpus)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace sarvel

BENCHMARK_MAIN();
