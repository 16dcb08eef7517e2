// Page tools under load, against a loopback page server.
//
//   BM_ExtractMultipleConcurrent: 100 calls of extract_multiple_webpages with
//     five small pages each, every page delayed 200 ms by the server, issued
//     20 at a time. With the five fetches of a call and the 20 calls all in
//     flight together, the wall time should stay close to 100/20 x 200 ms = 1 s.
//   BM_FetchAndExtractTypicalPage: one fetch_and_extract of the corpus's median
//     page over loopback; CPU time of the whole process (client, extraction
//     and the loopback server) per page.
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

#include <httplib.h>

#include "content/fetch.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "support/local_server.h"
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

std::shared_ptr<HttpClient> page_client() {
  HttpClientOptions options;
  options.user_agent = kPageUserAgent;
  auto client = HttpClient::create(bench_runtime().executor(), options);
  if (!client) std::abort();
  return *client;
}

// One server for the whole run: /slow/N answers after 200 ms, /page serves the
// typical corpus page at once.
testing::LocalServer& page_server() {
  static testing::LocalServer* server = [] {
    auto* s = new testing::LocalServer;
    // Enough threads to hold every delayed request of the load at once.
    s->http().new_task_queue = [] { return new httplib::ThreadPool(2 * kCallsAtOnce * 5 + 8); };
    s->http().Get(R"(/slow/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(kPageDelay);
      res.set_content("<html><head><title>Page " + req.matches[1].str() +
                          "</title></head><body><p>A short page. Nothing more.</p></body></html>",
                      "text/html");
    });
    static const std::string typical = read_file(std::filesystem::path(SARVEL_CORPUS_DIR) / kTypicalPage);
    s->http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(typical, "text/html");
    });
    s->start();
    return s;
  }();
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
  int succeeded = 0;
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
  const std::string url = server.url("/page");
  std::size_t words = 0;
  for (auto _ : state) {
    auto page = bench_runtime().block_on(fetch_and_extract(client, url, std::nullopt, "markdown"));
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
    benchmark::DoNotOptimize(extract_page("http://example.com/", body, std::nullopt, "markdown"));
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
      benchmark::DoNotOptimize(extract_page("http://example.com/", body, std::nullopt, "markdown"));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pages.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ExtractWholeCorpus)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace sarvel

BENCHMARK_MAIN();
