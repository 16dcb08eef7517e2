// An asynchronous semaphore whose permits have weights: a fixed capacity of
// units, and coroutines that ask for some of them.
//
//   WeightedSemaphore budget(64 << 20);
//   auto permit = co_await budget.acquire(page.size());  // suspends, never blocks
//   ...                                                  // use the memory
//   // the units return when `permit` goes
//
// A request is granted at once when nobody is waiting and its weight fits in
// what is free; otherwise it queues. Waiters are served strictly in the order
// they came (a heavy one is never overtaken by light ones, so it cannot
// starve). A weight above the capacity counts as the whole capacity: it
// still runs, alone.
//
// A waiting coroutine suspends on its own executor; no thread blocks. A
// waiter that is cancelled (Asio's per-operation cancellation, which makes
// `acquire` throw asio::system_error) or destroyed (with its execution
// context) leaves the queue, and units granted to it meanwhile go back.
//
// Threads: acquire and release from any thread. The semaphore must outlive
// its permits and waiters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sarvel {

class WeightedSemaphore {
 public:
  // Units held by one acquire; returned when the permit is destroyed or
  // released. Move-only.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept
        : semaphore_(std::exchange(other.semaphore_, nullptr)), weight_(std::exchange(other.weight_, 0)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        semaphore_ = std::exchange(other.semaphore_, nullptr);
        weight_ = std::exchange(other.weight_, 0);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // The units held: the weight asked for, clamped to the capacity; 0 once
    // released.
    std::size_t weight() const { return weight_; }

    // Returns the units now; the permit then holds none.
    void release() {
      if (semaphore_ != nullptr) std::exchange(semaphore_, nullptr)->give_back(std::exchange(weight_, 0));
    }

   private:
    friend class WeightedSemaphore;
    Permit(WeightedSemaphore* semaphore, std::size_t weight) : semaphore_(semaphore), weight_(weight) {}

    WeightedSemaphore* semaphore_ = nullptr;
    std::size_t weight_ = 0;
  };

  explicit WeightedSemaphore(std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), free_(capacity_) {}
  WeightedSemaphore(const WeightedSemaphore&) = delete;
  WeightedSemaphore& operator=(const WeightedSemaphore&) = delete;

  // The total units (at least 1).
  std::size_t capacity() const { return capacity_; }

  // Units not held by any permit right now.
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return free_;
  }

  // Coroutines queued and not yet granted right now.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // Waits, in arrival order, until `weight` units (at most the capacity) are
  // free, and holds them in the permit.
  asio::awaitable<Permit> acquire(std::size_t weight) {
    weight = std::min(weight, capacity_);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::optional<Queued> queued;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && weight <= free_) {
        free_ -= weight;
      } else {
        queued.emplace(*this, weight, executor);
      }
    }
    if (queued) {
      co_await queued->wake().async_receive(asio::use_awaitable);
      queued->hand_over();
    }
    co_return Permit(this, weight);
  }

 private:
  struct Waiter {
    Waiter(std::size_t weight, const asio::any_io_executor& executor) : weight(weight), wake(executor, 1) {}

    std::size_t weight;
    bool granted = false;  // its units are taken from free_ on its behalf
    // Holds one message once granted, whether or not the waiter is already
    // receiving.
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> wake;
  };

  // A waiter's place, owned by the waiting coroutine: in queue_ until
  // granted, then in granted_ until the coroutine takes the units over.
  // Leaving without taking them (cancellation, destruction) gives back
  // whatever was granted.
  class Queued {
   public:
    // With the semaphore's mutex held.
    Queued(WeightedSemaphore& semaphore, std::size_t weight, const asio::any_io_executor& executor)
        : semaphore_(semaphore),
          place_(semaphore_.queue_.emplace(semaphore_.queue_.end(), weight, executor)) {}
    Queued(const Queued&) = delete;
    Queued& operator=(const Queued&) = delete;

    ~Queued() {
      std::lock_guard lock(semaphore_.mutex_);
      if (!place_->granted) {
        semaphore_.queue_.erase(place_);
        // The waiters behind it may fit now.
        semaphore_.grant_locked();
        return;
      }
      if (!handed_over_) {
        semaphore_.free_ += place_->weight;
        semaphore_.granted_.erase(place_);
        semaphore_.grant_locked();
        return;
      }
      semaphore_.granted_.erase(place_);
    }

    asio::experimental::concurrent_channel<void(asio::error_code, bool)>& wake() { return place_->wake; }
    // The grant has arrived and a permit takes the units over.
    void hand_over() { handed_over_ = true; }

   private:
    WeightedSemaphore& semaphore_;
    std::list<Waiter>::iterator place_;
    bool handed_over_ = false;
  };

  // Grants the waiters at the head of the queue while they fit, in order.
  void grant_locked() {
    while (!queue_.empty() && queue_.front().weight <= free_) {
      Waiter& waiter = queue_.front();
      free_ -= waiter.weight;
      waiter.granted = true;
      // Posts the waiter's resumption; never runs it here.
      waiter.wake.try_send(asio::error_code{}, true);
      granted_.splice(granted_.end(), queue_, queue_.begin());
    }
  }

  void give_back(std::size_t weight) {
    std::lock_guard lock(mutex_);
    free_ += weight;
    grant_locked();
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t free_;
  std::list<Waiter> queue_;    // not yet granted, in arrival order
  std::list<Waiter> granted_;  // granted, their coroutines not yet resumed
};

}  // namespace sarvel
