/*
 * Runs a child process on POSIX for tests. The constructor creates three close-on-exec pipes and
 * builds the environment and argument arrays before fork; the child then redirects its standard
 * streams, applies the resource limits and execs. Two background threads pump stdout and stderr
 * into strings held in Impl under one mutex and signal a condition variable that read_line waits
 * on. wait polls waitpid until the child exits or the deadline passes, then joins the pump threads
 * so the collected output is complete. The destructor kills and reaps a child that was never
 * waited for.
 */
#include "support/child_process.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sarvel::testing {

struct ChildProcess::Impl {
  int stdin_fd = -1;
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;
  std::size_t out_read = 0;  // bytes of `out` consumed by read_line
  bool out_closed = false, err_closed = false;
  std::thread out_thread, err_thread;
  std::optional<ExitInfo> exit;

  // Runs on its own thread until the read reports end of file or an error, and appends each chunk
  // under the mutex, so readers always see whole chunks.
  void pump(int fd, std::string& buffer, bool& closed) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex);
      if (n <= 0) {
        closed = true;
        changed.notify_all();
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      changed.notify_all();
    }
    ::close(fd);
  }
};

ChildProcess::ChildProcess(std::vector<std::string> argv, Env env, Stdin stdin_mode, std::vector<Limit> limits)
    : impl_(new Impl) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd program; the copies that dup2 makes at 0, 1
  // and 2 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  // Build the environment before fork: only async-signal-safe calls after it.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    // An inherited variable is dropped whenever env names it, whether env sets or unsets it:
    // HOME=/a is dropped for {HOME, "/b"} and HOME=/b is appended below.
    for (const auto& [key, value] : env) overridden = overridden || key == name;
    if (!overridden) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (value) env_strings.push_back(key + "=" + *value);
  }
  std::vector<char*> envp, args;
  // envp and args point into env_strings and argv, which stay in scope through fork and execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    if (stdin_mode == Stdin::Pipe) {
      ::dup2(in[0], 0);
    } else if (stdin_mode == Stdin::DevNull) {
      const int fd = ::open("/dev/null", O_RDONLY);
      ::dup2(fd, 0);
    } else {
      ::close(0);
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (const Limit& limit : limits) {
      const struct rlimit value = {limit.value, limit.value};
      // The soft and hard limits get the same value; a failure exits with 126, apart from the 127
      // of a failed exec.
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  impl_->stdin_fd = in[1];
  // With DevNull or Closed the child's stdin does not come from this pipe, so the parent's write
  // end is closed at once.
  if (stdin_mode != Stdin::Pipe) close_stdin();
  impl_->out_thread = std::thread([this, fd = out[0]] { impl_->pump(fd, impl_->out, impl_->out_closed); });
  impl_->err_thread = std::thread([this, fd = err[0]] { impl_->pump(fd, impl_->err, impl_->err_closed); });
}

ChildProcess::~ChildProcess() {
  // Without a recorded exit the child may still be running, so it is killed and reaped before the
  // pump threads are joined.
  if (!impl_->exit) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  close_stdin();
  if (impl_->out_thread.joinable()) impl_->out_thread.join();
  if (impl_->err_thread.joinable()) impl_->err_thread.join();
  delete impl_;
}

bool ChildProcess::write_stdin(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(impl_->stdin_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (impl_->stdin_fd >= 0) {
    ::close(impl_->stdin_fd);
    impl_->stdin_fd = -1;
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  std::optional<std::string> line;
  // Each call consumes at most one line; it returns with no line on time-out, or when stdout has
  // closed and only a partial line is left.
  impl_->changed.wait_for(lock, timeout, [&] {
    const auto nl = impl_->out.find('\n', impl_->out_read);
    if (nl != std::string::npos) {
      line = impl_->out.substr(impl_->out_read, nl - impl_->out_read);
      impl_->out_read = nl + 1;
      return true;
    }
    return impl_->out_closed;
  });
  return line;
}

ExitInfo ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (impl_->exit) return *impl_->exit;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ExitInfo info;
  for (;;) {
    int status = 0;
    // Polling with WNOHANG every 5 ms lets the deadline be checked without a signal handler.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      if (WIFEXITED(status)) {
        info.exited = true;
        info.status = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        info.signal = WTERMSIG(status);
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      // A child killed at the deadline is reaped with a blocking wait and reported as signalled,
      // with exited left false.
      info.signal = SIGKILL;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Caching the exit makes later calls to wait return at once and tells the destructor not to kill
  // the child.
  impl_->exit = info;
  close_stdin();
  // Joining here makes the output buffers complete before stdout_text or stderr_text are read.
  if (impl_->out_thread.joinable()) impl_->out_thread.join();
  if (impl_->err_thread.joinable()) impl_->err_thread.join();
  return info;
}

void ChildProcess::kill(int signal) { ::kill(pid_, signal); }

std::string ChildProcess::stdout_text() {
  std::lock_guard lock(impl_->mutex);
  return impl_->out;
}

std::string ChildProcess::stderr_text() {
  std::lock_guard lock(impl_->mutex);
  return impl_->err;
}

}  // namespace sarvel::testing
