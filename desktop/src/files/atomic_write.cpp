#include "files/atomic_write.h"

#include <cerrno>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_error.h"
#include "text/ascii.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;

// Linux gives up after 40 links in a row; so do we.
constexpr int kMaxSymlinkHops = 40;

// Follows `path` through symbolic links to the file that is to be replaced.
// Stops at the first component that is not a link or does not exist.
Result<fs::path> final_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
      if (n < 0) return fail(os_error(errno));
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link grew since lstat
    }
    const fs::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return fail(os_error(ELOOP));
}

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t bits = generator();
  std::string suffix;
  for (int i = 0; i < 12; ++i, bits >>= 4) suffix.push_back(ascii::kLowerHexDigits[bits & 0xf]);
  return suffix;
}

int fchmod_retrying(int fd, mode_t mode) {
  int rc;
  do {
    rc = ::fchmod(fd, mode);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

Result<void> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. Best effort: some file systems refuse
// fsync on a directory, and the replacement has already happened.
void sync_directory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// An open temporary file that is removed again unless `keep` is called.
class TempFile {
 public:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

// Gives the open file `fd` the contents `contents` (and first the mode
// `new_file_mode`, when given) and flushes it to disk.
Result<void> refill(int fd, std::string_view contents, std::optional<mode_t> new_file_mode) {
  if (new_file_mode && fchmod_retrying(fd, *new_file_mode) != 0) return os_error(errno);
  int rc;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_error(errno);
  if (auto written = write_all(fd, contents); !written) return written;
  if (::fsync(fd) != 0) return os_error(errno);
  return {};
}

// Replaces the contents of the existing, writable regular file `target`
// through the file itself: for a directory that the process may not add
// files to. The file keeps its owner and, without `new_file_mode`, its mode;
// with it, the mode is set before the old contents go, so the new contents
// are never readable under the old mode. Unlike a replacement, a failure
// part-way may leave the file short.
Result<void> write_in_place(const fs::path& target, std::string_view contents,
                            std::optional<mode_t> new_file_mode) {
  int fd;
  do {
    fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);
  auto refilled = refill(fd, contents, new_file_mode);
  if (!refilled) {
    ::close(fd);
    return refilled;
  }
  if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

// Whether creating a file failed for want of permission on its directory.
bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

}  // namespace

Result<void> write_file_atomically(const fs::path& path, std::string_view contents,
                                   std::optional<mode_t> new_file_mode) {
  auto target = final_target(path);
  if (!target) return target.error();

  struct stat existing;
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return os_error(EISDIR);
    // Writing in place would be refused; a rename must not get round that.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
  }

  const fs::path directory = target->has_parent_path() ? target->parent_path() : fs::path(".");
  // A new file without an explicit mode is created 0666 and the kernel
  // applies the umask; otherwise the file starts private and gets its final
  // mode before any content is written.
  const mode_t create_mode = (!new_file_mode && !exists) ? 0666 : 0600;
  std::optional<TempFile> temp;
  for (int attempt = 0; !temp; ++attempt) {
    fs::path name = directory / ("." + target->filename().string() + ".tmp-" + random_suffix());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd >= 0) {
      temp.emplace(std::move(name), fd);
    } else if (exists && S_ISREG(existing.st_mode) && is_permission_error(errno)) {
      // A read-only directory around a writable file: the file can still be
      // updated, only not by replacing it.
      return write_in_place(*target, contents, new_file_mode);
    } else if (errno != EEXIST && errno != EINTR) {
      return os_error(errno);
    } else if (attempt >= 100) {
      return os_error(EEXIST);
    }
  }

  if (new_file_mode) {
    if (fchmod_retrying(temp->fd(), *new_file_mode) != 0) return os_error(errno);
  } else if (exists) {
    // Owner first: changing it may clear set-id bits that the mode restores.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(temp->fd(), existing.st_uid, existing.st_gid);
    }
    if (fchmod_retrying(temp->fd(), existing.st_mode & 07777) != 0) return os_error(errno);
  }

  if (auto written = write_all(temp->fd(), contents); !written) return written;
  if (::fsync(temp->fd()) != 0) return os_error(errno);
  if (auto closed = temp->close(); !closed) return closed;
  if (::rename(temp->path().c_str(), target->c_str()) != 0) return os_error(errno);
  temp->keep();
  sync_directory(directory);
  return {};
}

}  // namespace sarvel
