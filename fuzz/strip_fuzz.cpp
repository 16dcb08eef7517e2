// Page cleaning on arbitrary bytes (made valid UTF-8 first, as fetching does).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "content/extractor.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = sarvel::utf8::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string stripped = sarvel::content::strip_unwanted_elements(html);
  if (!sarvel::utf8::is_valid(stripped)) __builtin_trap();
  return 0;
}
