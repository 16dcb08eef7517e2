/*
 * Drives MarkdownWriter directly with the sequence of calls a walk over HTML would make, and
 * checks the text that finish returns. It also tests the escaping helpers append_escaped_word and
 * append_destination on single words and one destination.
 */
#include "content/markdown_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "content/markdown_escape.h"

namespace sarvel::content {
namespace {

TEST(MarkdownWriter, WritesBlocksAsTheWalkOpensThem) {
  MarkdownWriter writer(0);
  // Each begin call is matched by its end call in reverse order, as nesting requires.
  writer.begin_quote();
  writer.begin_list(true);
  writer.begin_list_item("- ");
  writer.text("item ");
  writer.begin_emphasis("**");
  writer.text("bold");
  writer.end_emphasis();
  writer.end_list_item();
  writer.end_list();
  writer.end_quote();
  // Each cell is a pair of text and span. The span of 3 adds two empty cells after "wide", and the
  // shorter second row is padded to the four columns of the first.
  writer.table({{{"wide", 3}, {"x", 1}}, {{"a", 1}, {"b", 1}}});
  writer.begin_heading(2);
  writer.text("# tag");
  writer.end_heading();
  EXPECT_EQ(writer.finish(),
            "> - item **bold**\n\n| wide |  |  | x |\n| --- | --- | --- | --- |\n| a | b |  |  |\n\n## # tag");
}

TEST(MarkdownEscape, WordsAndDestinationsReadBackLiterally) {
  const struct {
    const char* word;
    bool space_follows;
    const char* escaped;
  } words[] = {
      {"snake_case", false, "snake_case"}, {"tail_", true, "tail\\_"},   {"_head", false, "\\_head"},
      {"a<b", false, "a\\<b"},             {"1<2", false, "1<2"},        {"<", true, "<"},
      {"&amp;", false, "\\&amp;"},         {"AT&T", false, "AT&T"},      {"~x~", false, "\\~x\\~"},
      {"[a](b)", false, "\\[a\\](b)"},     {"\\d", false, "\\\\d"},      {"`c`", false, "\\`c\\`"},
      {"<", false, "\\<"},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    std::string out;
    // space_follows changes the result. "tail_" is escaped only when a space follows, and a lone
    // "<" stays plain before a space but is escaped when text follows it. "1<2" stays plain in
    // either case.
    append_escaped_word(out, w.word, w.space_follows);
    EXPECT_EQ(out, w.escaped);
  }
  std::string destination;
  // Spaces and DEL are percent-encoded. Parentheses, angle brackets and backslashes get a
  // backslash, and '&' is escaped so "&amp;" is not decoded as an entity.
  append_destination(destination, "/a b(c)<d>\\&amp;\x7F");
  EXPECT_EQ(destination, "/a%20b\\(c\\)\\<d\\>\\\\\\&amp;%7F");
}

}  // namespace
}  // namespace sarvel::content
