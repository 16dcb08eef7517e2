// Runs the built executable (or any program) as a child process with pipes,
// for end-to-end tests.
//
//   ChildProcess child({SARVEL_BINARY, "status"}, {{"HOME", home.path()}});
//   child.write_stdin("...\n");
//   child.close_stdin();
//   auto exit = child.wait(std::chrono::seconds(10));
//   EXPECT_EQ(exit.status, 0);
//   EXPECT_EQ(child.stdout_text(), "...");
//
// Standard output and error are collected by background threads; read_line
// waits for one complete stdout line. The child inherits the test's
// environment with `env` applied on top (an empty optional value unsets),
// and starts under the resource limits `limits` (soft and hard), e.g.
// {{RLIMIT_AS, 1 << 30}} to make the system refuse memory and threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace sarvel::testing {

struct ExitInfo {
  bool exited = false;   // false: still running at the time-out (then killed)
  int status = -1;       // exit status when exited normally
  int signal = 0;        // terminating signal, if any
};

class ChildProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  struct Limit {
    int resource;  // RLIMIT_*
    rlim_t value;
  };

  // Starts `argv[0]` with `argv`. `stdin_mode`: pipe (default), devnull or
  // closed. A limit that cannot be set ends the child with status 126.
  enum class Stdin { Pipe, DevNull, Closed };
  ChildProcess(std::vector<std::string> argv, Env env = {}, Stdin stdin_mode = Stdin::Pipe,
               std::vector<Limit> limits = {});
  ~ChildProcess();  // kills the child if it is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // Writes bytes to the child's standard input; false when the pipe is gone.
  bool write_stdin(const std::string& bytes);
  void close_stdin();

  // The next complete line of standard output without its "\n", or nothing
  // when none arrives within `timeout` or stdout ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the exit; kills the child with SIGKILL after `timeout`.
  ExitInfo wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill(int signal);

  // Everything the child wrote so far (complete once wait() has returned).
  std::string stdout_text();
  std::string stderr_text();

 private:
  struct Impl;
  Impl* impl_;
  int pid_ = -1;
};

}  // namespace sarvel::testing
