/*
 * Tests the readers for tool arguments. Lenient readers accept a JSON number, boolean or string
 * and return an unsigned number or a boolean. describe_json_value describes a value in type
 * errors. plain_decimal formats doubles without an exponent, and append_json_string escapes JSON
 * strings. read_params fills a record type from a JSON object using the record's field table.
 * Reader results are Result<optional<T>, string>, and expect_read compares them against a Want,
 * where monostate means absent, a T means a value, and a string means an exact error message.
 */
#include "tools/params.h"

#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json_text.h"
#include "tools/decimal_text.h"
#include "tools/json_description.h"

namespace sarvel {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Twenty nines exceed the largest uint64_t (about 1.8e19), so these cases check saturation.
const std::string kTwentyNines = "99999999999999999999";

// What a reader gives: absent, a value, or an error message.
template <class T>
using Want = std::variant<std::monostate, T, std::string>;

template <class T>
void expect_read(const Result<std::optional<T>, std::string>& got, const Want<T>& want) {
  // A wanted failure is checked first and returns early, because dereferencing a failed result
  // would be invalid.
  if (const auto* message = std::get_if<std::string>(&want)) {
    ASSERT_FALSE(got.ok()) << "expected failure " << *message;
    EXPECT_EQ(got.error(), *message);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error();
  if (std::holds_alternative<std::monostate>(want)) {
    // Streaming **got prints the value that appeared when absence was expected.
    EXPECT_FALSE(got->has_value()) << **got;
  } else {
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, std::get<T>(want));
  }
}

// The cases fix these rules. Null and blank strings are absent. Fractions are cut off toward zero,
// and values too large for uint64_t, including infinity, saturate to its maximum. Anything below
// zero is an error, but "-0" and "-1e-400" are zero in value and read as 0. Strings may carry '+',
// leading zeros, exponents and surrounding Unicode white space, though not a zero-width space.
// 9007199254740993, which is 2^53 + 1 and has no exact double, reads exactly.
TEST(LenientU64, ReadsNumbersAndNumericStrings) {
  using W = Want<std::uint64_t>;
  const struct {
    json value;
    W want;
  } cases[] = {
      {nullptr, W{}},
      {7, W{7u}},
      {json::parse("18446744073709551615"), W{kMaxU64}},
      {json::parse("18446744073709551616"), W{kMaxU64}},  // arrives as a float
      {json::parse("1e300"), W{kMaxU64}},
      {7.9, W{7u}},
      {-0.0, W{0u}},
      {4294967297u, W{4294967297u}},
      {-1, W{"expected a non-negative number, got -1"}},
      {-1.5, W{"expected a non-negative number, got -1.5"}},
      {json::parse("-9223372036854775809"), W{"expected a non-negative number, got -9223372036854776000"}},
      {-1e300, W{"expected a non-negative number, got -1" + std::string(300, '0')}},
      {-1e-7, W{"expected a non-negative number, got -0.0000001"}},
      {"7", W{7u}},
      {" 7 ", W{7u}},
      {"\u00A0\t7\u3000\n", W{7u}},  // Unicode white space around
      {"+7", W{7u}},
      {"007", W{7u}},
      {"7.9", W{7u}},
      {"1e2", W{100u}},
      {".5", W{0u}},
      {"5.", W{5u}},
      {"1E+2", W{100u}},
      {"", W{}},
      {" \u2003 ", W{}},
      {"-0", W{0u}},
      {"-0.0", W{0u}},
      {"-1e-400", W{0u}},
      {"1e-400", W{0u}},
      {kTwentyNines, W{kMaxU64}},
      {"+" + kTwentyNines, W{kMaxU64}},
      {"18446744073709551615", W{kMaxU64}},
      {"12345678901234567891", W{12345678901234567891u}},  // 20 digits, exact
      {"9007199254740993", W{9007199254740993u}},          // beyond a double's precision
      {"1e400", W{kMaxU64}},
      {"inf", W{kMaxU64}},
      {"+Infinity", W{kMaxU64}},
      {"-1", W{"expected a non-negative number, got \"-1\""}},
      {" -1 ", W{"expected a non-negative number, got \" -1 \""}},
      {"-inf", W{"expected a non-negative number, got \"-inf\""}},
      {"nan", W{"expected a non-negative number, got \"nan\""}},
      {"-NaN", W{"expected a non-negative number, got \"-NaN\""}},
      {"0x10", W{"could not parse \"0x10\" as a number"}},
      {"+", W{"could not parse \"+\" as a number"}},
      {" - ", W{"could not parse \" - \" as a number"}},
      {"+-1", W{"could not parse \"+-1\" as a number"}},
      {"++1", W{"could not parse \"++1\" as a number"}},
      {"1 000", W{"could not parse \"1 000\" as a number"}},
      {"1,000", W{"could not parse \"1,000\" as a number"}},
      {"1_000", W{"could not parse \"1_000\" as a number"}},
      {".", W{"could not parse \".\" as a number"}},
      {"1e", W{"could not parse \"1e\" as a number"}},
      {"e5", W{"could not parse \"e5\" as a number"}},
      {"infinit", W{"could not parse \"infinit\" as a number"}},
      {"nan(1)", W{"could not parse \"nan(1)\" as a number"}},
      {"\u200B7", W{"could not parse \"\u200B7\" as a number"}},  // zero-width space is no white space
      {"\u0667", W{"could not parse \"\u0667\" as a number"}},     // Arabic-Indic digit
      {"abc", W{"could not parse \"abc\" as a number"}},
      {true, W{"expected a number or numeric string, got true"}},
      {json::array({1, 2}), W{"expected a number or numeric string, got [1,2]"}},
      {json::parse(R"({"b":[1.0,null],"a":"x\"y\n"})"),
       W{"expected a number or numeric string, got {\"a\":\"x\\\"y\\n\",\"b\":[1.0,null]}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    expect_read(deserialize_lenient_u64(c.value), c.want);
  }
}

// Any nonzero number is true and any zero, including -0.0, is false. Strings are matched as words,
// with ASCII-only case folding, after trimming Unicode white space. "00" is refused, which shows
// digits are matched as the words "1" and "0" rather than read as numbers.
TEST(LenientBool, ReadsBooleansNumbersAndWords) {
  using W = Want<bool>;
  const struct {
    json value;
    W want;
  } cases[] = {
      {nullptr, W{}},
      {true, W{true}},
      {false, W{false}},
      {1, W{true}},
      {-3, W{true}},
      {0.5, W{true}},
      {0, W{false}},
      {0.0, W{false}},
      {-0.0, W{false}},
      {"YES", W{true}},
      {" on ", W{true}},
      {"True", W{true}},
      {"1", W{true}},
      {"y", W{true}},
      {"n", W{false}},
      {"0", W{false}},
      {"OFF", W{false}},
      {"\u3000false\u2028", W{false}},
      {"", W{}},
      {"\t ", W{}},
      {"maybe", W{"could not parse \"maybe\" as a boolean"}},
      {" ja ", W{"could not parse \" ja \" as a boolean"}},
      {"00", W{"could not parse \"00\" as a boolean"}},
      {"\u0130", W{"could not parse \"\u0130\" as a boolean"}},  // only ASCII letters are lowered
      {json::array(), W{"expected a boolean or boolean string, got []"}},
      {json::object(), W{"expected a boolean or boolean string, got {}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    expect_read(deserialize_lenient_bool(c.value), c.want);
  }
}

TEST(JsonDescription, DescribesEachKindOfValue) {
  const struct {
    json value;
    const char* want;
  } cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5, "integer `5`"},
      {-5, "integer `-5`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {2.0, "floating point `2.0`"},
      {1.5, "floating point `1.5`"},
      {0.1, "floating point `0.1`"},
      {-0.0, "floating point `-0.0`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1.25e-5, "floating point `0.0000125`"},
      {"abc", "string \"abc\""},
      {"", "string \"\""},
      {"a\"b\\c", "string \"a\\\"b\\\\c\""},
      {"l\nf\tt\x01\x7F", "string \"l\\nf\\tt\\u{1}\\u{7f}\""},
      {"caf\u00E9", "string \"caf\u00E9\""},
      {json::array({1}), "sequence"},
      {json::object({{"a", 1}}), "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(describe_json_value(c.value), c.want);
  }
}

// Uses the shortest digits that read back as the same double, with no exponent and no trailing
// ".0", and keeps the sign of -0. The smallest subnormal, 5e-324, gives 323 zeros after the point
// before the 5.
TEST(DecimalText, PlainDecimalUsesShortestDigitsWithoutExponent) {
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {-5.0, "-5"},     {-1.5, "-1.5"},  {0.1, "0.1"},         {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"}, {123456789012345680000.0, "123456789012345680000"},
      {-0.0, "-0"},     {0.0, "0"},      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(plain_decimal(c.value), c.want);
  }
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
  std::string out;
  sarvel::json::append_json_string(out, "q\"\\/\b\f\n\r\t\x01\x1F\x7F\u00E9\u03B1");
  EXPECT_EQ(out, "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\u00E9\u03B1\"");
}

// Reads `arguments` as a GoogleSearchParams and returns the reader message,
// or "" on success.
template <class Record>
std::string message_for(const char* arguments) {
  // Any record type works here. Success is reported as an empty string, so one comparison covers
  // both outcomes.
  const auto read = read_params<Record>(json::parse(arguments));
  return read.ok() ? std::string() : read.error();
}

// Each call yields one message. Members are checked in key order; nlohmann's default object keeps
// its keys sorted, so "num_results" is checked before "query" and "page" before "sort". Unknown
// keys are ignored, including "Query", which differs from "query" only in case. Null counts as
// absent for an optional field but is a type error for a required one. Blank strings in lenient
// fields count as absent. A missing field is reported only after every present member passes.
TEST(ReadParams, GivesExactlyOneReaderMessage) {
  const struct {
    const char* arguments;
    std::string want;  // "" = accepted
  } google[] = {
      {R"({})", "missing field `query`"},
      {R"({"query":"q"})", ""},
      {R"({"query":""})", ""},
      {R"({"query":"q","unknown":{"x":[1,{}]},"Query":5,"zzz":null})", ""},
      {R"({"query":null})", "invalid type: null, expected a string"},
      {R"({"query":5})", "invalid type: integer `5`, expected a string"},
      {R"({"query":2.0})", "invalid type: floating point `2.0`, expected a string"},
      {R"({"query":["q"]})", "invalid type: sequence, expected a string"},
      {R"({"query":{"q":1}})", "invalid type: map, expected a string"},
      {R"({"query":"q","site":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"query":"q","site":null,"sort":null})", ""},
      // The first bad member in byte order decides, before the missing field.
      {R"({"query":5,"num_results":"abc"})", "could not parse \"abc\" as a number"},
      {R"({"page":"x"})", "could not parse \"x\" as a number"},
      {R"({"sort":1,"page":-1})", "expected a non-negative number, got -1"},
      {R"({"query":"q","results_per_page":[],"page":true})",
       "expected a number or numeric string, got true"},
      {R"({"page":"","num_results":" "})", "missing field `query`"},
  };
  for (const auto& c : google) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(message_for<GoogleSearchParams>(c.arguments), c.want);
  }

  // urls must be a sequence of strings, and each element is checked. "format" sorts before "urls",
  // so its error is the one reported.
  const struct {
    const char* arguments;
    std::string want;
  } multiple[] = {
      {R"({})", "missing field `urls`"},
      {R"({"urls":[]})", ""},
      {R"({"urls":"abc"})", "invalid type: string \"abc\", expected a sequence"},
      {R"({"urls":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"urls":["a",null]})", "invalid type: null, expected a string"},
      {R"({"urls":null})", "invalid type: null, expected a sequence"},
      {R"({"format":7,"urls":null})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : multiple) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(message_for<ExtractMultipleParams>(c.arguments), c.want);
  }

  EXPECT_EQ(message_for<ResearchTopicParams>(R"({"focus_areas":{}})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(message_for<ResearchTopicParams>(R"({"depth":null})"), "missing field `topic`");
  EXPECT_EQ(message_for<ExtractWebpageParams>(R"({"url":"u","full_content":"maybe"})"),
            "could not parse \"maybe\" as a boolean");
  EXPECT_EQ(message_for<ExtractWebpageParams>(R"({"url":"u","max_length":-2.5})"),
            "expected a non-negative number, got -2.5");
  // When the top level is not an object, the message names the record type.
  EXPECT_EQ(message_for<GoogleSearchParams>("[]"),
            "invalid type: sequence, expected struct GoogleSearchParams");
}

TEST(ReadParams, FillsTheRecord) {
  const auto google = read_params<GoogleSearchParams>(json::parse(
      R"({"query":"q","num_results":" 7 ","page":4294967297,"results_per_page":")" + kTwentyNines +
      R"(","site":"","language":null,"date_restrict":"d7","exact_terms":"x","result_type":"news","sort":"date"})"));
  ASSERT_TRUE(google.ok()) << google.error();
  EXPECT_EQ(google->query, "q");
  EXPECT_EQ(google->num_results, 7u);
  // page and results_per_page saturate at the 32-bit maximum, while max_length below keeps the
  // full 64-bit range, so the ceiling follows the width of each field.
  EXPECT_EQ(google->page, 4294967295u);              // saturated to 32 bits
  EXPECT_EQ(google->results_per_page, 4294967295u);
  EXPECT_EQ(google->site, "");                       // an empty string is a value
  EXPECT_EQ(google->language, std::nullopt);
  EXPECT_EQ(google->date_restrict, "d7");
  EXPECT_EQ(google->exact_terms, "x");
  EXPECT_EQ(google->result_type, "news");
  EXPECT_EQ(google->sort, "date");

  const auto extract = read_params<ExtractWebpageParams>(
      json::parse(R"({"url":"","full_content":" on ","max_length":4294967297,"format":"text"})"));
  ASSERT_TRUE(extract.ok()) << extract.error();
  EXPECT_EQ(extract->url, "");
  EXPECT_EQ(extract->full_content, true);
  EXPECT_EQ(extract->max_length, 4294967297u);  // full 64-bit range
  EXPECT_EQ(extract->format, "text");

  const auto infinite = read_params<ExtractWebpageParams>(json::parse(R"({"url":"u","max_length":"inf"})"));
  ASSERT_TRUE(infinite.ok());
  EXPECT_EQ(infinite->max_length, kMaxU64);

  const auto research = read_params<ResearchTopicParams>(
      json::parse(R"({"topic":"t","focus_areas":[],"num_sources":"-0","depth":""})"));
  ASSERT_TRUE(research.ok()) << research.error();
  // An empty list is a value, but null for focus_areas leaves it absent, as no_focus shows below.
  ASSERT_TRUE(research->focus_areas.has_value());  // empty, not absent
  EXPECT_TRUE(research->focus_areas->empty());
  EXPECT_EQ(research->num_sources, 0u);
  EXPECT_EQ(research->depth, "");

  const auto no_focus = read_params<ResearchTopicParams>(json::parse(R"({"topic":"t","focus_areas":null})"));
  ASSERT_TRUE(no_focus.ok());
  EXPECT_FALSE(no_focus->focus_areas.has_value());

  const auto multiple = read_params<ExtractMultipleParams>(json::parse(R"({"urls":["b","a",""]})"));
  ASSERT_TRUE(multiple.ok());
  EXPECT_EQ(multiple->urls, (std::vector<std::string>{"b", "a", ""}));
}

TEST(ReadParams, FieldTablesFollowDeclarationOrder) {
  const auto names = [](std::span<const FieldInfo> fields) {
    std::string out;
    // The lambda joins field names in table order and marks required ones with '!'. The checks
    // that follow look up kinds by position in the table.
    for (const auto& f : fields) out += std::string(f.name) + (is_required(f.kind) ? "!" : "") + " ";
    return out;
  };
  EXPECT_EQ(names(record_fields<GoogleSearchParams>()),
            "query! num_results site language date_restrict exact_terms result_type page "
            "results_per_page sort ");
  EXPECT_EQ(names(record_fields<ResearchTopicParams>()), "topic! depth num_sources focus_areas ");
  EXPECT_EQ(names(record_fields<ExtractWebpageParams>()), "url! format full_content max_length ");
  EXPECT_EQ(names(record_fields<ExtractMultipleParams>()), "urls! format ");
  EXPECT_EQ(record_fields<ExtractWebpageParams>()[2].kind, FieldKind::LenientBool);
  EXPECT_EQ(record_fields<ExtractWebpageParams>()[3].kind, FieldKind::LenientU64);
  EXPECT_EQ(record_fields<ResearchTopicParams>()[3].kind, FieldKind::OptionalTextList);
  EXPECT_EQ(record_name<ExtractMultipleParams>(), "ExtractMultipleParams");
}

// Every field of every record against values of every shape: the reader
// answers with a record or a message, never an exception.
TEST(ReadParams, NeverThrowsOnMalformedArguments) {
  const json values[] = {
      nullptr, true, 0, -1, 1.5, -1e308, json::parse("1e308"), "", " ", "x", "\xEF\xBF\xBD",
      std::string("\0", 1), json::array(), json::array({nullptr}), json::object(),
      json::object({{"a", json::array({1})}}), json::parse("18446744073709551616"), kTwentyNines,
  };
  // The lambda is a template, and the null pointer only carries the Record type into it. Each
  // field is set alone to each value, so the other required fields are also missing. Each call
  // must still return a record or a message rather than throw.
  const auto exercise = [&]<class Record>(Record*) {
    for (const FieldInfo& field : record_fields<Record>()) {
      for (const json& value : values) {
        json arguments = json::object();
        arguments[std::string(field.name)] = value;
        SCOPED_TRACE(arguments.dump());
        EXPECT_NO_THROW({ (void)read_params<Record>(arguments); });
      }
    }
  };
  exercise(static_cast<GoogleSearchParams*>(nullptr));
  exercise(static_cast<ResearchTopicParams*>(nullptr));
  exercise(static_cast<ExtractWebpageParams*>(nullptr));
  exercise(static_cast<ExtractMultipleParams*>(nullptr));
}

}  // namespace
}  // namespace sarvel
