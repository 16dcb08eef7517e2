/*
 * Reads a whole file through a raw descriptor in 64 KiB chunks, retrying opens and reads
 * interrupted by signals; the text variant reads the bytes first and rejects them afterwards if
 * they are not UTF-8.
 */
#include "files/read_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "os_error.h"
#include "text/utf8.h"

namespace sarvel {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);

  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    // A zero-byte read marks end of file, so an empty file yields an empty string.
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::string> read_file_text(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!utf8::is_valid(*bytes)) return Error("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace sarvel
