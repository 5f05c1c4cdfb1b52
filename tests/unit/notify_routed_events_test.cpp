// The long-poll's memory of routed events: what tells two events apart, and
// that it forgets the oldest first once full.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "notify/routed_events.h"

namespace {

using base::Json;

TEST(RoutedEvents, AnEventIsNewOnceByItsKindAndId) {
  struct Case {
    const char* name;
    std::string first_kind;
    Json first;
    std::string second_kind;
    Json second;
    bool second_is_new;
  } cases[] = {
      {"same kind and id", "send", {{"id", 1}}, "send", {{"id", 1}}, false},
      {"a number and its text are one id", "send", {{"id", 12}}, "send", {{"id", "12"}}, false},
      {"other keys do not count", "message", {{"id", "x"}, {"title", "a"}},
       "message", {{"id", "x"}, {"title", "b"}}, false},
      {"another id", "send", {{"id", 1}}, "send", {{"id", 2}}, true},
      {"another kind", "message", {{"id", 1}}, "delete", {{"id", 1}}, true},
      // Kind and id that run together into the same text are still two events.
      {"kind and id kept apart", "ab", {{"id", "c"}}, "a", {{"id", "bc"}}, true},
      {"no id", "action", Json::object(), "action", Json::object(), true},
      {"a null id", "send", {{"id", nullptr}}, "send", {{"id", nullptr}}, true},
      {"an empty id", "send", {{"id", ""}}, "send", {{"id", ""}}, true},
      {"an object id", "send", {{"id", {{"a", 1}}}}, "send", {{"id", {{"a", 1}}}}, true},
      {"not an object", "", Json("id"), "", Json("id"), true},
  };
  for (const Case& c : cases) {
    notify::RoutedEvents routed;
    EXPECT_TRUE(routed.first_time(c.first_kind, c.first)) << c.name;
    EXPECT_EQ(routed.first_time(c.second_kind, c.second), c.second_is_new) << c.name;
  }
}

TEST(RoutedEvents, OnceFullTheOldestIsForgotten) {
  notify::RoutedEvents routed(3);
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(routed.first_time("send", {{"id", id}})) << id;
  for (int id = 2; id <= 4; ++id) EXPECT_FALSE(routed.first_time("send", {{"id", id}})) << id;
  EXPECT_TRUE(routed.first_time("send", {{"id", 1}}));
  // Taking 1 in again made room by forgetting 2, now the oldest.
  EXPECT_TRUE(routed.first_time("send", {{"id", 2}}));
  EXPECT_FALSE(routed.first_time("send", {{"id", 4}}));
}

}  // namespace
