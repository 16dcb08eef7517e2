/*
 * Checks the UTF-8 text helpers: lossy decoding that replaces invalid byte runs, validation,
 * Unicode White_Space trimming and blank tests, and word and character counting, splitting and
 * truncation.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace sarvel::utf8 {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const struct {
    const char* bytes;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},                           // Latin-1 byte
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one U+FFFD
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // a real U+FFFD stays
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_lossy(c.bytes), c.want);
    // is_valid must be true exactly when lossy decoding leaves the bytes unchanged, so every row
    // also checks validation.
    EXPECT_EQ(is_valid(c.bytes), std::string(c.bytes) == c.want);
  }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\u00A0abc\u3000\n"), "abc");
  EXPECT_EQ(trim("\u200Babc"), "\u200Babc");  // zero-width space is not White_Space
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank("\u2028 \u0085"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Utf8, WordsAndCharacters) {
  EXPECT_EQ(count_words("  caf\u00E9 au\u00A0lait\n"), 3u);
  EXPECT_EQ(split_words("a  b\u2003c").size(), 3u);
  // Counts code points, not bytes: the accented letter takes two bytes but counts once, giving 4.
  EXPECT_EQ(count_chars("caf\u00E9"), 4u);
  EXPECT_EQ(take_chars("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9");
  // Asking for more characters than exist returns the whole string.
  EXPECT_EQ(take_chars("ab", 10), "ab");
}

}  // namespace
}  // namespace sarvel::utf8
