// The executable's entry: the start-up code around `run_main`.
//
// Before anything else, descriptors 0, 1 and 2 are made to exist (opened on
// /dev/null when closed) and SIGPIPE is ignored so that a write to a vanished
// reader fails with EPIPE instead of killing the process. `run_main` parses
// the command line, builds the runtime, runs the handler of the subcommand
// the parser matched and shuts the runtime down; its error becomes the exit
// report and status 1, and so does an exception escaping it (a runtime that cannot be built: "Resource
// temporarily unavailable (os error 11)").
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_report.h"
#include "error.h"
#include "os_error.h"
#include "runtime/runtime.h"

namespace sarvel {
namespace {

// Opens each of descriptors 0-2 that is closed on /dev/null, so that later
// opens never land on them and writes to standard output never go to a file
// opened by the program.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened == -1) ::_exit(1);  // no /dev/null: nothing sensible can run
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// Writes all of `text` to `fd`, ignoring failures: the reader may be gone.
void write_ignoring_errors(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Parses the command line (help, version and usage errors end the process
// here, before any file is touched), builds the runtime, runs the command and
// shuts the runtime down. The command's result is returned unchanged.
Result<void> run_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_command_line(args, colour_choice_from_env());
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    write_ignoring_errors(exit->stream == ParserExit::Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO,
                          exit->text);
    std::_Exit(exit->status);
  }
  const Command command = command_of(std::get<Cli>(parsed));

  // A runtime that cannot be built throws, leaving no thread behind; no
  // command runs then, and the caller reports the system's reason.
  Runtime runtime(RuntimeConfig::from_environment());
  Result<void> result = command.run(runtime);
  runtime.shutdown();
  return result;
}

// `run_main`, with any exception that escapes it (no thread or memory for
// the runtime or a synchronous command) turned into an error value.
Result<void> run_main_catching(int argc, char** argv) {
  try {
    return run_main(argc, argv);
  } catch (const std::exception& e) {
    if (auto error = os_error_of(e)) return std::move(*error);
    return Error(e.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

// The exit report for when not even the error could be built.
constexpr std::string_view kOutOfMemoryReport = "Error: Cannot allocate memory (os error 12)\n";

}  // namespace
}  // namespace sarvel

int main(int argc, char** argv) {
  sarvel::ensure_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  try {
    sarvel::Result<void> result = sarvel::run_main_catching(argc, argv);
    std::fflush(stdout);
    if (result) return 0;
    sarvel::write_ignoring_errors(STDERR_FILENO, sarvel::exit_report_text(result.error()));
  } catch (...) {
    std::fflush(stdout);
    sarvel::write_ignoring_errors(STDERR_FILENO, sarvel::kOutOfMemoryReport);
  }
  return 1;
}
