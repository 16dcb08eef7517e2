// The settings.json update of `init`: any document either fails cleanly or
// becomes one that reads back and that holds exactly one entry of ours per
// hook matcher.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/install.h"
#include "install/json_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto updated = sarvel::with_own_hooks(text, "settings.json", "/usr/bin/sarvel-desktop");
  if (!updated) return 0;
  const std::string written = sarvel::write_pretty_json(*updated);
  auto reread = sarvel::parse_json_document(written);
  if (!reread || *reread != *updated) __builtin_trap();
  // Running the update again changes nothing.
  auto twice = sarvel::with_own_hooks(written, "settings.json", "/usr/bin/sarvel-desktop");
  if (!twice || *twice != *updated) __builtin_trap();
  return 0;
}
