#include "os_error.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <asio/error.hpp>

namespace sarvel {

std::string os_error_text(int errno_value) {
  // strerror_r (GNU flavour) may return a static string instead of filling
  // the buffer; use whichever pointer it hands back.
  char buffer[256] = {};
  const char* description = ::strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errno_value) + ")";
}

Error os_error(int errno_value) { return Error(os_error_text(errno_value)); }

Error os_error(const std::error_code& code) {
  // Asio reports system calls that failed in a category of its own.
  if (code.category() == std::system_category() || code.category() == std::generic_category() ||
      code.category() == asio::error::get_system_category()) {
    return os_error(code.value());
  }
  return Error(code.message());
}

std::optional<Error> os_error_of(const std::exception& exception) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&exception)) return os_error(system->code());
  if (dynamic_cast<const std::bad_alloc*>(&exception) != nullptr) return os_error(ENOMEM);
  return std::nullopt;
}

}  // namespace sarvel
