/*
 * Checks json::parse, which takes text and a nesting limit and returns either a value or an error
 * whose message gives a line and column. The first test compares its results with nlohmann's own
 * parser on the same text, both as values and as dumped text. The second pins the exact refusal
 * messages. The third probes where the depth limit cuts in and which bracket the error points at.
 */
#include "json/parse.h"

#include <string>

#include <gtest/gtest.h>

namespace sarvel {
namespace {

// The depth-limited builder must build the very value nlohmann's own parser
// builds, whatever the mix of containers, numbers and duplicate keys.
TEST(JsonParse, BuildsWhatNlohmannBuilds) {
  const char* documents[] = {
      "null",
      "true",
      "-12",
      "18446744073709551615",
      "1.5e3",
      R"("t\u00e9xt \"q\"")",
      "[]",
      "{}",
      R"([1, [2, [3, []]], {"a": [{}, {"b": null}]}, "s"])",
      R"({"k": 1, "k": [2], "o": {"k": true, "k": {"x": -0.0}}})",
      R"({"z": {"y": {"x": [[], [[1, 2], {"w": "v"}], 3]}}, "a": false})",
      " \n\t[ 1 ,2 ] \r\n",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    // A limit of 8 is above the deepest document in the list, which is six levels in the "z"
    // object, so no case here reaches the depth check.
    const auto parsed = json::parse(text, 8);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, nlohmann::json::parse(text));
    // The dumps are compared as well as the values because == on doubles treats -0.0 and 0.0 as
    // equal, while the dumped text keeps the sign.
    EXPECT_EQ(parsed->dump(), nlohmann::json::parse(text).dump());
  }
}

TEST(JsonParse, RefusesWhatIsNotOneStrictValue) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"[1,]", "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; "
               "expected '[', '{', or a literal"},
      {"1 2", "parse error at line 1, column 3: syntax error while parsing value - unexpected number literal; "
              "expected end of input"},
      {"// c\n1", "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
                  "last read: '/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // In "1 2" the error falls at column 3, where the second value starts. In "[1,]" it falls at
    // column 4, on the bracket that follows the trailing comma.
    const auto parsed = json::parse(c.text, 8);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
  EXPECT_FALSE(json::parse("\"\xff\"", 8)) << "invalid UTF-8 in a string";
}

TEST(JsonParse, NestingStopsAtTheLimitAndNamesTheBracket) {
  EXPECT_TRUE(json::parse("[[{\"a\":[]}]]", 4));
  // Depth counts containers open along one path, not containers in total: [[1],[2],[3]] is only
  // two deep, so a limit of 2 accepts it.
  EXPECT_TRUE(json::parse("[[1],[2],[3]]", 2)) << "siblings do not add up";

  const auto deep = json::parse("[[{\"a\":\n [[]]}]]", 4);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "parse error at line 2, column 3: nesting deeper than 4 levels");

  // Brackets inside strings are text, and nothing after the refused bracket
  // is read: the missing close brackets are not reported.
  const auto quoted = json::parse("[\"[[[[\\\"[\", [[", 2);
  ASSERT_FALSE(quoted);
  // Column 14 is the third real opener: the outer [ at column 1, then [ at columns 13 and 14. The
  // escaped quote at columns 7–8 does not end the string, so the brackets at columns 3–6 and 9
  // never count.
  EXPECT_EQ(quoted.error().message(), "parse error at line 1, column 14: nesting deeper than 2 levels");

  // A limit of 0 refuses every container but still accepts a scalar, which adds no depth.
  EXPECT_FALSE(json::parse("[]", 0));
  EXPECT_TRUE(json::parse("7", 0));
}

}  // namespace
}  // namespace sarvel
