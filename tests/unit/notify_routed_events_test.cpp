// The long-poll's memory of routed events: what makes two events one
// delivery, that it belongs to one sign-in, and that it forgets the oldest
// first once full.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "notify/routed_events.h"

namespace {

using base::Json;

TEST(RoutedEvents, AnEventIsNewOnceForItsSignInKindIdAndContent) {
  struct Case {
    const char* name;
    std::string first_kind;
    Json first;
    std::string second_kind;
    Json second;
    bool second_is_new;
    std::string second_sign_in = "refresh-1";
  } cases[] = {
      {"same kind, id and content", "send", {{"id", 1}, {"kind", "link"}},
       "send", {{"id", 1}, {"kind", "link"}}, false},
      {"a number and its text are one id", "send", {{"id", 12}}, "send", {{"id", "12"}}, false},
      {"the order of keys in the text does not count", "message",
       Json::parse(R"({"id":"x","title":"a","message":"b"})"), "message",
       Json::parse(R"({"message":"b","title":"a","id":"x"})"), false},
      {"an age counted anew does not count", "send",
       {{"id", "t"}, {"kind", "clipboard"}, {"text", "hi"}, {"age", 0}}, "send",
       {{"id", "t"}, {"kind", "clipboard"}, {"text", "hi"}, {"age", 7}}, false},
      {"an age added does not count", "send", {{"id", "t"}, {"kind", "ring"}},
       "send", {{"id", "t"}, {"kind", "ring"}, {"age", 3}}, false},
      {"a message updated under its id", "message", {{"id", "x"}, {"title", "a"}},
       "message", {{"id", "x"}, {"title", "b"}}, true},
      {"a key added", "message", {{"id", "x"}, {"title", "a"}},
       "message", {{"id", "x"}, {"title", "a"}, {"priority", 5}}, true},
      {"an age deeper down counts", "send", {{"id", "t"}, {"from", {{"age", 1}}}},
       "send", {{"id", "t"}, {"from", {{"age", 2}}}}, true},
      {"a number and its text as content", "message", {{"id", "x"}, {"priority", 3}},
       "message", {{"id", "x"}, {"priority", "3"}}, true},
      {"keys and values kept apart", "message", {{"id", "x"}, {"a", "bc"}},
       "message", {{"id", "x"}, {"ab", "c"}}, true},
      {"another id", "send", {{"id", 1}}, "send", {{"id", 2}}, true},
      {"another kind", "message", {{"id", 1}}, "delete", {{"id", 1}}, true},
      // Kind and id that run together into the same text are still two events.
      {"kind and id kept apart", "ab", {{"id", "c"}}, "a", {{"id", "bc"}}, true},
      {"another sign-in", "send", {{"id", 1}}, "send", {{"id", 1}}, true, "refresh-2"},
      {"no id", "action", Json::object(), "action", Json::object(), true},
      {"a null id", "send", {{"id", nullptr}}, "send", {{"id", nullptr}}, true},
      {"an empty id", "send", {{"id", ""}}, "send", {{"id", ""}}, true},
      {"an object id", "send", {{"id", {{"a", 1}}}}, "send", {{"id", {{"a", 1}}}}, true},
      {"not an object", "", Json("id"), "", Json("id"), true},
  };
  for (const Case& c : cases) {
    notify::RoutedEvents routed;
    EXPECT_TRUE(routed.first_time("refresh-1", c.first_kind, c.first)) << c.name;
    EXPECT_EQ(routed.first_time(c.second_sign_in, c.second_kind, c.second), c.second_is_new)
        << c.name;
  }
}

TEST(RoutedEvents, WhatASignInRoutedEndsWithIt) {
  notify::RoutedEvents routed;
  const Json event = {{"id", 1}};
  ASSERT_TRUE(routed.first_time("refresh-1", "send", event));
  ASSERT_TRUE(routed.first_time("refresh-2", "send", event));
  EXPECT_FALSE(routed.first_time("refresh-2", "send", event));
  // Back to the first token: its sign-in ended, and so did its memory.
  EXPECT_TRUE(routed.first_time("refresh-1", "send", event));
}

TEST(RoutedEvents, OnceFullTheOldestIsForgotten) {
  notify::RoutedEvents routed(3);
  auto first_time = [&](int id) { return routed.first_time("refresh-1", "send", {{"id", id}}); };
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(first_time(id)) << id;
  for (int id = 2; id <= 4; ++id) EXPECT_FALSE(first_time(id)) << id;
  EXPECT_TRUE(first_time(1));
  // Taking 1 in again made room by forgetting 2, now the oldest.
  EXPECT_TRUE(first_time(2));
  EXPECT_FALSE(first_time(4));
}

}  // namespace
