/*
 * Implements StallingServer. The constructor binds a loopback listener on a kernel-chosen port,
 * opens the stop pipe and starts one thread running serve(), which accepts connections one at a
 * time. For each, serve_connection() reads a whole request, stores it, sends the fixed head, waits
 * up to `hold` and appends an Ending, waking endings() callers. The destructor writes the stop
 * pipe; it is never drained, so every later wait returns Stopped, and the thread can then be
 * joined.
 */
#include "support/stalling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <utility>

namespace sarvel::testing {
namespace {

enum class Wait { Ready, Stopped, TimedOut };

// Waits until `fd` is readable (or has hung up), the stop pipe is written,
// or `timeout_ms` passes (-1: no limit).
Wait wait_readable(int fd, int stop, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) return Wait::Stopped;
    if (ready == 0) return Wait::TimedOut;
    // The stop pipe is checked first, so it wins when both descriptors are ready. A poll error
    // also counts as a stop.
    if (fds[1].revents != 0) return Wait::Stopped;
    if (fds[0].revents != 0) return Wait::Ready;
  }
}

// The length a request head announces for its body; 0 without one.
std::size_t content_length(std::string head) {
  // Lowercasing makes the header name match in any case.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:". stoul skips the space, so "\r\nContent-Length: 42"
  // gives 42.
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

}  // namespace

StallingServer::StallingServer(std::string head, std::chrono::milliseconds hold)
    : head_(std::move(head)), hold_(hold) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so bind picks a free one and getsockname reads it back.
  socklen_t length = sizeof address;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
  ::listen(listener_, 16);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  (void)!::pipe(stop_);
  thread_ = std::thread([this] { serve(); });
}

StallingServer::~StallingServer() {
  (void)!::write(stop_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::string StallingServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string StallingServer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

std::vector<StallingServer::Ending> StallingServer::endings(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // After a minute it returns whatever has been recorded, which may be fewer than `count`.
  changed_.wait_for(lock, std::chrono::minutes(1), [&] { return endings_.size() >= count; });
  return endings_;
}

void StallingServer::serve() {
  while (wait_readable(listener_, stop_[0], -1) == Wait::Ready) {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    serve_connection(connection);
    ::close(connection);
  }
}

void StallingServer::serve_connection(int connection) {
  std::string request;
  char buffer[4096];
  for (;;) {
    // The loop ends only once the head and its whole body are buffered. For example, with the
    // blank line at 100 and a length of 20, it needs 124 bytes.
    const std::size_t head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos &&
        request.size() >= head_end + 4 + content_length(request.substr(0, head_end))) {
      break;
    }
    if (wait_readable(connection, stop_[0], -1) != Wait::Ready) return;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    last_request_ = request;
  }
  (void)!::send(connection, head_.data(), head_.size(), MSG_NOSIGNAL);

  Ending ending = Ending::GaveUp;
  switch (wait_readable(connection, stop_[0], static_cast<int>(hold_.count()))) {
    // A stop records no ending, so endings() may time out waiting for this connection.
    case Wait::Stopped: return;
    case Wait::TimedOut: break;
    case Wait::Ready:
      // Nothing to read means the client closed the connection (or reset it).
      ending = ::recv(connection, buffer, sizeof buffer, 0) > 0 ? Ending::SentMore : Ending::HungUp;
      break;
  }
  std::lock_guard lock(mutex_);
  endings_.push_back(ending);
  changed_.notify_all();
}

void PrintTo(StallingServer::Ending ending, std::ostream* out) {
  switch (ending) {
    case StallingServer::Ending::HungUp: *out << "HungUp"; return;
    case StallingServer::Ending::SentMore: *out << "SentMore"; return;
    case StallingServer::Ending::GaveUp: *out << "GaveUp"; return;
  }
}

}  // namespace sarvel::testing
