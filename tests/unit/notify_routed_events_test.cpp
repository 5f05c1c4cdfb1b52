// The long-poll's memory of routed events: what tells an event's kind, id and
// content, that the last version acted on under them is what counts, that a
// new sign-in gets only file announcements again, and that it forgets the
// oldest first once full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "notify/routed_events.h"

namespace {

using base::Json;

// Copies `fields`, then sets "event" to `kind`, so an "event" key already in `fields` is
// overwritten and the caller's object is left as it was.
Json event(const std::string& kind, Json fields) {
  fields["event"] = kind;
  return fields;
}

Json message(const std::string& id, const std::string& title) {
  return event("message", {{"id", id}, {"title", title}});
}

// `age` defaults to 0. The first test shows that a top-level "age" differing between two versions
// is not counted as a change, so pages can re-send these with new ages.
Json send(const std::string& id, const std::string& kind, int age = 0) {
  return event("send", {{"id", id}, {"kind", kind}, {"age", age}});
}

// One page after another, each with the events expected to be acted on.
struct Step {
  // Passed to `fresh` with `page`. A later step with another sign-in shows what that sign-in gets
  // acted on again.
  std::string sign_in;
  std::vector<Json> page;
  // One flag per event in `page`, in page order. It is compared whole with the vector `fresh`
  // returns, so its size must match the page's.
  std::vector<bool> acted;
};

TEST(RoutedEvents, AnEventIsActedOnWhenItDiffersFromTheLastActedOnUnderItsKindAndId) {
  // Two sign-ins: the last case and the one before use the second to show what a new sign-in gets
  // again.
  const std::string one = "sign-in-1", two = "sign-in-2";
  // The same event twice for one sign-in, the second acted on or not.
  auto twice = [&](Json first, Json second, bool second_acted) {
    // The first step of each case expects `true` because each case starts with an empty
    // `RoutedEvents`.
    return std::vector<Step>{{one, {std::move(first)}, {true}},
                             {one, {std::move(second)}, {second_acted}}};
  };
  // Each case runs its steps in order against one memory, so later steps see what earlier steps
  // stored.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"same kind, id and content",
       twice(event("send", {{"id", 1}, {"kind", "link"}}),
             event("send", {{"id", 1}, {"kind", "link"}}), false)},
      {"a number and its text are one id",
       twice(event("send", {{"id", 12}}), event("send", {{"id", "12"}}), false)},
      {"the order of keys in the text does not count",
       twice(Json::parse(R"({"event":"message","id":"x","title":"a","message":"b"})"),
             Json::parse(R"({"message":"b","title":"a","id":"x","event":"message"})"), false)},
      {"an age counted anew does not count",
       twice(send("t", "clipboard", 0), send("t", "clipboard", 7), false)},
      {"an age added does not count",
       twice(event("send", {{"id", "t"}, {"kind", "ring"}}),
             event("send", {{"id", "t"}, {"kind", "ring"}, {"age", 3}}), false)},
      {"a message updated under its id", twice(message("x", "a"), message("x", "b"), true)},
      {"a key added",
       twice(message("x", "a"), event("message", {{"id", "x"}, {"title", "a"}, {"priority", 5}}),
             true)},
      {"an age deeper down counts",
       twice(event("send", {{"id", "t"}, {"from", {{"age", 1}}}}),
             event("send", {{"id", "t"}, {"from", {{"age", 2}}}}), true)},
      {"a number and its text as content",
       twice(event("message", {{"id", "x"}, {"priority", 3}}),
             event("message", {{"id", "x"}, {"priority", "3"}}), true)},
      {"keys and values kept apart",
       twice(event("message", {{"id", "x"}, {"a", "bc"}}),
             event("message", {{"id", "x"}, {"ab", "c"}}), true)},
      {"another id", twice(event("send", {{"id", 1}}), event("send", {{"id", 2}}), true)},
      {"another kind", twice(event("message", {{"id", 1}}), event("delete", {{"id", 1}}), true)},
      // Kind and id that run together into the same text are still two.
      {"kind and id kept apart",
       twice(event("ab", {{"id", "c"}}), event("a", {{"id", "bc"}}), true)},
      {"no id", twice(event("action", Json::object()), event("action", Json::object()), true)},
      {"a null id",
       twice(event("send", {{"id", nullptr}}), event("send", {{"id", nullptr}}), true)},
      {"an empty id", twice(event("send", {{"id", ""}}), event("send", {{"id", ""}}), true)},
      {"an object id",
       twice(event("send", {{"id", {{"a", 1}}}}), event("send", {{"id", {{"a", 1}}}}), true)},
      {"not an object", twice(Json("id"), Json("id"), true)},

      {"an update back to an earlier text",
       {{one, {message("m1", "first")}, {true}},
        {one, {message("m1", "second")}, {true}},
        {one, {message("m1", "first")}, {true}},
        {one, {message("m1", "first")}, {false}}}},
      {"a page back with only its ages counted anew",
       {{one, {send("l", "link", 0), send("c", "clipboard", 0), message("m", "hi")},
         {true, true, true}},
        {one, {send("l", "link", 4), send("c", "clipboard", 4), message("m", "hi")},
         {false, false, false}}}},
      {"within a page only an id's last version counts",
       {{one, {message("x", "a"), message("y", "o"), message("x", "b")}, {false, true, true}},
        {one, {message("x", "a"), message("y", "o"), message("x", "b")}, {false, false, false}},
        // The last version is the one acted on: the earlier one is not shown.
        {one, {message("x", "c"), message("x", "b")}, {false, false}}}},
      {"kinds under one id in one page",
       {{one, {message("1", "a"), event("delete", {{"id", "1"}})}, {true, true}},
        {one, {message("1", "a"), event("delete", {{"id", "1"}})}, {false, false}}}},
      {"another sign-in gets file announcements alone again",
       {{one,
         {send("f", "file"), send("l", "link"), send("c", "clipboard"), send("r", "ring"),
          send("t", "text"), message("m", "hi"), event("message", {{"id", "n"}, {"kind", "file"}})},
         {true, true, true, true, true, true, true}},
        {two,
         {send("f", "file", 9), send("l", "link", 9), send("c", "clipboard", 9),
          send("r", "ring", 9), send("t", "text", 9), message("m", "hi"),
          event("message", {{"id", "n"}, {"kind", "file"}})},
         {true, false, false, false, false, false, false}},
        {two, {send("f", "file", 9)}, {false}}}},
      {"events without an id, whichever the sign-in",
       {{one, {event("action", Json::object()), event("send", {{"id", nullptr}})}, {true, true}},
        {two, {event("action", Json::object()), event("send", {{"id", nullptr}})}, {true, true}}}},
  };
  // A new `RoutedEvents` per case keeps what one case stores from changing the results of the
  // next.
  for (const Case& c : cases) {
    notify::RoutedEvents routed;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // The case name and page index in the message point at the exact step whose flags differ.
      EXPECT_EQ(routed.fresh(step.sign_in, step.page), step.acted) << c.name << ", page " << i;
    }
  }
}

TEST(RoutedEvents, OnceFullTheIdSeenLongestAgoIsForgotten) {
  // The memory holds at most 3 kind-and-id entries before the oldest is forgotten.
  notify::RoutedEvents routed(3);
  auto fresh = [&](int id) -> bool {
    return routed.fresh("sign-in-1", {event("send", {{"id", id}})}).at(0);
  };
  // Four distinct ids into a memory of 3: taking in 4 forgets 1. `ASSERT` stops the test at the
  // first id that is not fresh.
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(fresh(id)) << id;
  // 2, 3 and 4 are still remembered, so each is not acted on again.
  for (int id = 2; id <= 4; ++id) EXPECT_FALSE(fresh(id)) << id;
  // 1 was forgotten, so it is acted on as new and takes a place.
  EXPECT_TRUE(fresh(1));
  // Taking 1 in again made room by forgetting 2, now the oldest.
  EXPECT_TRUE(fresh(2));
  // Trace: {2,3,4}, then 1 forgets 2 giving {3,4,1}, then 2 forgets 3 giving {4,1,2}. So 4 is
  // still held.
  EXPECT_FALSE(fresh(4));
}

// A capacity of 2, so one extra place taken by an update would push "y" out.
TEST(RoutedEvents, UpdatesUnderOneIdTakeOnePlace) {
  notify::RoutedEvents routed(2);
  auto fresh = [&](const Json& e) -> bool { return routed.fresh("sign-in-1", {e}).at(0); };
  ASSERT_TRUE(fresh(message("x", "a")));
  ASSERT_TRUE(fresh(message("y", "o")));
  // "x" changes content, so it is acted on. It keeps its single place rather than taking a third.
  ASSERT_TRUE(fresh(message("x", "b")));
  // A second update under "x" still needs no extra place. Only "x" and "y" are held.
  ASSERT_TRUE(fresh(message("x", "c")));
  // "y" was never pushed out by x's updates, so its unchanged content is not acted on.
  EXPECT_FALSE(fresh(message("y", "o")));
  // Only the last version acted on under "x" counts. Here that is "c", so the same content is not
  // acted on again.
  EXPECT_FALSE(fresh(message("x", "c")));
}

}  // namespace
