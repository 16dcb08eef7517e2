#include "setup/setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/settings.h"
#include "files/atomic_write.h"
#include "files/make_directories.h"
#include "install/install.h"
#include "os_error.h"
#include "setup/key_check.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

Result<void> flush_stdout() {
  if (std::fflush(stdout) != 0) return os_error(errno);
  return {};
}

// One line of standard input: everything up to and including the first line
// feed, or up to the end of input (at once: the empty line). Reads one byte
// at a time so that nothing after the line is taken from the terminal.
Result<std::string> read_line_from_stdin() {
  std::string line;
  char byte = 0;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    line.push_back(byte);
    if (byte == '\n') break;
  }
  if (!utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
  return line;
}

// Stores `key` as the whole of config.toml. The file is replaced atomically
// (written in place only when its directory is read-only) and carries mode
// 0600 before the key is in it, so no other user can ever read the key.
Result<void> store_key(std::string_view key) {
  const fs::path dir = config_dir();
  const fs::path file = config_file_path();
  if (auto created = make_directories(dir); !created) {
    return created.error().context("creating " + utf8::decode_lossy(dir.native()));
  }
  auto written = write_file_atomically(file, config_toml_text(key), 0600);
  if (!written) return written.error().context("writing " + utf8::decode_lossy(file.native()));
  return {};
}

}  // namespace

asio::awaitable<Result<void>> run_setup(Runtime& runtime) {
  print("Sarvel Desktop setup\n");
  print("--------------------\n");
  if (auto current = resolve_api_key()) print("Current key: " + mask_key(*current) + "\n");
  print("Get your key at " + std::string(kKeyPortalUrl) + " (issued on your first portal visit).\n");
  print("Paste your API key (" + std::string(kKeyPrefix) +
        "…), or press Enter to keep the current one: ");
  if (auto flushed = flush_stdout(); !flushed) co_return flushed;

  // The user may take as long as they like; keep the wait off the workers.
  auto line = co_await run_blocking(runtime.blocking_executor(), read_line_from_stdin);
  if (!line) co_return line.error();
  const std::string_view typed = utf8::trim(*line);

  std::string key;
  if (!typed.empty()) {
    if (!typed.starts_with(kKeyPrefix)) {
      print("warning: Sarvel keys start with " + std::string(kKeyPrefix) + " — storing anyway.\n");
    }
    if (auto stored = store_key(typed); !stored) co_return stored;
    print("Saved to ~/.sarvel/config.toml\n");
    key = typed;
  } else if (auto known = resolve_api_key()) {
    key = std::move(*known);
  } else {
    co_return Error("no key entered and none stored — nothing to do");
  }

  print("Validating key against " + resolve_endpoint() + " … ");
  if (auto flushed = flush_stdout(); !flushed) co_return flushed;
  if (auto checked = co_await check_api_key(std::move(key)); checked) {
    print("OK — you're ready. Add the server to Claude and go.\n");
  } else {
    print("FAILED: " + checked.error().message() + "\n");
  }
  std::fflush(stdout);

  auto_install_if_needed();
  co_return Result<void>{};
}

}  // namespace sarvel
