// The call sequence of every service request against the fake service: the
// bearer header, the one refresh on 401, and the user texts of failures.

#include <gtest/gtest.h>

#include <chrono>

#include "integration/service_fixture.h"
#include "service/service_request.h"

namespace {

using namespace std::chrono_literals;
using service::ApiRequest;
using service_test::SettingsDir;
using service_test::signed_in;

class ServiceRequestTest : public ::testing::Test {
 protected:
  SettingsDir settings_;
  fake::FakeService service_;
  std::shared_ptr<state::AppState> state_ =
      std::make_shared<state::AppState>(signed_in(service_));

  // Every call defaults to a POST of a small JSON body to /transfers through call_api with the
  // shared state, so the token it sends is read from state_.
  base::Result<base::HttpResponse> call(ApiRequest r = {"POST", "/transfers", "{\"a\":1}"}) {
    return service::call_api(*state_, r);
  }
};

TEST_F(ServiceRequestTest, SendsTheBearerAndTheJsonBodyToTheJoinedAddress) {
  // A 204 with no body still counts as success.
  service_.set_default("POST", "/transfers", fake::Answer::empty(204));
  auto answer = call();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 204);
  auto seen = service_.requests_to("/transfers");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
}

TEST_F(ServiceRequestTest, WithoutATokenNothingIsSent) {
  // lock() gives access to the config under its lock; with the token cleared, call_api must fail
  // before any request goes out.
  state_->config.lock()->access_token.clear();
  auto answer = call();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Sign in first.");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ServiceRequestTest, A401IsRefreshedAndRepeatedOnceWithTheNewToken) {
  service_.enqueue("POST", "/transfers", fake::Answer::empty(401));
  service_.set_default("POST", "/transfers", fake::Answer::empty(200));
  ASSERT_TRUE(call().ok());
  auto seen = service_.requests_to("/transfers");
  ASSERT_EQ(seen.size(), 2u);
  // The repeat carries the token the fake's refresh hands out, and the same body.
  EXPECT_EQ(seen[1].header("Authorization"),
            std::string("Bearer ") + fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_EQ(seen[1].body, seen[0].body);
}

TEST_F(ServiceRequestTest, A401AfterTheRefreshStandsWithExactlyOneRefresh) {
  service_.set_default("POST", "/transfers", fake::Answer::empty(401));
  auto answer = call();
  ASSERT_FALSE(answer.ok());
  // A second 401 is not refreshed again: it ends with the sign-in-again text after one refresh and
  // two requests.
  EXPECT_EQ(answer.error(), "Sign in to Vantrel again.");
  EXPECT_EQ(service_.requests_to("/device/refresh").size(), 1u);
  EXPECT_EQ(service_.requests_to("/transfers").size(), 2u);
}

TEST_F(ServiceRequestTest, A401WithAFailedRefreshKeepsTheAnswersErrorText) {
  service_.set_default("POST", "/device/refresh", fake::Answer::empty(500));
  // The refresh fails with 500, so the request is not repeated and the 401 answer's own error text
  // is shown.
  service_.set_default("POST", "/transfers", fake::Answer::json(401, {{"error", "Device removed."}}));
  auto answer = call();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Device removed.");
  EXPECT_EQ(service_.requests_to("/transfers").size(), 1u);
}

TEST_F(ServiceRequestTest, FailedAnswersBecomeTheirUserTexts) {
  struct Case {
    const char* name;
    fake::Answer answer;
    std::string text;
  } cases[] = {
      {"413", fake::Answer::empty(413), "That file is too big."},
      {"429", fake::Answer::empty(429), "That's a lot of sending. Wait a minute and try again."},
      {"error string wins over the status", fake::Answer::json(413, {{"error", "Too big today."}}),
       "Too big today."},
      {"empty error", fake::Answer::json(500, {{"error", ""}}),
       "Something went wrong (error 500). Try again."},
      {"error not a string", fake::Answer::json(500, {{"error", 5}}),
       "Something went wrong (error 500). Try again."},
      {"html 503", fake::Answer::text(503, "<html>down</html>"),
       "Something went wrong (error 503). Try again."},
      {"302 not followed", fake::Answer::empty(302).with_header("Location", "/elsewhere"),
       "Something went wrong (error 302). Try again."},
  };
  // Each case replaces the default answer. A non-empty string error field wins over the status
  // text; otherwise the status gives the text, and codes with no text of their own, a 302 that is
  // not followed among them, give the generic text with the code.
  for (const auto& c : cases) {
    service_.set_default("POST", "/transfers", c.answer);
    auto answer = call();
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), c.text) << c.name;
  }
}

TEST_F(ServiceRequestTest, NoAnswerBecomesTheConnectionOrTimeOutText) {
  service_.set_default("POST", "/transfers", fake::Answer::empty(204).after(3s));
  ApiRequest slow{"POST", "/transfers", "{}"};
  // The answer comes after 3 s but the request allows only 300 ms, which gives the time-out text.
  slow.timeout = 300ms;
  auto late = call(slow);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Vantrel took too long to answer. Try again.");

  // A closed port, an empty address, text that is not a URL and an outside host all give the
  // connection text, not the time-out one.
  for (const char* url : {"http://127.0.0.1:1", "", "not a url", "http://example.com/api"}) {
    state_->config.lock()->api_url = url;
    auto refused = call();
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_EQ(refused.error(), "Couldn't reach Vantrel. Check your connection and try again.") << url;
  }
}

}  // namespace
