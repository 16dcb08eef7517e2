#include "cli/commands.h"

#include <exception>
#include <utility>

#include "install/install.h"
#include "maintenance/documents.h"
#include "maintenance/status.h"
#include "maintenance/uninstall.h"
#include "os_error.h"
#include "runtime/runtime.h"
#include "serve/serve.h"
#include "setup/diagnose.h"
#include "setup/setup.h"

namespace sarvel {
namespace {

// Drives one command coroutine on the runtime; an exception escaping it
// becomes an error value instead of ending the process. The system running
// out of threads or memory reads as the system's error.
Result<void> drive(Runtime& runtime, asio::awaitable<Result<void>> command) {
  try {
    return runtime.block_on(std::move(command));
  } catch (const std::exception& e) {
    if (auto error = os_error_of(e)) return std::move(*error);
    return Error(std::string("task panicked: ") + e.what());
  }
}

}  // namespace

Result<void> serve_command(Runtime& runtime, const std::string&) { return drive(runtime, run_serve(runtime)); }

Result<void> setup_command(Runtime& runtime, const std::string&) { return drive(runtime, run_setup(runtime)); }

Result<void> init_command(Runtime&, const std::string&) { return install_assets(false); }

Result<void> uninstall_command(Runtime&, const std::string&) { return run_uninstall(); }

Result<void> status_command(Runtime&, const std::string&) {
  show_status();
  return {};
}

Result<void> diagnose_command(Runtime& runtime, const std::string&) { return drive(runtime, run_diagnose()); }

Result<void> skill_command(Runtime&, const std::string& name) { return print_skill(name); }

Result<void> hook_command(Runtime&, const std::string& name) { return print_hook(name); }

}  // namespace sarvel
