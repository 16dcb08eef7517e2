// The installer: writes the embedded skills and agent into Claude's
// directory, registers the two PreToolUse hooks in Claude's settings.json
// and records the installed version in `.installed` in the data directory;
// also the listing of what is installed.
//
// Everything here is synchronous file work on the calling thread. Installers
// running at the same time are not kept apart; each file is replaced
// atomically, so a concurrent or interrupted run never leaves a file
// half-written, but the last writer of settings.json wins.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "install/embedded.h"
#include "install/json_document.h"

namespace sarvel {

// One command that Claude Code runs for a hook.
struct HookCommand {
  std::string command;  // "\"{executable}\" hook {name}"
  std::string type = "command";
};

// One element of settings.json's hooks.PreToolUse array.
struct HookEntry {
  std::vector<HookCommand> hooks;
  std::string matcher;
};

// {"command": ..., "type": ...}
nlohmann::json to_json(const HookCommand& command);
// {"hooks": [...], "matcher": ...}
nlohmann::json to_json(const HookEntry& entry);

// The program's entry for `hook`, running `executable` (a path already
// turned into UTF-8 text); the path is quoted but not escaped.
HookEntry hook_entry(const EmbeddedHook& hook, std::string_view executable);

// The path under which the operating system reports the running executable
// (/proc/self/exe on Linux, _NSGetExecutablePath on macOS), not resolved
// further. Empty (and `error` set) when it cannot be found.
std::filesystem::path current_executable_path(std::error_code& error);
std::filesystem::path current_executable_path();

// Where the installer writes and what it runs; `default_install_target`
// gives the real directories and leaves the executable to be looked up.
struct InstallTarget {
  std::filesystem::path claude_dir;
  std::filesystem::path config_dir;
  // The executable named in the hook commands; found with
  // current_executable_path (and turned into UTF-8, invalid bytes becoming
  // U+FFFD) when absent.
  std::optional<std::string> executable;
};
InstallTarget default_install_target();

// Installs the skills, the agent and the hooks, then writes `.installed`.
// Unless `quiet`, prints one line per file written and a closing summary to
// `out`. Stops at the first failure and returns it; what was written before
// stays. A settings.json that is not valid JSON or has the wrong shape is
// never changed and fails with a message telling the user to fix it.
Result<void> install_assets(const InstallTarget& target, bool quiet, std::ostream& out);

// The same for the real directories, printing to standard output.
Result<void> install_assets(bool quiet);

// Runs the quiet installation unless `.installed` already names this
// version. A failure is logged as a warning (target
// "sarvel_desktop::install", outermost message only) and otherwise ignored.
void auto_install_if_needed();

// Adds the program's hook entries (running `executable`) to the settings
// document in `text`, replacing its earlier entries with the same matchers.
// Fails without a document when `text` is not JSON or has the wrong shape;
// `settings_path` only names the file in the messages.
Result<nlohmann::json> with_own_hooks(std::string_view text, const std::filesystem::path& settings_path,
                                      std::string_view executable);

// True for a PreToolUse element that this program wrote: an object whose
// `hooks` array holds an object whose `command` text contains both "sarvel"
// and " hook ".
bool is_own_hook_entry(const nlohmann::json& entry);

// Lists the installed version, each skill, the agent and each hook with "+"
// (present) or "-" (missing). Never fails; unreadable files count as
// missing.
void print_install_status(std::ostream& out);

// The same on standard output.
void print_install_status();

}  // namespace sarvel
