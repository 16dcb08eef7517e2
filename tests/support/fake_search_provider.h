// A search backend for tests: answers from a fixed outcome or a table of
// queries, and records every request it was asked.
//
//   auto provider = std::make_shared<FakeSearchProvider>(FakeSearchProvider::Answers{{"tea", results}});
//   ... run the tool ...
//   EXPECT_EQ(provider->queries(), std::vector<std::string>{"tea"});
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "search/search_provider.h"

namespace sarvel::testing {

class FakeSearchProvider final : public SearchProvider {
 public:
  using Answers = std::map<std::string, SearchOutcome>;

  // Every search finds nothing.
  FakeSearchProvider() = default;
  // Every search gives `outcome`.
  explicit FakeSearchProvider(SearchOutcome outcome) : fixed_(std::move(outcome)) {}
  // Each query gives its entry in `answers`; any other query finds nothing.
  // With a `pause`, each search waits that long on a timer before it answers,
  // so that two searches run at once are seen to overlap.
  explicit FakeSearchProvider(Answers answers, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
      : answers_(std::move(answers)), pause_(pause) {}

  asio::awaitable<SearchOutcome> search(const SearchRequest& request) const override {
    if (in_flight_.fetch_add(1) > 0) overlapped_ = true;
    if (pause_.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, pause_);
      co_await timer.async_wait(asio::use_awaitable);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    --in_flight_;
    if (fixed_) co_return *fixed_;
    const auto found = answers_.find(request.query);
    if (found == answers_.end()) co_return std::vector<SearchResult>{};
    co_return found->second;
  }

  // The requests in the order their searches completed.
  std::vector<SearchRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.query);
    return out;
  }
  int searches() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
  }
  // Whether a search ever started while another was still running.
  bool overlapped() const { return overlapped_; }

 private:
  std::optional<SearchOutcome> fixed_;
  Answers answers_;
  std::chrono::milliseconds pause_{0};
  mutable std::mutex mutex_;
  mutable std::vector<SearchRequest> requests_;
  mutable std::atomic<int> in_flight_ = 0;
  mutable std::atomic<bool> overlapped_ = false;
};

}  // namespace sarvel::testing
