// The snapshots that other subsystems own but the window polls now: send
// state, the receiver's status, the update status.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "notify/notify.h"
#include "send/send.h"
#include "updater/updater.h"

namespace app_test {
namespace {

using base::Json;

class Neighbours : public AppFixture {};

// Without the desktop's folders (send not started) the save folder in effect is ".".
TEST_F(Neighbours, SendStateWhileSignedOut) {
  // With no access token signed_in is false, and every list is empty.
  EXPECT_EQ(invoke("send_state").answer.text,
            R"({"signed_in":false,"devices":[],"devices_error":null,"ringing":false,"jobs":[],)"
            R"("received":[],"save_dir":"."})");
}

TEST_F(Neighbours, SendStateCopiesEveryPartInOrder) {
  // An access token is enough to make signed_in true.
  ctx_.state->config.lock()->access_token = "at";
  ctx_.state->devices.set({
      {"w1", "Browser", "web", true, true, false},
      {"p1", "Phone", "phone", false, true, false},
      {"me", "This PC", "desktop", true, true, true},
      {"d1", "Desk", "desktop", true, false, false},
      {"w2", "Old browser", "web", false, true, false},
      {"W3", "Capital", "Web", false, true, false},
  });
  ctx_.state->devices_error.set("Couldn't reach Vantrel.");
  // Jobs and received items are copied in the order they were stored; received is not sorted by
  // its time field (200 comes before 100).
  ctx_.state->jobs.set({{1, "up", "a.txt to Desk", 5, 10, "running", ""}});
  ctx_.state->received.set({{"n2", "text", "Phone", "", "hello", "", "", 200},
                            {"n1", "link", "your browser", "t", "", "https://x", "", 100}});
  // Other kinds before "web" (exactly), online first, this computer never.
  EXPECT_EQ(invoke("send_state").answer.text,
            R"({"signed_in":true,"devices":[)"
            R"({"id":"d1","name":"Desk","kind":"desktop","online":true,"can_receive":false,"self":false},)"
            R"({"id":"p1","name":"Phone","kind":"phone","online":false,"can_receive":true,"self":false},)"
            R"({"id":"W3","name":"Capital","kind":"Web","online":false,"can_receive":true,"self":false},)"
            R"({"id":"w1","name":"Browser","kind":"web","online":true,"can_receive":true,"self":false},)"
            R"({"id":"w2","name":"Old browser","kind":"web","online":false,"can_receive":true,"self":false}],)"
            R"("devices_error":"Couldn't reach Vantrel.","ringing":false,"jobs":[{"id":1,"dir":"up",)"
            R"("label":"a.txt to Desk","done":5,"total":10,"state":"running","message":""}],)"
            R"("received":[{"id":"n2","kind":"text","from":"Phone","title":"","text":"hello",)"
            R"("url":"","path":"","time":200},{"id":"n1","kind":"link","from":"your browser",)"
            R"("title":"t","text":"","url":"https://x","path":"","time":100}],"save_dir":"."})");
}

TEST_F(Neighbours, NotifyStatusIsOffUntilSet) {
  // With nothing stored, the status reads "off".
  EXPECT_EQ(notify::get_notify_status(ctx_.state), "off");
  ctx_.state->notify_status.set("reconnecting");
  EXPECT_EQ(notify::get_notify_status(ctx_.state), "reconnecting");
}

TEST_F(Neighbours, UpdateStatusAndTheBusyFlag) {
  updater::set_update_status(*ctx_.updates, "downloading", "2.1.0");
  EXPECT_EQ(updater::update_status_to_json(updater::get_update_status(*ctx_.updates)).dump(),
            R"({"state":"downloading","version":"2.1.0"})");
  // A version of nullopt is written as JSON null.
  updater::set_update_status(*ctx_.updates, "error", std::nullopt);
  EXPECT_EQ(updater::update_status_to_json(updater::get_update_status(*ctx_.updates)).dump(),
            R"({"state":"error","version":null})");

  // A check always releases busy; one that finds it taken leaves it taken.
  updater::check_for_update(ctx_.app, ctx_.updates);
  EXPECT_FALSE(ctx_.updates->busy.load());
  ctx_.updates->busy = true;
  // With busy already set, the check leaves both the flag and the earlier "error" status
  // untouched.
  updater::check_for_update(ctx_.app, ctx_.updates);
  EXPECT_TRUE(ctx_.updates->busy.load());
  EXPECT_EQ(updater::get_update_status(*ctx_.updates).state, "error");
}

}  // namespace
}  // namespace app_test
