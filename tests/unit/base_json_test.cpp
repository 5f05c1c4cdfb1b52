// The JSON helpers: descriptions for error texts, the strict parser, quoting.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json.h"

namespace {

using base::Json;

// Containers are named by kind only, scalars show their dumped value in backticks, and strings are
// quoted with JSON escapes while their UTF-8 bytes pass unchanged.
TEST(DescribeJson, NamesEachKindAsTheErrorTextsDo) {
  struct Case {
    Json value;
    const char* text;
  };
  // Both 64-bit extremes must print without wrapping, and 2.0 keeps its decimal point so it is not
  // read as an integer.
  const Case cases[] = {
      {nullptr, "null"},
      {Json::array({1}), "sequence"},
      {Json::object(), "map"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-5, "integer `-5`"},
      {std::numeric_limits<std::uint64_t>::max(), "integer `18446744073709551615`"},
      {std::numeric_limits<std::int64_t>::min(), "integer `-9223372036854775808`"},
      {1.5, "floating point `1.5`"},
      {2.0, "floating point `2.0`"},
      {"abc", "string \"abc\""},
      {"a\"b\\c\nd", "string \"a\\\"b\\\\c\\nd\""},
      {"caf\xc3\xa9", "string \"caf\xc3\xa9\""},
  };
  // The dump of the value is printed on failure, which identifies the failing case.
  for (const Case& c : cases) EXPECT_EQ(base::describe_json(c.value), c.text) << c.value.dump();
  // invalid_type embeds the same description in the "invalid type: ..., expected ..." text.
  EXPECT_EQ(base::invalid_type(Json(1.5), "i64"), "invalid type: floating point `1.5`, expected i64");
}

TEST(ParseJsonStrict, AcceptsOneValueWithSurroundingSpace) {
  // Exactly one value of any kind is accepted at top level, scalars included, with space, tab, CR
  // or LF around it. Equal key names in different objects are allowed.
  for (const char* text : {"{}", " \t\r\n[1,2] \n", "\"x\"", "null", "0",
                           R"({"a":{"k":1},"b":{"k":2}})"}) {
    auto r = base::parse_json_strict(text);
    EXPECT_TRUE(r.ok()) << text;
  }
  // A strict parse equals the library's own parse, so strictness only refuses input and never
  // alters a value.
  EXPECT_EQ(*base::parse_json_strict(R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})"));
}

TEST(ParseJsonStrict, RejectsWhatTheSettingsReaderMustReject) {
  // Refused inputs include empty or blank text, a byte order mark, trailing text or a second
  // value, and a duplicate key at any depth even with equal values. A trailing comma, single
  // quotes and a vertical tab, which is not JSON white space, are refused too.
  for (const char* text : {"", " ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{\"a\":1,\"a\":2}",
                           "{\"o\":{\"k\":1,\"k\":1}}", "[1,]", "{'a':1}", "\v{}"}) {
    auto r = base::parse_json_strict(text);
    EXPECT_FALSE(r.ok()) << text;
  }
  // The error names the repeated key, found here one level down.
  EXPECT_EQ(base::parse_json_strict(R"({"x":{"dup":1,"dup":2}})").error(), "duplicate field `dup`");
}

// The parser underneath stops at a NUL byte; what follows it must still count.
TEST(ParseJsonStrict, ANulByteAnywhereRejectsTheText) {
  using namespace std::string_literals;
  // The s suffix keeps each embedded NUL in the std::string; the size is printed because the text
  // itself would print cut short.
  for (const std::string& text : {"{}\0garbage"s, "{\"a\":\"x\0y\"}"s, "\0"s, "[1,\0 2]"s}) {
    EXPECT_FALSE(base::parse_json_strict(text).ok()) << text.size();
  }
}

TEST(ParseJsonStrict, NestingIsBoundedAndBracketsInsideStringsDoNotCount) {
  auto nested = [](std::size_t depth, char open, char close) {
    // For example, depth 2 with '[' and ']' gives "[[]]".
    return std::string(depth, open) + std::string(depth, close);
  };
  // Exactly JSON_DEPTH_LIMIT levels pass and one more fails, so the limit is inclusive.
  EXPECT_TRUE(base::parse_json_strict(nested(base::JSON_DEPTH_LIMIT, '[', ']')).ok());
  EXPECT_EQ(base::parse_json_strict(nested(base::JSON_DEPTH_LIMIT + 1, '[', ']')).error(),
            "recursion limit exceeded");
  // A million levels: refused before any value is built (a copy of it would
  // overflow the stack).
  EXPECT_FALSE(base::parse_json_strict(nested(1'000'000, '[', ']')).ok());
  std::string objects;
  // Objects count toward depth as arrays do: 200 nested {"k": levels are refused.
  for (int i = 0; i < 200; ++i) objects += "{\"k\":";
  objects += "1" + std::string(200, '}');
  EXPECT_FALSE(base::parse_json_strict(objects).ok());
  // Brackets inside a string, with an escaped quote between them, neither count as nesting nor end
  // the string early.
  std::string in_string = "{\"text\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}";
  EXPECT_TRUE(base::parse_json_strict(in_string).ok());
}

TEST(ParseJsonStrict, NumbersTooLargeForADoubleFailOrSaturateAsAsked) {
  const double max = std::numeric_limits<double>::max();
  struct Case {
    std::string text;
    double saturated;
  };
  const Case cases[] = {
      {"1e400", max},
      {"-1e400", -max},
      {"1" + std::string(400, '0'), max},
      {"0.0001e1000", max},
      {"12.5E+99999999999999999999", max},
  };
  for (const Case& c : cases) {
    // A sibling string "1e400" shows that only number tokens are affected.
    std::string text = "{\"x\":" + c.text + ",\"s\":\"1e400\"}";
    EXPECT_EQ(base::parse_json_strict(text).error(), "number out of range") << c.text;
    // The empty braces give the default JsonRules; saturate clamps the value to plus or minus the
    // largest double.
    auto r = base::parse_json_strict(text, {}, base::HugeNumbers::saturate);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ((*r)["x"].get<double>(), c.saturated) << c.text;
    EXPECT_EQ((*r)["s"], "1e400") << "a string is left alone";
  }
  // Small ones underflow to zero as before; bad number forms stay bad.
  for (const char* text : {"1e-400", "-0.000e-99999", "0"})
    EXPECT_TRUE(base::parse_json_strict(text).ok()) << text;
  // Malformed forms stay refused even when saturating, so clamping applies only to well-formed
  // numbers.
  for (const char* text : {"01e400", "1e400.", "+1e400", "1.e400", "-e400"})
    EXPECT_FALSE(base::parse_json_strict(text, {}, base::HugeNumbers::saturate).ok()) << text;
}

TEST(ParseJsonStrict, RulesForRepeatedKeysAndDepth) {
  // Duplicates are refused only in the top-level object; by the cases below, a depth of 0 here
  // still allows nesting.
  const base::JsonRules top{base::JsonRules::Duplicates::refuse_at_top_level, 0};
  // Duplicates are refused everywhere, and three container levels pass while four fail.
  const base::JsonRules depth3{base::JsonRules::Duplicates::refuse, 3};
  struct Case {
    const char* text;
    base::JsonRules rules;
    bool ok;
  } cases[] = {
      {R"({"a":1,"a":2})", top, false},
      {R"({"o":{"k":1,"k":2}})", top, true},
      {R"([{"k":1,"k":2}])", top, true},
      {R"({"o":{"k":1},"p":{"k":2}})", top, true},
      {"[[[1]]]", depth3, true},
      {R"({"a":{"b":[]}})", depth3, true},
      {"[[[[1]]]]", depth3, false},
      {R"({"a":{"b":{"c":{}}}})", depth3, false},
      {"[[[[1]]]]", base::JsonRules{}, true},
  };
  // Default rules accept four levels, per the last case.
  for (const Case& c : cases) EXPECT_EQ(base::parse_json_strict(c.text, c.rules).ok(), c.ok) << c.text;
  // A repeated key inside keeps its last value.
  EXPECT_EQ((*base::parse_json_strict(R"({"o":{"k":1,"k":2}})", top))["o"]["k"], 2);
}

// A generic value (a service answer) keeps the last of a repeated key at
// every level, and is otherwise as strict as ever.
TEST(ParseJsonValue, KeepsTheLastOfARepeatedKeyEverywhere) {
  // The top-level "a" keeps 3 and the inner "k" keeps [2].
  auto value = base::parse_json_value(R"({"a":1,"o":{"k":1,"k":[2]},"a":3})");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, (Json{{"a", 3}, {"o", {{"k", {2}}}}}));
  EXPECT_FALSE(base::parse_json_value(R"({"a":1} x)").ok());
  // The second argument is a depth limit, and four levels exceed 3.
  EXPECT_FALSE(base::parse_json_value("[[[[1]]]]", 3).ok());
}

TEST(JsonQuote, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa8", "\"caf\xc3\xa9 \xe2\x80\xa8\""},
  };
  for (const Case& c : cases) {
    std::string quoted = base::json_quote(c.in);
    EXPECT_EQ(quoted, c.out);
    // Parsing the quoted text gives the input back, so each output is a valid JSON string.
    EXPECT_EQ(Json::parse(quoted).get<std::string>(), c.in);
  }
}

}  // namespace
