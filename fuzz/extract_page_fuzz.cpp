// The whole page extraction from a fetched body: every view must come back
// as valid UTF-8 and within the requested limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "content/page.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the format and the length limit.
  const std::uint8_t control = data[0];
  const std::string_view formats[] = {"markdown", "html", "text", "HTML"};
  const std::string_view format = formats[control & 3];
  std::optional<std::uint64_t> max_length;
  if (control & 4) max_length = control >> 3;
  const std::string body = sarvel::utf8::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  const sarvel::content::ExtractedPage page =
      sarvel::content::extract_page("https://example.com/", body, max_length, format);
  const struct {
    const char* name;
    const std::string& view;
  } views[] = {{"title", page.title}, {"description", page.description}, {"content", page.content},
               {"text", page.text},   {"html", page.html},               {"summary", page.summary},
               {"preview", page.preview}};
  for (const auto& v : views) {
    if (!sarvel::utf8::is_valid(v.view)) {
      std::fprintf(stderr, "%s is not valid UTF-8\n", v.name);
      __builtin_trap();
    }
  }
  if (max_length && sarvel::utf8::count_chars(page.content) > *max_length) __builtin_trap();
  if (sarvel::utf8::count_chars(page.preview) > 500) __builtin_trap();
  if (page.char_count != page.text.size()) __builtin_trap();
  return 0;
}
