// The long-poll page, the notification event and the cursor, read from what
// the service sends.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "notify/page_skipper.h"
#include "notify/records.h"

namespace {

using base::Json;
using notify::cursor_from_value;
using notify::read_event;
using notify::read_wait_response;

// Makes depth opening brackets followed by depth closing ones; depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// One body checked by both the whole-page reader and the streaming skipper. events is the expected
// element count, and next is the expected cursor, which is null when none is given.
struct PageCase {
  std::string body;
  bool ok;
  std::size_t events = 0;
  Json next = nullptr;
};

// A page is either an object with optional events (an array or null) and next, or an array of at
// most [events, next]. Event elements are not checked here, so a key repeated inside an event is
// allowed. A repeated top-level key, trailing text, a byte-order mark, a trailing comma or a
// top-level value that is not a container is refused.
const std::vector<PageCase>& page_cases() {
  static const std::vector<PageCase> cases = {
      {"{}", true},
      {R"({"events":null,"next":null})", true},
      {R"({"events":[{"event":"message"},7,"x"],"next":12})", true, 3, 12},
      {R"({"other":{"a":1},"events":[],"next":"c"})", true, 0, "c"},
      {R"( {"events":[]} )" "\n", true},
      {R"([[1,2],"n"])", true, 2, "n"},
      {R"([[1]])", true, 1},
      {"[]", true},
      // An event object with a repeated key is no fault of the page.
      {R"({"events":[{"event":"a","event":"message"}]})", true, 1},
      {R"({"events":{}})", false},
      {R"({"events":"x"})", false},
      {R"({"events":[],"events":[]})", false},
      {R"({"next":1,"next":2})", false},
      {R"([[],null,3])", false},
      {R"("page")", false},
      {"12", false},
      {"null", false},
      {"true", false},
      {R"({"events":[]} x)", false},
      {R"({"events":[]}{})", false},
      {"\xEF\xBB\xBF{}", false},
      {R"({"events":[)", false},
      {"", false},
      {R"({"next":{"a":[1,{"b":"]}"}]},"events":[[[]]],"x":"\\\""})", true, 1,
       Json::parse(R"({"a":[1,{"b":"]}"}]})")},
      {R"({"ne\u0078t":"escaped key"})", true, 0, "escaped key"},
      {R"({"events":[{"a":[}]})", false},
      {R"({"events":nul})", false},
      {R"({"next":"a" "b"})", false},
      {R"({"next":1,})", false},
      {R"([[],])", false},
  };
  return cases;
}

TEST(WaitResponse, PagesReadOrRefused) {
  for (const PageCase& c : page_cases()) {
    auto page = read_wait_response(c.body);
    ASSERT_EQ(page.ok(), c.ok) << c.body;
    // Refused bodies have no events or cursor to compare.
    if (!c.ok) continue;
    EXPECT_EQ(page->events.size(), c.events) << c.body;
    EXPECT_EQ(page->next, c.next) << c.body;
  }
}

// A page too large to keep is read through for its cursor: it must take
// and refuse what the whole-page reader does, however the bytes arrive.
TEST(PageSkipper, TakesTheCursorOfWhatThePageReaderTakes) {
  for (const PageCase& c : page_cases()) {
    // Pieces of 1 and 7 bytes make strings, escapes and nesting cross piece boundaries. size+1
    // feeds the whole body in one piece. Every split must give the same result, and bytes() must
    // count every byte fed.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.body.size() + 1}) {
      notify::PageSkipper skipper;
      for (std::size_t at = 0; at < c.body.size(); at += piece)
        skipper.feed(std::string_view(c.body).substr(at, piece));
      auto next = skipper.finish();
      SCOPED_TRACE(c.body + " in pieces of " + std::to_string(piece));
      ASSERT_EQ(next.ok(), c.ok) << (next.ok() ? "" : next.error());
      if (!c.ok) continue;
      EXPECT_EQ(*next, c.next);
      EXPECT_EQ(skipper.bytes(), c.body.size());
    }
  }
}

// The page object, its events array and 126 nested arrays make 128 levels, which pass; one more
// level is refused, and so is a body 100000 levels deep. A cursor of SKIPPED_CURSOR_MAX - 2
// characters is taken, and one character more is refused.
TEST(PageSkipper, NestingAndTheCursorAreBounded) {
  auto skipped = [](const std::string& body) {
    notify::PageSkipper skipper;
    skipper.feed(body);
    return skipper.finish();
  };
  EXPECT_TRUE(skipped(R"({"events":[)" + nested_arrays(126) + "]}").ok());
  EXPECT_FALSE(skipped(R"({"events":[)" + nested_arrays(127) + "]}").ok());
  EXPECT_FALSE(skipped(nested_arrays(100000)).ok());
  std::string cursor(notify::SKIPPED_CURSOR_MAX - 2, 'c');
  EXPECT_EQ(*skipped(R"({"next":")" + cursor + R"("})"), Json(cursor));
  EXPECT_FALSE(skipped(R"({"next":")" + cursor + R"(c"})").ok());
}

// The whole-page reader keeps the same depth limit as the skipper: 128 levels are read and 129 are
// refused.
TEST(WaitResponse, NestingUpTo128LevelsIsReadAndDeeperRefused) {
  std::string at_limit = R"({"events":[)" + nested_arrays(126) + "]}";
  std::string beyond = R"({"events":[)" + nested_arrays(127) + "]}";
  EXPECT_TRUE(read_wait_response(at_limit).ok());
  EXPECT_FALSE(read_wait_response(beyond).ok());
  EXPECT_FALSE(read_wait_response(nested_arrays(100000)).ok());
}

// Events stay raw Json, in page order and in whatever shape they came, null included.
TEST(WaitResponse, EventsKeepTheirOrderAndShape) {
  auto page = read_wait_response(R"({"events":[{"event":"send","id":"a"},[1,"message"],null]})");
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->events.size(), 3u);
  EXPECT_EQ(page->events[0], Json::parse(R"({"event":"send","id":"a"})"));
  EXPECT_EQ(page->events[1], Json::parse(R"([1,"message"])"));
  EXPECT_TRUE(page->events[2].is_null());
}

// Unknown keys are ignored, and a null title reads as empty. The priority is stored as sent (-2)
// with no clamping here. Missing fields give a null id, no priority, no attachment and markdown
// false.
TEST(Event, ObjectFieldsAndDefaults) {
  auto e = read_event(Json::parse(R"({
    "id": 42, "event": "message", "title": null, "message": "m", "priority": -2,
    "tags": ["a", "b"], "emojis": ["x"], "markdown": true, "click": "https://c",
    "icon": "https://i", "attach": {"url": "https://u", "image": true},
    "actions": [{"action": "view", "label": "Open", "url": "https://v"}],
    "sequence_id": "s", "target": {"k": 1}, "unknown": [1, 2]})"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->id, 42);
  EXPECT_EQ(e->event, "message");
  EXPECT_EQ(e->title, "");
  EXPECT_EQ(e->message, "m");
  EXPECT_EQ(e->priority, -2);
  EXPECT_EQ(e->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(e->emojis, (std::vector<std::string>{"x"}));
  EXPECT_TRUE(e->markdown);
  EXPECT_EQ(e->click, "https://c");
  EXPECT_EQ(e->icon, "https://i");
  ASSERT_TRUE(e->attach);
  EXPECT_EQ(e->attach->url, "https://u");
  EXPECT_TRUE(e->attach->image);
  ASSERT_EQ(e->actions.size(), 1u);
  EXPECT_EQ(e->actions[0].label, "Open");
  EXPECT_EQ(e->sequence_id, "s");
  EXPECT_EQ(e->target, Json::parse(R"({"k":1})"));

  auto empty = read_event(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->id.is_null());
  EXPECT_EQ(empty->priority, std::nullopt);
  EXPECT_FALSE(empty->attach);
  EXPECT_FALSE(empty->markdown);
}

// The array form fills fields in order: id, event, title, message and so on. It takes up to 14
// positions with target last, at index 13, and a 15th element refuses the event.
TEST(Event, ArrayFormFillsFieldsInOrder) {
  auto e = read_event(Json::parse(R"(["i", "message", "Title"])"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->id, "i");
  EXPECT_EQ(e->event, "message");
  EXPECT_EQ(e->title, "Title");
  EXPECT_EQ(e->message, "");
  EXPECT_TRUE(e->tags.empty());

  Json fourteen = Json::array();
  for (int i = 0; i < 14; ++i) fourteen.push_back(nullptr);
  fourteen[13] = "t";
  auto full = read_event(fourteen);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->target, "t");
  fourteen.push_back(nullptr);
  EXPECT_FALSE(read_event(fourteen).ok());
}

// A single field of the wrong type refuses the whole event. This includes a priority written as
// 3.0 or beyond the int64 range, and a top-level string, number or null.
TEST(Event, OneWrongFieldRefusesTheWholeEvent) {
  const char* refused[] = {
      R"({"event":"message","priority":3.0})",
      R"({"event":"message","priority":9223372036854775808})",
      R"({"event":"message","priority":"3"})",
      R"({"event":"message","tags":["a",1]})",
      R"({"event":"message","tags":"a"})",
      R"({"event":"message","emojis":[null]})",
      R"({"event":"message","markdown":1})",
      R"({"event":5})",
      R"({"event":"message","title":["t"]})",
      R"({"event":"message","attach":"https://u"})",
      R"({"event":"message","actions":[{"label":7}]})",
      R"({"event":"message","actions":{}})",
      R"({"event":"message","sequence_id":1})",
      R"("message")",
      R"(12)",
      R"(null)",
  };
  for (const char* text : refused) EXPECT_FALSE(read_event(Json::parse(text)).ok()) << text;

  // Null tags are allowed, and the priority takes the full int64 range unchanged.
  auto edge = read_event(Json::parse(R"({"priority":-9223372036854775808,"tags":null})"));
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(edge->priority, INT64_MIN);
  auto big = read_event(Json::parse(R"({"priority":9223372036854775807})"));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->priority, INT64_MAX);
}

// Integers and floats become their decimal text, with the largest unsigned 64-bit value keeping
// every digit. A non-empty string is taken as it is. Anything else, including the empty string,
// booleans, arrays and objects, gives no cursor.
TEST(CursorFromValue, NumbersAndNonEmptyStringsOnly) {
  struct Case {
    Json value;
    std::optional<std::string> cursor;
  } cases[] = {
      {12, "12"},
      {-3, "-3"},
      {18446744073709551615ull, "18446744073709551615"},
      {1.5, "1.5"},
      {"abc+&#", "abc+&#"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {false, std::nullopt},
      {true, std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object({{"a", 1}}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_from_value(c.value), c.cursor) << c.value.dump();
}

}  // namespace
