/*
 * Prints the diagnose report to standard output in a fixed order, with the key check in the
 * middle. Text is written with `fwrite`, and standard output is flushed before the slow check so
 * "auth check…" shows while it waits. It is flushed again before `print_install_status`, which
 * writes through `std::cout`. Only the first flush's failure ends the command; a failed check is
 * printed and the command still succeeds.
 */
#include "setup/diagnose.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/settings.h"
#include "install/install.h"
#include "os_error.h"
#include "setup/key_check.h"

namespace sarvel {
namespace {

// Writes the bytes as given, with no format interpretation.
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

asio::awaitable<Result<void>> run_diagnose() {
  print("sarvel-desktop v" + std::string(kVersion) + "\n");
  print("endpoint: " + resolve_endpoint() + "\n");
  if (auto key = resolve_api_key()) {
    print("api key:  " + mask_key(*key) + "\n");
    print("auth check… ");
    // This flush's failure is the only error the command returns.
    if (std::fflush(stdout) != 0) co_return os_error(errno);
    // The check's error only becomes a printed line; the command carries on either way.
    if (auto checked = co_await check_api_key(std::move(*key)); checked) {
      print("OK\n");
    } else {
      print("FAILED: " + checked.error().message() + "\n");
    }
  } else {
    print("api key:  NOT SET — run `sarvel-desktop setup`\n");
  }
  // The listing goes through std::cout; keep our lines ahead of it.
  std::fflush(stdout);
  // Called only after the preceding flush, so its lines come after the ones above.
  print_install_status();
  print("\nNote: `diagnose` never spends credits. A real search costs 1 credit.\n");
  std::fflush(stdout);
  co_return Result<void>{};
}

}  // namespace sarvel
