#include "cli/os_error.h"

#include <cstring>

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
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error(code.value());
  }
  return Error(code.message());
}

}  // namespace sarvel
