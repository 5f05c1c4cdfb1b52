// The JSON helpers: descriptions for error texts, the strict parser, quoting.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json.h"

namespace {

using base::Json;

TEST(DescribeJson, NamesEachKindAsTheErrorTextsDo) {
  struct Case {
    Json value;
    const char* text;
  };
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
  for (const Case& c : cases) EXPECT_EQ(base::describe_json(c.value), c.text) << c.value.dump();
  EXPECT_EQ(base::invalid_type(Json(1.5), "i64"), "invalid type: floating point `1.5`, expected i64");
}

TEST(ParseJsonStrict, AcceptsOneValueWithSurroundingSpace) {
  for (const char* text : {"{}", " \t\r\n[1,2] \n", "\"x\"", "null", "0",
                           R"({"a":{"k":1},"b":{"k":2}})"}) {
    auto r = base::parse_json_strict(text);
    EXPECT_TRUE(r.ok()) << text;
  }
  EXPECT_EQ(*base::parse_json_strict(R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})"));
}

TEST(ParseJsonStrict, RejectsWhatTheSettingsReaderMustReject) {
  for (const char* text : {"", " ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{\"a\":1,\"a\":2}",
                           "{\"o\":{\"k\":1,\"k\":1}}", "[1,]", "{'a':1}", "\v{}"}) {
    auto r = base::parse_json_strict(text);
    EXPECT_FALSE(r.ok()) << text;
  }
  EXPECT_EQ(base::parse_json_strict(R"({"x":{"dup":1,"dup":2}})").error(), "duplicate field `dup`");
}

TEST(ParseJsonStrict, RulesForRepeatedKeysAndDepth) {
  const base::JsonRules top{base::JsonRules::Duplicates::refuse_at_top_level, 0};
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
  for (const Case& c : cases) EXPECT_EQ(base::parse_json_strict(c.text, c.rules).ok(), c.ok) << c.text;
  // A repeated key inside keeps its last value.
  EXPECT_EQ((*base::parse_json_strict(R"({"o":{"k":1,"k":2}})", top))["o"]["k"], 2);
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
    EXPECT_EQ(Json::parse(quoted).get<std::string>(), c.in);
  }
}

}  // namespace
