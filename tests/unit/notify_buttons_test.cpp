// The action buttons and attachment of notification events, and which
// actions become toast buttons.

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "notify/buttons.h"

namespace {

using base::Json;
using notify::Action;

// The actions of an event's "actions" text, read as the event reader does.
base::Result<std::vector<Action>> actions_of(const std::string& text) {
  // A parse failure becomes the list's error as it stands. Otherwise the parsed value goes to
  // read_actions.
  auto json = base::parse_json_strict(text);
  if (!json) return base::error(json.error());
  return notify::read_actions(*json);
}

// Only the kind and the label are set; every other field keeps Action's default, so the result can
// be compared with what the reader returns.
Action action(std::string kind, std::string label) {
  Action a;
  a.action = std::move(kind);
  a.label = std::move(label);
  return a;
}

// Unknown keys such as "extra" are ignored. A null in any known field reads as that field's
// default, so the all-null object equals Action{}. The JSON never fills the command.
TEST(ReadAction, MissingAndNullKeysTakeDefaults) {
  auto a = notify::read_action(Json::parse(R"({"action":"view","label":"Open","extra":[1,{}]})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, action("view", "Open"));
  EXPECT_FALSE(a->command);

  auto nulls = notify::read_action(Json::parse(
      R"({"action":null,"label":null,"url":null,"method":null,"headers":null,"body":null,"value":null,"clear":null})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_EQ(*nulls, Action{});
}

// An action can be an object whose keys come in any order. It can also be an array with its fields
// in the fixed order action, label, url, method, headers, body, value, clear. Both forms must give
// the same Action, with the padded label and the lower-case method kept as written.
TEST(ReadAction, AllFieldsByKeyOrByPosition) {
  Action expected;
  expected.action = "http";
  expected.label = " Call ";
  expected.url = "https://example.org/hook";
  expected.method = "put";
  expected.headers = {{"X-Token", "abc"}, {"Accept", "*/*"}};
  expected.body = "{}";
  expected.value = "v";
  expected.clear = true;

  auto by_key = notify::read_action(Json::parse(R"({"clear":true,"value":"v","body":"{}",
      "headers":{"X-Token":"abc","Accept":"*/*"},"method":"put",
      "url":"https://example.org/hook","label":" Call ","action":"http"})"));
  ASSERT_TRUE(by_key.ok()) << by_key.error();
  EXPECT_EQ(*by_key, expected);

  auto by_position = notify::read_action(Json::parse(R"(["http"," Call ",
      "https://example.org/hook","put",{"X-Token":"abc","Accept":"*/*"},"{}","v",true])"));
  ASSERT_TRUE(by_position.ok()) << by_position.error();
  EXPECT_EQ(*by_position, expected);

  // A shorter array fills the leading fields and leaves the rest at their defaults.
  auto shorter = notify::read_action(Json::parse(R"(["copy","Copy"])"));
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ(*shorter, action("copy", "Copy"));
}

// A single bad field, a repeated key, an element that is neither an object nor an array, or an
// array of more than eight fields makes the whole list unreadable. A map where the list belongs is
// refused as well. Each error text is compared exactly.
TEST(ReadAction, WrongTypesMakeTheWholeListUnreadable) {
  struct Case {
    std::string text;
    std::string error;  // empty: readable
  } cases[] = {
      {R"([{"action":"view","label":"A"},{"action":"copy","label":"B"}])", ""},
      {R"(null)", ""},
      {R"([{"label":"A","clear":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"label":"A","url":"x","url":"y"}])", "duplicate field `url`"},
      {R"([{"label":7}])", "invalid type: integer `7`, expected a string"},
      {R"([{"headers":{"A":1}}])", "invalid type: integer `1`, expected a string"},
      {R"([{"headers":{"A":null}}])", "invalid type: null, expected a string"},
      {R"([{"headers":["A"]}])", "invalid type: sequence, expected a map"},
      {R"([{"label":"ok"},"view"])", "invalid type: string \"view\", expected struct Action"},
      {R"([null])", "invalid type: null, expected struct Action"},
      {R"([["a","b","c","d",{},"e","f",true,"extra"]])",
       "invalid length 9, expected struct Action with 8 elements"},
      {R"({"action":"view"})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = actions_of(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // A null in place of the whole list reads as an empty vector, not as an error.
  EXPECT_EQ(actions_of("null").value(), std::vector<Action>{});
}

// An attachment is read from an object with url and image, where extra keys are ignored, or from a
// [url, image] pair. A null image takes the default. A bare string or a three-element array is
// refused.
TEST(ReadAttach, ObjectOrPair) {
  auto object = notify::read_attach(Json::parse(R"({"url":"https://x/a.png","image":true,"n":1})"));
  auto pair = notify::read_attach(Json::parse(R"(["https://x/a.png",true])"));
  ASSERT_TRUE(object.ok() && pair.ok());
  EXPECT_EQ(*object, (notify::Attach{"https://x/a.png", true}));
  EXPECT_EQ(*pair, *object);
  EXPECT_EQ(*notify::read_attach(Json::parse(R"({"image":null})")), notify::Attach{});

  EXPECT_EQ(notify::read_attach(Json::parse(R"({"image":"yes"})")).error(),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(notify::read_attach(Json::parse(R"("https://x")")).error(),
            "invalid type: string \"https://x\", expected struct Attach");
  EXPECT_FALSE(notify::read_attach(Json::parse(R"(["u",true,1])")).ok());
}

// toast_buttons keeps at most three usable actions, in their original order.
TEST(ToastButtons, FirstThreeUsableViewHttpOrCopyActions) {
  std::vector<Action> five;
  for (int i = 0; i < 5; ++i) five.push_back(action("view", "V" + std::to_string(i)));
  EXPECT_EQ(notify::toast_buttons(five),
            (std::vector<Action>{five[0], five[1], five[2]}));

  // A kind must be exactly view, http or copy, so "View", "open" and the empty kind are dropped.
  // Labels made only of spaces, ASCII or Unicode, are dropped too. That leaves four usable
  // actions, and "Too many", the fourth, falls past the limit of three.
  std::vector<Action> mixed = {
      action("View", "Capital kind"), action("open", "Other kind"), action("", "No kind"),
      action("copy", "   "),          action("copy", "\u00a0\u2003"),  // Unicode spaces only
      action("copy", " Copy "),       action("http", "Call"),      action("view", "Open"),
      action("view", "Too many"),
  };
  std::vector<Action> buttons = notify::toast_buttons(mixed);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].label, " Copy ");  // kept as written
  EXPECT_EQ(buttons[1].label, "Call");
  EXPECT_EQ(buttons[2].label, "Open");

  // An empty label is not usable either.
  EXPECT_TRUE(notify::toast_buttons({action("copy", "")}).empty());
  // A kind that is acted on without its url or value is still a button.
  EXPECT_EQ(notify::toast_buttons({action("view", "Open")}).size(), 1u);
}

}  // namespace
