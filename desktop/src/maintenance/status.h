// The `status` command: the install status listing, then one line on the API
// key (masked) and the endpoint. Synchronous, main thread; never fails.
#pragma once

#include <ostream>

namespace sarvel {

// Writes the listing and the key line to `out`.
void show_status(std::ostream& out);

// The same on standard output.
void show_status();

}  // namespace sarvel
