/*
 * Creates a directory by trying mkdir first and, only when a parent is missing, recursing on the
 * parent and then retrying once; a directory that already exists counts as success.
 */
#include "files/make_directories.h"

#include <cerrno>

#include <sys/stat.h>

#include "os_error.h"

namespace sarvel {

Result<void> make_directories(const std::filesystem::path& directory) {
  if (directory.empty()) return {};
  if (::mkdir(directory.c_str(), 0777) == 0) return {};
  int error = errno;
  // The parent_path comparison ends the recursion at the root, where the parent equals the path
  // itself.
  if (error == ENOENT && directory.has_relative_path() && directory.parent_path() != directory) {
    if (auto parent = make_directories(directory.parent_path()); !parent) return parent;
    if (::mkdir(directory.c_str(), 0777) == 0) return {};
    error = errno;
  }
  // Someone else's directory (or one made meanwhile) is as good as ours.
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return os_error(error);
}

}  // namespace sarvel
