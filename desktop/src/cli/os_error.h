// Operating-system errors as error values.
//
// An OS error reads as the system's description followed by its number, the
// way every message of this program shows one: "No such file or directory
// (os error 2)". Pure; may be called from any thread.
#pragma once

#include <string>
#include <system_error>

#include "error.h"

namespace sarvel {

// "{description} (os error {errno_value})".
std::string os_error_text(int errno_value);

// An `Error` whose message is `os_error_text(errno_value)`, without causes.
Error os_error(int errno_value);

// The same for a std::error_code from <filesystem> or <system_error>; a code
// outside the system category reads as its own message.
Error os_error(const std::error_code& code);

}  // namespace sarvel
