// Requests answered in process by the MCP dispatch, one benchmark thread per
// core: "tools/list" (the whole tool table with its four input schemas) and
// a "tools/call" whose arguments cannot be read (router build, argument
// reading, error result). items_per_second is answers per second; with
// several threads it is the sum over all of them.
//
// Every thread warms its schema caches before timing; a timed loop that
// generates a schema again fails the benchmark, since a warm "tools/list"
// must only read the caches.
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mcp/dispatch.h"
#include "mcp/input_schema.h"

namespace {

using sarvel::mcp::Connection;
using sarvel::mcp::dispatch_request;

void run_requests(benchmark::State& state, const std::string& method,
                  const nlohmann::json& params) {
  auto server = std::make_shared<const sarvel::ResearchServer>();
  auto connection = std::make_shared<Connection>();
  connection->set_peer_info({{"protocolVersion", "2025-06-18"},
                             {"capabilities", nlohmann::json::object()},
                             {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});

  asio::io_context io;
  std::size_t generated = 0;
  std::size_t answer_bytes = 0;
  bool failed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Warm-up: fills this thread's schema caches.
        auto first = co_await dispatch_request(server, connection, method, params);
        failed = !first.ok();
        if (first) answer_bytes = first->dump().size();
        generated = sarvel::mcp::schema_generations_on_this_thread();
        for (auto _ : state) {
          auto answer = co_await dispatch_request(server, connection, method, params);
          benchmark::DoNotOptimize(answer);
        }
      },
      asio::detached);
  io.run();

  if (failed) state.SkipWithError("the request was answered with an error");
  if (sarvel::mcp::schema_generations_on_this_thread() != generated) {
    state.SkipWithError("a warm request generated a schema again");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answer_bytes"] =
      benchmark::Counter(static_cast<double>(answer_bytes), benchmark::Counter::kAvgThreads);
}

void BM_ToolsList(benchmark::State& state) { run_requests(state, "tools/list", nullptr); }

void BM_ToolsCallUnreadableArguments(benchmark::State& state) {
  run_requests(state, "tools/call", {{"name", "google_search"}, {"arguments", {{"query", 5}}}});
}

// Dispatching plus writing the answer as the transport does.
void BM_ToolsListWritten(benchmark::State& state) {
  auto server = std::make_shared<const sarvel::ResearchServer>();
  auto connection = std::make_shared<Connection>();
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await dispatch_request(server, connection, "tools/list", nullptr);
        for (auto _ : state) {
          auto answer = co_await dispatch_request(server, connection, "tools/list", nullptr);
          std::string line = answer->dump();
          benchmark::DoNotOptimize(line);
        }
      },
      asio::detached);
  io.run();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ToolsList)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_ToolsCallUnreadableArguments)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_ToolsListWritten);

}  // namespace

BENCHMARK_MAIN();
