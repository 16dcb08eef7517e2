// Reading a whole file into memory. Safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "error.h"

namespace sarvel {

// The file's bytes. Fails with the operating system's error alone
// ("Is a directory (os error 21)" for a directory, and so on).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The file's contents as UTF-8 text. Fails like `read_file_bytes`, or with
// "stream did not contain valid UTF-8" when the bytes are not well-formed
// UTF-8.
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace sarvel
