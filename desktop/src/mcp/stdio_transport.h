// The byte channel of the MCP connection: lines in from standard input, one
// compact JSON message per line out to standard output.
//
// Reads and writes run on the runtime's blocking pool, so no worker thread
// ever waits on a descriptor. Input is read through an 8 KiB buffer into a
// line buffer without a length limit. One reader at a time may call
// `read_line`; any number of tasks on any threads may call `send` at once, and
// their messages go out whole, one after another.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "error.h"

namespace sarvel::mcp {

// A lock with one permit for coroutines: waiting suspends the coroutine, not
// the thread. Waiters are served in arrival order. Safe from any thread.
class AsyncLock {
 public:
  asio::awaitable<void> lock();
  // Hands the permit to the next waiter, or frees it.
  void unlock();

 private:
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

class StdioTransport {
 public:
  // Reads `input_fd` and writes `output_fd` from threads of `blocking`. The
  // descriptors stay the caller's and must outlive the transport.
  StdioTransport(asio::any_io_executor blocking, int input_fd, int output_fd);

  // The next line: the bytes up to the next "\n", without it and without one
  // "\r" before it, and without a UTF-8 byte-order mark at its start; empty
  // lines are skipped. At end of input a last line without "\n" still counts.
  // Nothing at end of input; an error (the OS error text) when a read fails.
  asio::awaitable<Result<std::optional<std::string>>> read_line();

  // Writes `message` and "\n" completely, under the write lock, and returns
  // once the bytes are with the OS. An error ("Transport [stdio] error: "
  // and the OS error text, e.g. "Broken pipe (os error 32)") when the write
  // fails; what was written of the message before then stays written.
  asio::awaitable<Result<void>> send(std::string message);

 private:
  // Takes the next complete line out of the buffer, if there is one.
  std::optional<std::string> take_line();
  // Reads until a "\n" arrives, input ends or a read fails; runs on the
  // blocking pool. Returns 0 or the errno of the failed read.
  int fill();

  asio::any_io_executor blocking_;
  int input_fd_;
  int output_fd_;

  // Touched only by the one reader (and by `fill` while the reader waits).
  std::string pending_;
  std::size_t start_ = 0;  // first byte of `pending_` not yet returned
  std::size_t scan_ = 0;   // bytes before this hold no "\n" after `start_`
  bool end_of_input_ = false;

  AsyncLock write_lock_;
};

}  // namespace sarvel::mcp
