// The executable when the system refuses it the threads of its runtime:
// every command ends at once with the exit report of the system's error and
// status 1, touching nothing, instead of hanging or aborting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "support/child_process.h"
#include "support/sanitizers.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

using testing::ChildProcess;
using testing::TempHome;

// Far more worker threads than 512 MiB of address space has room for
// stacks, so that the runtime fails part-way through starting its threads.
// RLIMIT_AS binds root as well.
constexpr const char* kManyWorkers = "4096";
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;

TEST(Startup, RuntimeWithoutThreadsEndsEveryCommandWithTheExitReport) {
  if (testing::kSanitizerReservesAddressSpace) {
    GTEST_SKIP() << "the sanitizer's reserved address space exceeds any address-space limit";
  }
  const std::vector<std::vector<std::string>> commands = {
      {},         {"serve"},  {"setup"},          {"init"},          {"uninstall"},
      {"status"}, {"diagnose"}, {"skill", "find-docs"}, {"hook", "search-craft"},
  };
  for (auto args : commands) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    TempHome home;
    args.insert(args.begin(), SARVEL_BINARY);
    // Standard input stays open: a `serve` that got past the runtime would
    // wait for requests until the deadline.
    ChildProcess child(args,
                       {{"HOME", home.path().string()},
                        {"SARVEL_API_KEY", "srv_startup_test"},
                        {"SARVEL_URL", "http://127.0.0.1:9"},
                        {"SARVEL_WORKER_THREADS", kManyWorkers}},
                       ChildProcess::Stdin::Pipe, {{RLIMIT_AS, kAddressSpace}});
    const auto exit = child.wait(std::chrono::seconds(60));
    EXPECT_TRUE(exit.exited) << "signal " << exit.signal;
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(child.stdout_text(), "");
    EXPECT_EQ(child.stderr_text(), "Error: Resource temporarily unavailable (os error 11)\n");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  }
}

}  // namespace
}  // namespace sarvel
