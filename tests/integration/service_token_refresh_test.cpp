// The token refresh against the fake service.

#include <gtest/gtest.h>

#include "eventually.h"
#include "integration/service_fixture.h"
#include "service/token_refresh.h"

namespace {

using service::refresh_access_token;
using service_test::SettingsDir;
using service_test::signed_in;

// The members are built in declaration order: config_ needs service_ to exist already, and state_
// is seeded with config_, so reordering these fields breaks the fixture.
class TokenRefreshTest : public ::testing::Test {
 protected:
  SettingsDir settings_;
  fake::FakeService service_;
  config::Config config_ = signed_in(service_);
  std::shared_ptr<state::AppState> state_ = std::make_shared<state::AppState>(config_);
};

TEST_F(TokenRefreshTest, StoresSavesAndReturnsTheNewToken) {
  // The returned config must be the caller's config with only access_token replaced; the new token
  // must also be in the shared state and in the saved settings text.
  auto refreshed = refresh_access_token(*state_, config_);
  ASSERT_TRUE(refreshed);
  config::Config expected = config_;
  expected.access_token = fake::REFRESHED_ACCESS_TOKEN;
  EXPECT_EQ(*refreshed, expected);
  EXPECT_EQ(state_->config.copy().access_token, fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_NE(settings_.saved().find(fake::REFRESHED_ACCESS_TOKEN), std::string::npos);

  // Exactly one refresh request is expected: a POST whose JSON body holds only the fixture's
  // refresh token, with no Authorization header.
  auto requests = service_.requests_to("/device/refresh");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));  // the refresh carries no access token
}

TEST_F(TokenRefreshTest, AnEmptyTokenInTheAnswerIsAccepted) {
  // set_default replaces the answer for every later POST to this path, so the call below receives
  // an access_token that is present but empty.
  service_.set_default("POST", "/device/refresh", fake::Answer::json(200, {{"access_token", ""}}));
  auto refreshed = refresh_access_token(*state_, config_);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->access_token, "");
  EXPECT_EQ(state_->config.copy().access_token, "");
}

TEST_F(TokenRefreshTest, AnEmptyRefreshTokenMakesNoRequest) {
  // Only the caller's copy loses its refresh token; the shared state still holds one. No request
  // is made, so the function checks the config it is passed.
  config_.refresh_token.clear();
  EXPECT_FALSE(refresh_access_token(*state_, config_));
  EXPECT_TRUE(service_.requests_to("/device/refresh").empty());
}

TEST_F(TokenRefreshTest, AnyUnusableAnswerStoresNothing) {
  struct Case {
    const char* name;
    fake::Answer answer;
  } cases[] = {
      {"401", fake::Answer::json(401, {{"access_token", "x"}})},
      {"500", fake::Answer::json(500, {{"access_token", "x"}})},
      {"token is a number", fake::Answer::json(200, {{"access_token", 5}})},
      {"token is null", fake::Answer::json(200, {{"access_token", nullptr}})},
      {"no token key", fake::Answer::json(200, {{"refresh_token", "x"}})},
      {"not JSON", fake::Answer::json_text(200, "access_token=x")},
      {"not an object", fake::Answer::json_text(200, R"(["x"])")},
      {"connection dropped", fake::Answer::dropped()},
      // No request header could carry these: stored, they would never be sent.
      {"token with CR LF", fake::Answer::json(200, {{"access_token", "a\r\nX-Other: 1"}})},
      {"token with LF", fake::Answer::json(200, {{"access_token", "a\nb"}})},
      {"token with NUL", fake::Answer::json(200, {{"access_token", std::string("a\0b", 3)}})},
  };
  // All cases share one state. Because no case may store anything, each case starts from the same
  // state, and the comparison with config_ holds for every case.
  for (const auto& c : cases) {
    service_.set_default("POST", "/device/refresh", c.answer);
    EXPECT_FALSE(refresh_access_token(*state_, config_)) << c.name;
    EXPECT_EQ(state_->config.copy(), config_) << c.name;
  }
  // An empty saved text means no case wrote the settings file.
  EXPECT_EQ(settings_.saved(), "");  // nothing was saved either
}

// Guards the sign-out race: a late answer must not sign the user back in.
TEST_F(TokenRefreshTest, ARefreshTokenChangedMeanwhileDiscardsTheAnswer) {
  // The handler runs while the refresh is in flight and clears both tokens in the live state. This
  // is how a sign-out looks when it finishes before the answer arrives.
  service_.set_handler("POST", "/device/refresh", [this](const fake::RecordedRequest&) {
    auto live = state_->config.lock();
    live->access_token.clear();
    live->refresh_token.clear();
    return fake::Answer::json(200, {{"access_token", "late"}});
  });
  EXPECT_FALSE(refresh_access_token(*state_, config_));
  auto live = state_->config.copy();
  EXPECT_EQ(live.access_token, "");
  EXPECT_EQ(live.refresh_token, "");
}

TEST_F(TokenRefreshTest, TheCopyKeepsTheCallersOtherSettings) {
  // The live media_mode is changed during the request. The returned copy keeps the caller's value,
  // while the live state keeps deny and receives only the new token.
  service_.set_handler("POST", "/device/refresh", [this](const fake::RecordedRequest&) {
    state_->config.lock()->media_mode = config::FilterMode::deny;
    return fake::Answer::json(200, {{"access_token", "new"}});
  });
  auto refreshed = refresh_access_token(*state_, config_);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->media_mode, config::FilterMode::all);
  auto live = state_->config.copy();
  EXPECT_EQ(live.media_mode, config::FilterMode::deny);
  EXPECT_EQ(live.access_token, "new");
}

TEST_F(TokenRefreshTest, TwoOverlappingRefreshesStoreInTurn) {
  // The first answer is held back until the second one has been stored.
  std::atomic<int> calls{0};
  // The first request to reach the handler waits until "second" is stored and then answers
  // "first". Storing follows the order of the answers, not the order of the requests.
  service_.set_handler("POST", "/device/refresh", [&](const fake::RecordedRequest&) {
    int n = ++calls;
    if (n == 1) {
      (void)testing_wait::eventually([&] { return state_->config.copy().access_token == "second"; });
      return fake::Answer::json(200, {{"access_token", "first"}});
    }
    return fake::Answer::json(200, {{"access_token", "second"}});
  });
  // The slow thread's refresh must reach the handler before the second refresh starts, so that the
  // slow thread is the one that gets call number 1.
  std::thread slow([&] { (void)refresh_access_token(*state_, config_); });
  while (calls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(refresh_access_token(*state_, config_));
  slow.join();
  EXPECT_EQ(state_->config.copy().access_token, "first");  // the last store wins
}

}  // namespace
