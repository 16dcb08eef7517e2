// Runs a piece of a test as an ordinary user, so that permission checks
// apply even when the tests run as root.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace sarvel::testing {

// The user id that `run_unprivileged` switches to when running as root.
inline constexpr uid_t kUnprivilegedUid = 65534;

// Hands `path` (and everything below it) to the unprivileged user when
// running as root, so that it can work there.
inline void give_to_unprivileged_user(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  [[maybe_unused]] int ignored = ::chown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    ignored = ::lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid);
  }
}

// Calls `body` (returning std::string) and returns its result. As root,
// `body` runs in a forked child that has switched to kUnprivilegedUid; its
// result comes back through a pipe. Returns "child failed" when the child
// could not drop its privileges or died.
template <class Body>
std::string run_unprivileged(Body body) {
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::setgid(kUnprivilegedUid) != 0 || ::setuid(kUnprivilegedUid) != 0) ::_exit(2);
    const std::string result = body();
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result;
}

}  // namespace sarvel::testing
