// One libcurl multi handle driven by an Asio executor: curl's sockets are
// watched with non-owning stream descriptors and its single time-out with one
// steady timer, so any number of transfers share the executor's threads and
// no thread ever waits on the network. The multi handle keeps the connection
// cache, so connections are reused across the transfers it runs.
//
// Every call into the multi handle, and into an easy handle once it has been
// started, happens on the engine's strand. `start` and `cancel` may be called
// from any thread; the `Transfer` hooks run on the strand.
//
// Lifetime: a running transfer keeps its engine alive (it holds a shared_ptr
// to it); the engine holds running transfers until they finish or are
// cancelled. Pending Asio operations only hold weak references, so an engine
// with nothing running is destroyed with its last owner.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "error.h"

namespace sarvel::http {

class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  // A transfer owns its easy handle. CURLOPT_PRIVATE and the socket-closing
  // callback of the handle belong to the engine.
  class Transfer {
   public:
    Transfer();
    virtual ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Null when curl could not allocate a handle.
    CURL* easy() const { return easy_; }

    enum class Next { Finished, Again };
    // curl ended the transfer with `code`; the handle is out of the multi.
    // Return Again after re-configuring the handle (a redirect) to have it
    // run once more, Finished when the transfer has delivered its result.
    virtual Next on_done(CURLcode code) = 0;
    // The transfer was cancelled or could not be (re)started; `reason` is
    // for diagnostics. The handle is out of the multi and never runs again.
    virtual void on_abort(const char* reason) = 0;

   private:
    friend class CurlMulti;
    CURL* easy_;
    // Set by start(); keeps the engine alive while the transfer exists and
    // is released only after the easy handle is gone.
    std::shared_ptr<CurlMulti> engine_;
  };

  // Fails when curl cannot make a multi handle.
  static Result<std::shared_ptr<CurlMulti>> create(asio::any_io_executor executor);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Adds the transfer to the multi handle on the strand.
  void start(std::shared_ptr<Transfer> transfer);
  // Removes the transfer from its engine if it is still running and calls
  // its on_abort; a no-op once it has finished or before it was started.
  static void cancel(const std::weak_ptr<Transfer>& transfer);

 private:
  struct Watch;
  enum class Direction { Read, Write };

  CurlMulti(asio::any_io_executor executor, CURLM* multi);

  static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int timer_callback(CURLM* multi, long timeout_ms, void* self);
  static int close_socket_callback(void* self, curl_socket_t fd);

  void add(std::shared_ptr<Transfer> transfer);
  void abort(const std::shared_ptr<Transfer>& transfer, const char* reason);
  void on_socket(curl_socket_t fd, int what);
  void on_timer(long timeout_ms);
  void forget(curl_socket_t fd);
  void arm(const std::shared_ptr<Watch>& watch, Direction direction);
  void on_ready(const std::shared_ptr<Watch>& watch, Direction direction, bool failed);
  void on_timeout();
  void drain();

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  CURLM* multi_;
  bool closing_ = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> sockets_;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> running_;
};

}  // namespace sarvel::http
