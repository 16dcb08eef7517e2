// Crash-safe replacement of a whole file.
//
// The new contents go to a temporary file in the target's directory, which
// is flushed to disk and then renamed over the target. A process killed at
// any instant therefore leaves either the old file or the complete new one
// (at worst also a stray hidden temporary file next to it), never a
// truncated or half-written target. Safe to call from any thread; two
// writers of the same path are not kept apart, the last rename wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "error.h"

namespace sarvel {

// Replaces `path` with `contents` so that a crash at any instant leaves
// either the old or the new file.
//
// - A symbolic link at `path` (or a chain of them) is followed and its final
//   target is replaced; the link itself stays. A dangling link creates its
//   target.
// - Without `new_file_mode`, an existing file keeps its permission bits (and,
//   where the process may set it, its owner); a new file gets 0666 less the
//   process's file-creation mask.
// - With `new_file_mode`, the temporary file carries exactly that mode before
//   any byte is written, so the contents are never readable by others even
//   for a moment, and the final file has that mode whatever it had before.
// - An existing target that the process may not write to is left alone and
//   the call fails with "Permission denied", as writing in place would.
// - An existing, writable regular file in a directory that the process may
//   not create files in (a directory the user made read-only) is written in
//   place instead: truncated, written and flushed, keeping its owner and
//   mode (`new_file_mode`, when given, is set first). Only in this case can
//   a crash or a full disk leave the file short.
//
// Fails with the operating system's error alone ("{text} (os error {n})");
// the target is then unchanged (but see the in-place case) and no temporary
// file is left behind. Parent directories are not created.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                   std::optional<mode_t> new_file_mode = std::nullopt);

}  // namespace sarvel
