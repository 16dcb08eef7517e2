#include "mcp/stdio_transport.h"

#include <cerrno>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <poll.h>
#include <unistd.h>

#include "os_error.h"
#include "runtime/runtime.h"

namespace sarvel::mcp {

namespace {

constexpr std::size_t kReadChunk = 8192;

// Waits until `fd` is ready for `events`; for descriptors inherited in
// non-blocking mode.
void wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Writes all of `data` to `fd`: partial writes continue, EINTR retries.
// Returns 0 or the errno of the failure.
int write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_ready(fd, POLLOUT);
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

asio::awaitable<void> AsyncLock::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared] {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared] { std::move(*shared)(); });
        };
        std::unique_lock guard(mutex_);
        if (!locked_) {
          locked_ = true;
          guard.unlock();
          resume();
        } else {
          waiters_.push_back(std::move(resume));
        }
      },
      asio::use_awaitable);
}

void AsyncLock::unlock() {
  std::function<void()> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the permit passes to `next` without being freed
}

StdioTransport::StdioTransport(asio::any_io_executor blocking, int input_fd, int output_fd)
    : blocking_(std::move(blocking)), input_fd_(input_fd), output_fd_(output_fd) {}

std::optional<std::string> StdioTransport::take_line() {
  for (;;) {
    const std::size_t nl = pending_.find('\n', scan_);
    std::size_t end;
    if (nl != std::string::npos) {
      end = nl;
    } else if (end_of_input_ && start_ < pending_.size()) {
      end = pending_.size();
    } else {
      // More bytes are needed: the unfinished line moves to the front, so
      // that a long line grows at the start of the buffer.
      if (start_ > 0) {
        pending_.erase(0, start_);
        start_ = 0;
      }
      scan_ = pending_.size();
      return std::nullopt;
    }

    std::string line;
    if (start_ == 0 && end > kReadChunk) {
      // A long line: hand the buffer itself over and keep only what follows
      // the line (less than one read), instead of copying the line.
      std::string rest = end < pending_.size() ? pending_.substr(end + 1) : std::string();
      line = std::move(pending_);
      line.resize(end);
      pending_ = std::move(rest);
      start_ = scan_ = 0;
    } else {
      line.assign(pending_, start_, end - start_);
      start_ = scan_ = std::min(end + 1, pending_.size());
      if (start_ == pending_.size()) {
        pending_.clear();
        start_ = scan_ = 0;
      }
    }

    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (!line.empty()) return line;
  }
}

int StdioTransport::fill() {
  for (;;) {
    const std::size_t old_size = pending_.size();
    pending_.resize(old_size + kReadChunk);
    const ssize_t n = ::read(input_fd_, pending_.data() + old_size, kReadChunk);
    pending_.resize(old_size + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_ready(input_fd_, POLLIN);
        continue;
      }
      return errno;
    }
    if (n == 0) {
      end_of_input_ = true;
      return 0;
    }
    if (pending_.find('\n', old_size) != std::string::npos) return 0;
  }
}

asio::awaitable<Result<std::optional<std::string>>> StdioTransport::read_line() {
  for (;;) {
    if (auto line = take_line()) co_return std::optional<std::string>(std::move(*line));
    if (end_of_input_) co_return std::optional<std::string>();
    const int failure = co_await run_blocking(blocking_, [this] { return fill(); });
    if (failure != 0) co_return os_error(failure);
  }
}

asio::awaitable<Result<void>> StdioTransport::send(std::string message) {
  message.push_back('\n');
  co_await write_lock_.lock();
  // The closure captures nothing with a destructor: GCC 12 destroys a
  // closure that is a temporary inside a co_await expression twice. The
  // message stays alive in this frame until the write has returned.
  const std::string* data = &message;
  const int fd = output_fd_;
  const int failure = co_await run_blocking(blocking_, [fd, data] { return write_all(fd, *data); });
  write_lock_.unlock();
  if (failure != 0) co_return Error("Transport [stdio] error: " + os_error_text(failure));
  co_return Result<void>();
}

}  // namespace sarvel::mcp
