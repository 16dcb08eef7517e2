/*
 * Writes the install listing, then either the masked API key with its resolved endpoint or a hint
 * to run setup when no key resolves, and flushes.
 */
#include "maintenance/status.h"

#include <iostream>

#include "config/config.h"
#include "install/install.h"

namespace sarvel {

void show_status(std::ostream& out) {
  print_install_status(out);
  if (auto key = resolve_api_key()) {
    out << "api key: " << mask_key(*key) << " (endpoint " << resolve_endpoint() << ")\n";
  } else {
    out << "api key: NOT SET — run `sarvel-desktop setup`\n";
  }
  out.flush();
}

void show_status() { show_status(std::cout); }

}  // namespace sarvel
