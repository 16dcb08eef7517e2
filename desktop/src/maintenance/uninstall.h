// The `uninstall` command: removes the installed skills, the agent file, the
// program's hook entries in Claude's settings.json and the data directory,
// printing one line per thing removed. Synchronous, main thread.
#pragma once

#include <filesystem>
#include <ostream>

#include "error.h"

namespace sarvel {

// Removes, in this order: each skill directory under `claude_dir`/skills,
// the agent file under `claude_dir`/agents, the program's entries in
// `claude_dir`/settings.json, and `config_dir`; writes "removed {path}" for
// each that existed, "removed hooks from {settings path}", and a closing line
// to `out`. A symbolic link in place of a directory is removed as a link; a
// plain file where a skill directory belongs is an error. Stops at the first
// failure and returns its OS error without context (or read_file_text's
// error for settings.json); what was removed before stays removed.
Result<void> run_uninstall(const std::filesystem::path& claude_dir,
                           const std::filesystem::path& config_dir, std::ostream& out);

// The same for the real directories, printing to standard output.
Result<void> run_uninstall();

// Removes the program's own PreToolUse entries from the settings document at
// `settings_path`. A missing file, text that is not JSON, or a document
// without such entries is left untouched (success). The file is replaced
// atomically (sorted keys, two-space indentation, no final line feed,
// permission bits kept) only when an entry was removed; an emptied
// PreToolUse stays as []. Fails when the file cannot be read, is not valid
// UTF-8 ("stream did not contain valid UTF-8") or cannot be written back.
// Prints nothing.
Result<void> remove_own_hooks(const std::filesystem::path& settings_path);

}  // namespace sarvel
