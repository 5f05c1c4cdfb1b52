// The device list against the fake service: the strict reader, storing the
// outcome, the tray refresh on a change only, the order, and the loop.

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "integration/send_fixture.h"
#include "send/devices.h"
#include "send/send.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using send_test::shared;
using sending::Device;

// Keeps the ids in list order, so comparisons also check the order.
std::vector<std::string> ids(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.id);
  return out;
}

// The reader takes both the object form and the positional array form (id, name, kind, online,
// can_receive, self). Absent fields default to online false, can_receive true and self false.
// Unknown keys such as "extra" and "cursor" are ignored.
TEST(DeviceReader, ObjectsAndArraysWithDefaults) {
  auto list = sending::read_device_list(R"({"devices": [
      {"id": "a", "name": "Pixel", "kind": "phone", "extra": {"x": 1}},
      {"id": "b", "name": "Desk", "kind": "desktop", "online": true, "can_receive": false, "self": true},
      ["c", "Tab", "web"],
      ["d", "Lap", "desktop", true, false, true]
    ], "cursor": 5})");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 4u);
  // Device is compared field by field in the same order as the array form.
  EXPECT_EQ((*list)[0], (Device{"a", "Pixel", "phone", false, true, false}));
  EXPECT_EQ((*list)[1], (Device{"b", "Desk", "desktop", true, false, true}));
  EXPECT_EQ((*list)[2], (Device{"c", "Tab", "web", false, true, false}));
  EXPECT_EQ((*list)[3], (Device{"d", "Lap", "desktop", true, false, true}));
}

TEST(DeviceReader, OneBadDeviceFailsTheWholeList) {
  // Each body breaks one rule: a null name, a missing kind, a wrong type or a null optional field,
  // a duplicate key, an array that is too short or too long, a non-string id or entry, devices
  // that is not an array or is absent, a top-level array, trailing text, or no JSON at all.
  const char* bad[] = {
      R"({"devices": [{"id": "a", "name": null, "kind": "phone"}]})",
      R"({"devices": [{"id": "a", "name": "P"}]})",
      R"({"devices": [{"id": "a", "name": "P", "kind": "phone", "online": "yes"}]})",
      R"({"devices": [{"id": "a", "name": "P", "kind": "phone", "self": null}]})",
      R"({"devices": [{"id": "a", "id": "b", "name": "P", "kind": "phone"}]})",
      R"({"devices": [["a", "P"]]})",
      R"({"devices": [["a", "P", "phone", true, true, false, 1]]})",
      R"({"devices": [{"id": 5, "name": "P", "kind": "phone"}]})",
      R"({"devices": [7]})",
      R"({"devices": {}})",
      R"({"other": []})",
      R"([])",
      R"({"devices": []} x)",
      R"(not json)",
  };
  // A single bad entry fails the whole read rather than being skipped.
  for (const char* body : bad) EXPECT_FALSE(sending::read_device_list(body).ok()) << body;
}

class DevicesTest : public send_test::SendTest {};

TEST_F(DevicesTest, FetchStoresTheListAndRefreshesTheTrayOnlyOnAChange) {
  json list = json::array({{{"id", "p"}, {"name", "Pixel"}, {"kind", "phone"}},
                           {{"id", "d"}, {"name", "Desk"}, {"kind", "desktop"}, {"online", true}}});
  transfers.set_devices(list);
  // The refresh counter is shared by the whole test program, so only the difference from before
  // counts.
  int before = shared().tray_refreshes.load();
  ASSERT_TRUE(sending::fetch_devices(state).ok());
  EXPECT_EQ(ids(state->devices.copy()), (std::vector<std::string>{"p", "d"}));
  EXPECT_EQ(shared().tray_refreshes.load(), before + 1);

  // An identical list leaves the stored list alone and does not rebuild the tray.
  ASSERT_TRUE(sending::fetch_devices(state).ok());  // the same list: no rebuild
  EXPECT_EQ(shared().tray_refreshes.load(), before + 1);

  // The same devices in a new order count as a change, so the comparison depends on order.
  transfers.set_devices(json::array({list[1], list[0]}));  // same devices, new order
  ASSERT_TRUE(sending::fetch_devices(state).ok());
  EXPECT_EQ(shared().tray_refreshes.load(), before + 2);

  list[1]["online"] = false;  // one field changed
  transfers.set_devices(json::array({list[1], list[0]}));
  ASSERT_TRUE(sending::fetch_devices(state).ok());
  EXPECT_EQ(shared().tray_refreshes.load(), before + 3);

  auto seen = service.requests_to("/transfers/devices");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "GET");
  // access-1 is the token of the signed-in settings the fixture sets before each test.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
}

// A failed fetch leaves the stored list and the tray untouched and puts its text in devices_error.
TEST_F(DevicesTest, AFailedFetchKeepsTheOldListAndSetsTheError) {
  transfers.set_devices(json::array({{{"id", "p"}, {"name", "Pixel"}, {"kind", "phone"}}}));
  ASSERT_TRUE(sending::fetch_devices(state).ok());
  struct Case {
    const char* name;
    fake::Answer answer;
    std::string text;
  };
  const Case cases[] = {
      {"null name", fake::Answer::json_text(200, R"({"devices":[{"id":"x","name":null,"kind":"phone"}]})"),
       "Vantrel sent an answer this app doesn't understand."},
      {"missing kind", fake::Answer::json_text(200, R"({"devices":[{"id":"x","name":"X"}]})"),
       "Vantrel sent an answer this app doesn't understand."},
      {"trailing text", fake::Answer::json_text(200, R"({"devices":[]}])"),
       "Vantrel sent an answer this app doesn't understand."},
      {"500", fake::Answer::empty(500), "Something went wrong (error 500). Try again."},
      {"error text", fake::Answer::json(503, {{"error", "Down for a bit."}}), "Down for a bit."},
  };
  int refreshes = shared().tray_refreshes.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The enqueued answer is used for just this one request, so the good fetch at the end gets the
    // list from set_devices again.
    service.enqueue("GET", "/transfers/devices", c.answer);
    auto fetched = sending::fetch_devices(state);
    ASSERT_FALSE(fetched.ok());
    // A 503 whose body has an error field shows that text as it is; a bare 500 gets the generic
    // text with its code.
    EXPECT_EQ(fetched.error(), c.text);
    EXPECT_EQ(state->devices_error.copy(), std::optional<std::string>(c.text));
    EXPECT_EQ(ids(state->devices.copy()), std::vector<std::string>{"p"});
  }
  // No failure in the loop rebuilt the tray.
  EXPECT_EQ(shared().tray_refreshes.load(), refreshes);

  ASSERT_TRUE(sending::fetch_devices(state).ok());  // a good answer clears the error
  EXPECT_EQ(state->devices_error.copy(), std::nullopt);
}

// With no token, send_refresh fails before any request is made. After signing in, a 401 leads to
// one token refresh and one retry.
TEST_F(DevicesTest, WithoutATokenNothingIsAskedAndA401IsRefreshedOnce) {
  state->config.lock()->access_token.clear();
  auto refused = sending::send_refresh(state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Sign in first.");
  EXPECT_TRUE(service.requests_to("/transfers/devices").empty());

  state->config.set(service_test::signed_in(service));
  service.enqueue("GET", "/transfers/devices", fake::Answer::empty(401));
  transfers.set_devices(json::array({{{"id", "p"}, {"name", "Pixel"}, {"kind", "phone"}}}));
  ASSERT_TRUE(sending::send_refresh(state).ok());
  auto seen = service.requests_to("/transfers/devices");
  // Two requests: the one refused with 401, then the retry with the refreshed token.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Authorization"), std::string("Bearer ") + fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_EQ(state->devices_error.copy(), std::nullopt);
  EXPECT_EQ(state->devices.copy().size(), 1u);
}

TEST_F(DevicesTest, SortedDevicesAndFindDevice) {
  state->devices.set({
      {"w1", "Browser", "web", true, true, false},
      {"p", "Phone", "phone", false, true, false},
      {"me", "This PC", "desktop", true, true, true},
      {"d", "Desk", "desktop", true, true, false},
      {"w2", "Browser 2", "web", false, true, false},
      {"W", "Capital", "Web", false, true, false},
  });
  // The self device "me" is left out. The order fits kind compared without case, then id: the web
  // devices come as W, w1, w2, although "Capital" would sort after "Browser" by name.
  EXPECT_EQ(ids(sending::sorted_devices(state)), (std::vector<std::string>{"d", "p", "W", "w1", "w2"}));
  // find_device still finds the self device that sorted_devices leaves out.
  auto me = sending::find_device(state, "me");
  ASSERT_TRUE(me.has_value());
  EXPECT_TRUE(me->self);
  EXPECT_FALSE(sending::find_device(state, "nobody").has_value());
}

TEST_F(DevicesTest, LoopFetchesWhenSignedInAndEmptiesTheListWhenSignedOut) {
  transfers.set_devices(json::array({{{"id", "p"}, {"name", "Pixel"}, {"kind", "phone"}}}));
  // The thread gets its own copy of the state pointer, and the stop token ends the loop.
  std::jthread loop([s = state](std::stop_token stop) { sending::device_refresh_loop(s, stop); });
  ASSERT_TRUE(send_test::eventually([&] { return state->devices.copy().size() == 1; }));

  int refreshes = shared().tray_refreshes.load();
  // An old error is set to show that signing out keeps it.
  state->devices_error.set("Old failure.");
  state->config.lock()->access_token.clear();
  // The notify wakes the loop at once. With the token gone, it empties the list and refreshes the
  // tray exactly once.
  state->send_wake.notify();  // what signing out does
  ASSERT_TRUE(send_test::eventually([&] { return state->devices.copy().empty(); }));
  EXPECT_TRUE(send_test::eventually([&] { return shared().tray_refreshes.load() == refreshes + 1; }));
  EXPECT_EQ(state->devices_error.copy(), std::optional<std::string>("Old failure."));

  state->config.set(service_test::signed_in(service));
  state->send_wake.notify();  // what signing in does
  ASSERT_TRUE(send_test::eventually([&] { return state->devices.copy().size() == 1; }));
  // Stop is requested here, and the jthread joins the loop when it goes out of scope.
  loop.request_stop();
}

}  // namespace
