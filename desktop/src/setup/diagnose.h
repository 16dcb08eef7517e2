// The `diagnose` command: prints the endpoint and the masked key, checks the
// key against the service (only when there is one), lists the installation
// and ends with a note on credits. Changes nothing on disk.
//
// Awaited by `main` through `Runtime::block_on`.
#pragma once

#include <asio/awaitable.hpp>

#include "error.h"

namespace sarvel {

// Succeeds whatever the check said; fails only with the OS error when
// standard output cannot be flushed before the check.
asio::awaitable<Result<void>> run_diagnose();

}  // namespace sarvel
