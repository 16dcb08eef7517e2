// Operating-system errors as error values.
//
// An OS error reads as the system's description followed by its number, the
// way every message of this program shows one: "No such file or directory
// (os error 2)". Pure; may be called from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "error.h"

namespace sarvel {

// "{description} (os error {errno_value})".
std::string os_error_text(int errno_value);

// An `Error` whose message is `os_error_text(errno_value)`, without causes.
Error os_error(int errno_value);

// The same for a std::error_code from <filesystem>, <system_error> or Asio;
// a code outside the system categories reads as its own message.
Error os_error(const std::error_code& code);

// The OS error that an exception stands for: a std::system_error reads as
// its code ("Resource temporarily unavailable (os error 11)" when a thread
// could not be created), std::bad_alloc as ENOMEM ("Cannot allocate memory
// (os error 12)"). None for any other exception.
std::optional<Error> os_error_of(const std::exception& exception);

}  // namespace sarvel
