// UTF-8 text helpers shared by the argument readers, the content extractor and
// the configuration lookup.
//
// "White space" here is always the Unicode White_Space property (TAB, LF, VT,
// FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), never the C locale's isspace. Lengths in
// "characters" count Unicode scalar values. All functions expect valid UTF-8
// unless they say otherwise, are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sarvel::utf8 {

// True when `cp` has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Decodes the scalar value that starts at `text[pos]` and advances `pos`
// past it. On invalid input returns U+FFFD and advances by the length of the
// maximal invalid subpart (at least one byte).
char32_t decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` to `out`.
void append(std::string& out, char32_t cp);

// `bytes` as valid UTF-8: each maximal invalid subpart becomes U+FFFD (the
// replacement rule of the WHATWG decoder and of common lossy decoders).
std::string decode_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// `text` without white space at both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when `text` is empty or white space only.
bool is_blank(std::string_view text);

// The maximal runs of non-white-space characters, in order.
std::vector<std::string_view> split_words(std::string_view text);
std::size_t count_words(std::string_view text);

// Number of scalar values in `text`.
std::size_t count_chars(std::string_view text);

// The first `n` characters of `text` (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t n);

}  // namespace sarvel::utf8
