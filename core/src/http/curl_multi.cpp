#include "http/curl_multi.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

namespace sarvel::http {
namespace {

// curl_global_init is not safe against a concurrent first use of curl, so
// every path into curl goes through here first.
bool initialise_curl() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace

// One socket that curl asked us to watch. The descriptor does not own the
// file descriptor: curl opens and closes it, we only release it from the
// reactor before that happens.
struct CurlMulti::Watch {
  Watch(const asio::strand<asio::any_io_executor>& strand, curl_socket_t socket)
      : descriptor(strand), fd(socket) {}

  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  int wanted = 0;        // CURL_POLL_IN / CURL_POLL_OUT bits curl asked for
  bool reading = false;  // a read wait is outstanding
  bool writing = false;
  bool closed = false;   // released; late completions must do nothing
};

CurlMulti::Transfer::Transfer() : easy_(initialise_curl() ? curl_easy_init() : nullptr) {}

CurlMulti::Transfer::~Transfer() {
  // Runs before engine_ is released: the handle never outlives the multi.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

Result<std::shared_ptr<CurlMulti>> CurlMulti::create(asio::any_io_executor executor) {
  if (!initialise_curl()) return Error("cannot initialise libcurl");
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return Error("cannot create a libcurl multi handle");
  std::shared_ptr<CurlMulti> engine(new CurlMulti(std::move(executor), multi));
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socket_callback);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, engine.get());
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::timer_callback);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, engine.get());
  return engine;
}

CurlMulti::CurlMulti(asio::any_io_executor executor, CURLM* multi)
    : strand_(asio::make_strand(std::move(executor))), timer_(strand_), multi_(multi) {}

CurlMulti::~CurlMulti() {
  // Nothing is running (a running transfer would keep us alive) and no
  // handler holds us, so no other thread touches this object now. Sockets
  // leave the reactor before curl closes them, so a reused descriptor
  // number can never meet a stale registration.
  closing_ = true;
  for (auto& [fd, watch] : sockets_) {
    watch->closed = true;
    watch->descriptor.release();
  }
  sockets_.clear();
  curl_multi_cleanup(multi_);
}

void CurlMulti::start(std::shared_ptr<Transfer> transfer) {
  transfer->engine_ = shared_from_this();
  asio::post(strand_, [self = shared_from_this(), transfer = std::move(transfer)]() mutable {
    self->add(std::move(transfer));
  });
}

void CurlMulti::cancel(const std::weak_ptr<Transfer>& transfer) {
  const auto target = transfer.lock();
  if (!target || !target->engine_) return;
  auto engine = target->engine_;
  asio::post(engine->strand_, [self = engine, transfer] {
    auto running = transfer.lock();
    if (!running || !self->running_.contains(running.get())) return;
    curl_multi_remove_handle(self->multi_, running->easy());
    self->running_.erase(running.get());
    running->on_abort("request cancelled");
  });
}

void CurlMulti::add(std::shared_ptr<Transfer> transfer) {
  CURL* easy = transfer->easy();
  if (easy == nullptr) {
    transfer->on_abort("cannot create a libcurl easy handle");
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::close_socket_callback);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    transfer->on_abort("cannot add the transfer to the libcurl multi handle");
    return;
  }
  running_.emplace(transfer.get(), std::move(transfer));
  // Start it now (connect, or send on a pooled connection) rather than a
  // turn later when the zero time-out that curl just asked for expires.
  on_timeout();
}

int CurlMulti::socket_callback(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<CurlMulti*>(self)->on_socket(fd, what);
  return 0;
}

int CurlMulti::timer_callback(CURLM*, long timeout_ms, void* self) {
  static_cast<CurlMulti*>(self)->on_timer(timeout_ms);
  return 0;
}

int CurlMulti::close_socket_callback(void* self, curl_socket_t fd) {
  // Normally curl has already told us to stop watching (CURL_POLL_REMOVE);
  // this makes sure no registration outlives the descriptor in any case.
  static_cast<CurlMulti*>(self)->forget(fd);
  return ::close(fd);
}

void CurlMulti::on_socket(curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    forget(fd);
    return;
  }
  if (closing_) return;
  auto& watch = sockets_[fd];
  if (!watch) {
    watch = std::make_shared<Watch>(strand_, fd);
    asio::error_code ec;
    watch->descriptor.assign(fd, ec);
    if (ec) {
      // Unwatchable socket: let curl fail the transfer on its next turn.
      sockets_.erase(fd);
      asio::post(strand_, [weak = weak_from_this(), fd] {
        if (auto self = weak.lock()) {
          int running = 0;
          curl_multi_socket_action(self->multi_, fd, CURL_CSELECT_ERR, &running);
          self->drain();
        }
      });
      return;
    }
  }
  watch->wanted = what;
  if (what & CURL_POLL_IN) arm(watch, Direction::Read);
  if (what & CURL_POLL_OUT) arm(watch, Direction::Write);
}

void CurlMulti::forget(curl_socket_t fd) {
  const auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  const auto watch = found->second;
  sockets_.erase(found);
  watch->closed = true;
  // Waits still pending complete with operation_aborted and see `closed`.
  watch->descriptor.release();
}

void CurlMulti::arm(const std::shared_ptr<Watch>& watch, Direction direction) {
  bool& pending = direction == Direction::Read ? watch->reading : watch->writing;
  if (pending) return;
  pending = true;
  auto handler = [weak = weak_from_this(), watch, direction](asio::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    if (ec == asio::error::operation_aborted) {
      (direction == Direction::Read ? watch->reading : watch->writing) = false;
      return;
    }
    self->on_ready(watch, direction, static_cast<bool>(ec));
  };
  // Every new wait re-registers the descriptor with the reactor, which
  // reports readiness that is already there (data curl left unread, a
  // socket that stayed writable), so nothing is missed between waits.
  watch->descriptor.async_wait(direction == Direction::Read ? asio::posix::stream_descriptor::wait_read
                                                            : asio::posix::stream_descriptor::wait_write,
                               asio::bind_executor(strand_, std::move(handler)));
}

void CurlMulti::on_ready(const std::shared_ptr<Watch>& watch, Direction direction, bool failed) {
  const int bit = direction == Direction::Read ? CURL_POLL_IN : CURL_POLL_OUT;
  (direction == Direction::Read ? watch->reading : watch->writing) = false;
  if (watch->closed || (watch->wanted & bit) == 0) return;
  const int event = failed ? CURL_CSELECT_ERR : direction == Direction::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
  int running = 0;
  curl_multi_socket_action(multi_, watch->fd, event, &running);
  drain();
  if (!watch->closed && (watch->wanted & bit) != 0) arm(watch, direction);
}

void CurlMulti::on_timer(long timeout_ms) {
  if (closing_) return;
  if (timeout_ms < 0) {
    timer_.cancel();
    return;
  }
  // Curl must not be re-entered from its own callback, so even a zero
  // time-out goes through the timer and runs on a later turn.
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](asio::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timeout();
  }));
}

void CurlMulti::on_timeout() {
  int running = 0;
  curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  drain();
}

void CurlMulti::drain() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;  // invalid once the handle is removed
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    curl_multi_remove_handle(multi_, easy);
    const auto found = running_.find(raw);
    if (found == running_.end()) continue;
    const auto transfer = found->second;
    running_.erase(found);
    if (transfer->on_done(code) == Transfer::Next::Again) add(transfer);
  }
}

}  // namespace sarvel::http
