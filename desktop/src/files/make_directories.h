// Creating a directory together with its missing parents. Safe to call from
// any thread.
#pragma once

#include <filesystem>

#include "error.h"

namespace sarvel {

// Creates `directory` and each missing parent, with permission bits 0777
// less the process's file-creation mask. A directory already there, or a
// symbolic link to one, is no error. Fails with the operating system's error
// alone, that of the step that failed: "File exists (os error 17)" when a
// file of another kind is in the way, "Not a directory (os error 20)" when
// a parent is not a directory, "Permission denied (os error 13)".
Result<void> make_directories(const std::filesystem::path& directory);

}  // namespace sarvel
