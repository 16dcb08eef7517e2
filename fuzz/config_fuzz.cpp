// The config.toml reader on arbitrary text: it never fails, and what setup
// writes for a key reads back as that key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const sarvel::ConfigFile config = sarvel::parse_config_text(text);
  // What setup writes must read back as the same key.
  if (config.api_key && sarvel::utf8::is_valid(*config.api_key)) {
    const auto again = sarvel::parse_config_text(sarvel::config_toml_text(*config.api_key));
    if (again.api_key != config.api_key) __builtin_trap();
  }
  return 0;
}
