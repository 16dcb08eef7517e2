// Where the program and Claude keep their files, which API key and endpoint
// the search service is called with, and how a key is shown on a terminal.
//
// Every lookup reads the environment (and `config.toml`) afresh, never fails
// and never writes anything. All functions may be called from any thread, as
// long as no other thread changes the environment at the same time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sarvel {

// The user's home directory: $HOME when set and not empty, else the home
// directory of the real user id in the password database when not empty,
// else "." (the current directory).
std::filesystem::path home_dir();

// The program's data directory: home joined with ".sarvel". Not created.
std::filesystem::path config_dir();

// Claude's directory: home joined with ".claude". Not created.
std::filesystem::path claude_dir();

// `config.toml` in `config_dir()`.
std::filesystem::path config_file_path();

// The contents of `config.toml` that the program understands.
struct ConfigFile {
  // The API key exactly as stored (not trimmed); absent when the file holds
  // no string `api_key` in its root table.
  std::optional<std::string> api_key;
};

// Reads `config.toml`. A missing or unreadable file, bytes that are not
// UTF-8, text that is not a TOML 1.0 document and an `api_key` that is not a
// string all give a `ConfigFile` without a key, silently. A leading UTF-8
// byte-order mark is ignored.
ConfigFile read_config_file();

// The same for TOML text already in memory.
ConfigFile parse_config_text(std::string_view text);

// $SARVEL_API_KEY trimmed when it is set, UTF-8 and not blank; else the
// stored key when present and not blank; else none.
std::optional<std::string> resolve_api_key();

// $SARVEL_URL (untrimmed) when it is set, UTF-8 and not blank, else the
// default endpoint; in both cases without any trailing '/'.
std::string resolve_endpoint();

// The key as shown on a terminal: keys longer than 10 bytes as their first 8
// bytes, "…" and their last 4 bytes (each cut moved inwards to a character
// boundary); shorter keys as "•••".
std::string mask_key(std::string_view key);

// The whole `config.toml` that stores `api_key`: one line "api_key = "
// followed by the key as a TOML string that reads back to exactly the same
// text, and a line feed. The key is written as a basic string when it needs
// no escapes there, else in the first of the literal, multi-line basic and
// multi-line literal forms that holds it without escapes, else as a basic
// string with escapes. `api_key` must be valid UTF-8.
std::string config_toml_text(std::string_view api_key);

}  // namespace sarvel
