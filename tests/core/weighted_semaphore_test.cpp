// The weighted semaphore: immediate grants, waiting, arrival order, clamping,
// and waiters that leave without their units. The single-threaded cases run
// an io_context step by step (poll) so that every interleaving is fixed; the
// last case runs many acquirers on several threads.
#include "runtime/weighted_semaphore.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/task.h"

namespace sarvel {
namespace {

using Permit = WeightedSemaphore::Permit;

// Coroutines that each acquire a weight and keep the permit until told to
// drop it. Must outlive the io_context that runs them.
class Acquirers {
 public:
  explicit Acquirers(WeightedSemaphore& semaphore) : semaphore_(semaphore) {}

  // Starts acquirer `id`; it records its id once its permit is held, or its
  // id in failed() when the acquire throws.
  void start(asio::io_context& io, int id, std::size_t weight,
             asio::cancellation_slot slot = asio::cancellation_slot()) {
    asio::co_spawn(
        io,
        [this, id, weight]() -> asio::awaitable<void> {
          Permit permit = co_await semaphore_.acquire(weight);
          granted_.push_back(id);
          permits_.emplace(id, std::move(permit));
        },
        asio::bind_cancellation_slot(slot, [this, id](std::exception_ptr e) {
          if (e) failed_.push_back(id);
        }));
  }

  void drop(int id) { permits_.erase(id); }
  std::size_t weight_of(int id) const { return permits_.at(id).weight(); }
  const std::vector<int>& granted() const { return granted_; }
  const std::vector<int>& failed() const { return failed_; }

 private:
  WeightedSemaphore& semaphore_;
  std::map<int, Permit> permits_;
  std::vector<int> granted_;
  std::vector<int> failed_;
};

using Ids = std::vector<int>;

TEST(WeightedSemaphoreConcurrency, GrantsAtOnceWhatFitsAndQueuesTheRest) {
  WeightedSemaphore semaphore(10);
  Acquirers acquirers(semaphore);
  asio::io_context io;
  acquirers.start(io, 1, 4);
  acquirers.start(io, 2, 6);
  acquirers.start(io, 3, 1);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 2}));
  EXPECT_EQ(semaphore.available(), 0u);
  EXPECT_EQ(semaphore.waiting(), 1u);

  acquirers.drop(1);
  EXPECT_EQ(semaphore.available(), 3u);  // 3 granted at once, before it runs
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 2, 3}));
  EXPECT_EQ(semaphore.waiting(), 0u);

  acquirers.drop(2);
  acquirers.drop(3);
  EXPECT_EQ(semaphore.available(), 10u);
}

TEST(WeightedSemaphoreConcurrency, ServesWaitersInArrivalOrder) {
  // 3 would fit beside 1, but 2 came first and needs everything.
  WeightedSemaphore semaphore(10);
  Acquirers acquirers(semaphore);
  asio::io_context io;
  acquirers.start(io, 1, 8);
  acquirers.start(io, 2, 10);
  acquirers.start(io, 3, 1);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1}));
  EXPECT_EQ(semaphore.waiting(), 2u);

  acquirers.drop(1);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 2}));

  // A newcomer queues behind 3, although both would fit once 2 is gone.
  acquirers.start(io, 4, 1);
  io.poll();
  EXPECT_EQ(semaphore.waiting(), 2u);
  acquirers.drop(2);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 2, 3, 4}));
}

TEST(WeightedSemaphoreConcurrency, AWeightAboveTheCapacityTakesAllOfIt) {
  WeightedSemaphore semaphore(10);
  Acquirers acquirers(semaphore);
  asio::io_context io;
  acquirers.start(io, 1, 3);
  acquirers.start(io, 2, 1000);  // waits for everything, not for the impossible
  acquirers.start(io, 3, 1);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1}));

  acquirers.drop(1);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 2}));
  EXPECT_EQ(acquirers.weight_of(2), 10u);
  EXPECT_EQ(semaphore.available(), 0u);

  acquirers.drop(2);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 2, 3}));
  acquirers.drop(3);
  EXPECT_EQ(semaphore.available(), 10u);
}

TEST(WeightedSemaphoreConcurrency, ACancelledWaiterLeavesTheQueueAndLetsOthersPass) {
  WeightedSemaphore semaphore(10);
  Acquirers acquirers(semaphore);
  asio::io_context io;
  asio::cancellation_signal cancel;
  acquirers.start(io, 1, 6);
  acquirers.start(io, 2, 8, cancel.slot());
  acquirers.start(io, 3, 4);  // fits, but queued behind 2
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1}));

  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(acquirers.failed(), (Ids{2}));
  EXPECT_EQ(acquirers.granted(), (Ids{1, 3}));
  EXPECT_EQ(semaphore.waiting(), 0u);

  acquirers.drop(1);
  acquirers.drop(3);
  EXPECT_EQ(semaphore.available(), 10u);
}

TEST(WeightedSemaphoreConcurrency, WaitersDestroyedWithTheirContextGiveBackTheirUnits) {
  // 2 is granted (its resumption posted, never run); 3 still waits. Both
  // coroutines die with the io_context.
  WeightedSemaphore semaphore(10);
  Acquirers acquirers(semaphore);
  {
    asio::io_context io;
    acquirers.start(io, 1, 10);
    acquirers.start(io, 2, 7);
    acquirers.start(io, 3, 5);
    io.poll();
    acquirers.drop(1);
    EXPECT_EQ(semaphore.available(), 3u);
    EXPECT_EQ(semaphore.waiting(), 1u);
  }
  EXPECT_EQ(acquirers.granted(), (Ids{1}));
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(semaphore.available(), 10u);

  asio::io_context io;
  acquirers.start(io, 4, 10);
  io.poll();
  EXPECT_EQ(acquirers.granted(), (Ids{1, 4}));
}

TEST(WeightedSemaphoreConcurrency, ManyAcquirersOnManyThreadsNeverExceedTheCapacity) {
  constexpr std::size_t kCapacity = 10;
  Runtime runtime(RuntimeConfig{.worker_threads = 4});
  auto semaphore = std::make_shared<WeightedSemaphore>(kCapacity);
  std::atomic<std::size_t> in_use = 0;
  std::atomic<std::size_t> most_in_use = 0;

  auto ok = runtime.block_on([](asio::any_io_executor ex, std::shared_ptr<WeightedSemaphore> semaphore,
                                std::atomic<std::size_t>& in_use,
                                std::atomic<std::size_t>& most_in_use) -> asio::awaitable<bool> {
    auto one = [](std::shared_ptr<WeightedSemaphore> semaphore, std::size_t weight,
                  std::atomic<std::size_t>& in_use,
                  std::atomic<std::size_t>& most_in_use) -> asio::awaitable<void> {
      Permit permit = co_await semaphore->acquire(weight);
      const std::size_t now = in_use += permit.weight();
      std::size_t most = most_in_use;
      while (now > most && !most_in_use.compare_exchange_weak(most, now)) {
      }
      // Hold the units across a trip through the scheduler.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      in_use -= permit.weight();
    };
    std::vector<JoinHandle<void>> tasks;
    for (std::size_t i = 0; i < 400; ++i) {
      tasks.push_back(spawn(ex, one(semaphore, (i * 7) % 13, in_use, most_in_use)));
    }
    bool all = true;
    for (auto& task : tasks) all = (co_await task.join()).ok() && all;
    co_return all;
  }(runtime.executor(), semaphore, in_use, most_in_use));

  EXPECT_TRUE(ok);
  EXPECT_LE(most_in_use.load(), kCapacity);
  EXPECT_EQ(semaphore->available(), kCapacity);
  EXPECT_EQ(semaphore->waiting(), 0u);
}

}  // namespace
}  // namespace sarvel
