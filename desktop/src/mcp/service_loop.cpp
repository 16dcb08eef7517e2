/*
 * Reads lines from the transport in one loop and parses each. Each request gets a detached task on
 * the executor, while notifications are handled inline, so a cancellation is recorded before the
 * next line is read. A shared `Service` keeps the running requests under a mutex in a multimap
 * keyed by the id's JSON text; every task removes its own entry when done. At end of input the
 * loop marks the service as draining and waits on a strand timer. The last request to finish
 * cancels that timer; if the timeout passes instead, the service is marked abandoned and later
 * tasks write nothing.
 */
#include "mcp/service_loop.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.h"
#include "mcp/json_rpc.h"
#include "mcp/notifications.h"

namespace sarvel::mcp {

namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "sarvel_desktop::mcp";
// The JSON-RPC internal error code, answered when a handler throws.
constexpr std::int32_t kInternalError = -32603;

// Shared by the task and the map. `cancelled` is atomic because the loop sets it while the task
// reads it on another thread.
struct RunningRequest {
  // `id` is declared before `key`, so it is already built when `key` dumps it.
  explicit RunningRequest(json request_id) : id(std::move(request_id)), key(id.dump()) {}
  const json id;
  const std::string key;  // the id's JSON text: 1 and "1" are different ids
  std::atomic<bool> cancelled{false};
};

// The bookkeeping of running requests, shared by the loop and every request
// task. The drain timer is touched only on `strand_`.
class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(asio::strand<asio::any_io_executor> strand, std::shared_ptr<StdioTransport> transport,
          std::shared_ptr<RequestHandler> handler)
      : strand_(strand), timer_(strand), transport_(std::move(transport)), handler_(std::move(handler)) {}

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }
  StdioTransport& transport() { return *transport_; }
  RequestHandler& handler() { return *handler_; }

  std::shared_ptr<RunningRequest> start(json id) {
    auto request = std::make_shared<RunningRequest>(std::move(id));
    std::lock_guard lock(mutex_);
    // A multimap: a second request reusing a running id is added beside the first, and a
    // cancellation then marks both.
    running_.emplace(request->key, request);
    return request;
  }

  // Marks every running request with this id as cancelled; true if any.
  bool cancel(const json& id) {
    // Dumped the same way `start` keys requests: 7 gives "7" and "7" gives "\"7\"", so the two
    // never match.
    const std::string key = id.dump();
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(key);
    for (auto it = first; it != last; ++it) it->second->cancelled = true;
    return first != last;
  }

  void finish(const std::shared_ptr<RunningRequest>& request) {
    bool last_one = false;
    {
      std::lock_guard lock(mutex_);
      auto [first, last] = running_.equal_range(request->key);
      for (auto it = first; it != last; ++it) {
        // Comparing pointers removes only this request, leaving another request with the same id
        // in place.
        if (it->second == request) {
          running_.erase(it);
          break;
        }
      }
      // Computed under the same lock that `drain` checks, so the two agree on whether anything
      // still runs.
      last_one = draining_ && running_.empty();
    }
    // The cancellation goes to the strand because the timer is touched only there. It wakes
    // `drain` with an error code, and `self` keeps the service alive until it runs.
    if (last_one) asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

  // True once the drain deadline has passed: nothing more may be written.
  bool abandoned() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  // Waits on the strand until no request runs or `timeout` has passed.
  asio::awaitable<void> drain(std::chrono::milliseconds timeout) {
    {
      std::lock_guard lock(mutex_);
      draining_ = true;
      if (running_.empty()) co_return;
    }
    // A request that finishes from here on posts the timer's cancellation to
    // the strand, where it can run only once this wait has begun.
    timer_.expires_after(timeout);
    // `as_tuple` yields the error code instead of throwing when `finish` cancels the wait.
    auto [ec] = co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mutex_);
    // A set error code means every request finished in time. An empty map also covers a last
    // request that finished just as the timer expired.
    if (ec || running_.empty()) co_return;
    // Set under the lock, so a task that checks `abandoned()` after this point skips its write.
    abandoned_ = true;
    log_warn(kLogTarget, "timed out draining in-flight responses");
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::shared_ptr<StdioTransport> transport_;
  std::shared_ptr<RequestHandler> handler_;

  std::mutex mutex_;
  std::unordered_multimap<std::string, std::shared_ptr<RunningRequest>> running_;
  bool draining_ = false;
  bool abandoned_ = false;
};

asio::awaitable<void> serve_request(std::shared_ptr<Service> service,
                                    std::shared_ptr<RunningRequest> request, std::string method,
                                    json params) {
  // Every log line of this request carries its id text and method.
  const std::vector<LogSpan> spans = {
      {"request", {{"id", request->key}, {"method", method}}, LogLevel::Info, std::string(kLogTarget)}};
  std::string response;
  try {
    auto answer = co_await service->handler().handle_request(std::move(method), std::move(params));
    response = answer ? encode_result(request->id, *answer) : encode_error(request->id, answer.error());
  } catch (const std::exception& e) {
    // A fault in a handler answers its own request and nothing else.
    log_event_in(spans, LogLevel::Error, kLogTarget, "request handler failed", {{"error", e.what()}});
    // For example, a handler throwing "boom" answers "internal error: boom".
    response = encode_error(request->id, ErrorData{kInternalError, std::string("internal error: ") + e.what(),
                                                   std::nullopt});
  }

  // The work always ran to the end. Cancellation only drops the answer, and after the drain
  // deadline nothing is written.
  if (request->cancelled) {
    log_event_in(spans, LogLevel::Debug, kLogTarget, "request cancelled; response dropped");
  } else if (!service->abandoned()) {
    auto sent = co_await service->transport().send(std::move(response));
    if (!sent) {
      log_event_in(spans, LogLevel::Warn, kLogTarget, "Error sending response",
                   {{"error", sent.error().message()}});
    }
  }
  // Reached on each path, after any send has returned, so `drain` counts a request as running
  // until its write is done.
  service->finish(request);
}

asio::awaitable<void> handle_notification(Service& service, const JsonRpcNotification& notification) {
  if (const json* id = cancelled_request_id(notification)) {
    // False when the id is unknown or the request has already finished.
    const bool found = service.cancel(*id);
    log_debug(kLogTarget, found ? "request cancelled" : "cancellation of a request that is not running",
              {{"request_id", id->dump()}});
  } else if (notification.method == "notifications/initialized") {
    log_info(kLogTarget, "client initialized");
  } else {
    log_trace(kLogTarget, "notification ignored", {{"method", notification.method}});
  }
  co_return;
}

}  // namespace

asio::awaitable<void> run_service_loop(asio::any_io_executor executor,
                                       std::shared_ptr<StdioTransport> transport,
                                       std::shared_ptr<RequestHandler> handler, ServiceOptions options) {
  // The strand serves only the timer and the drain. Requests are spawned on `executor` itself, so
  // they run in parallel.
  auto service = std::make_shared<Service>(asio::make_strand(executor), std::move(transport),
                                           std::move(handler));
  std::string reason;
  for (;;) {
    auto line = co_await service->transport().read_line();
    if (!line) {
      log_error(kLogTarget, "Error reading from stream: " + line.error().message());
      reason = "read error";
      break;
    }
    // An empty optional means end of input.
    if (!*line) {
      log_info(kLogTarget, "input stream terminated");
      reason = "closed";
      break;
    }

    ParsedLine parsed = parse_line(**line);
    // Swapping with an empty string releases the buffer's memory, which `clear()` would keep.
    std::string().swap(**line);  // a long line is not kept while its request runs
    if (std::holds_alternative<NotJson>(parsed)) {
      log_debug(kLogTarget, "skipping a line that is not JSON");
      continue;
    }
    if (auto* ignored = std::get_if<IgnoredNotification>(&parsed)) {
      log_trace(kLogTarget, "ignoring a notification this protocol does not define",
                {{"method", ignored->method}});
      continue;
    }
    if (std::holds_alternative<InvalidMessage>(parsed)) {
      // Answered from the loop, through the same write lock as the request tasks.
      auto sent = co_await service->transport().send(encode_invalid_request());
      if (!sent) log_warn(kLogTarget, "Error sending response", {{"error", sent.error().message()}});
      continue;
    }

    auto& message = std::get<JsonRpcMessage>(parsed);
    if (auto* request = std::get_if<JsonRpcRequest>(&message)) {
      // Registered before the task is spawned, so a cancellation on the very next line finds it
      // even if the task has not started.
      auto running = service->start(request->id);
      asio::co_spawn(executor,
                     serve_request(service, std::move(running), std::move(request->method),
                                   std::move(request->params)),
                     asio::detached);
    } else if (auto* notification = std::get_if<JsonRpcNotification>(&message)) {
      // Awaited inline, keeping notifications in order with the lines that follow them.
      co_await handle_notification(*service, *notification);
    } else {
      // The only remaining alternative is a response.
      log_debug(kLogTarget, "ignoring a response: this server sends no requests");
    }
  }

  // The loop resumes only once the drain is over. Abandoned tasks may still be running at that
  // point.
  co_await asio::co_spawn(service->strand(), service->drain(options.drain_timeout),
                          asio::use_awaitable);
  // The reason is "closed" or "read error".
  log_info(kLogTarget, "serve finished", {{"reason", reason}});
}

}  // namespace sarvel::mcp
