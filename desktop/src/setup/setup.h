// The `setup` command: asks for the API key on the terminal, stores it in
// `config.toml` (mode 0600, replaced atomically), checks it against the
// service and brings the installed documents up to date.
//
// Awaited once per process by `main` through `Runtime::block_on`. The
// terminal read runs on the runtime's blocking pool, so no worker thread
// waits on the user.
#pragma once

#include <asio/awaitable.hpp>

#include "error.h"
#include "runtime/runtime.h"

namespace sarvel {

// Succeeds whether or not the service accepted the key ("FAILED: ..." is
// printed then). Fails with the OS error when standard output cannot be
// flushed or standard input cannot be read, with "stream did not contain
// valid UTF-8" for such a line, with "creating {dir}", "writing {file}" or
// "restricting {file}" (cause: the OS error) when the key cannot be stored,
// and with "no key entered and none stored — nothing to do" when Enter was
// pressed and no key is known.
asio::awaitable<Result<void>> run_setup(Runtime& runtime);

}  // namespace sarvel
