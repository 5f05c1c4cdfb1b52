// Where service requests go and where a token may travel.

#include <gtest/gtest.h>

#include "service/service_url.h"

namespace {

TEST(MayCarryToken, AllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://vantrel.app/api/state/media", true},
      {"HTTPS://vantrel.app/api", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://127.1.2.3/api", true},
      {"http://localhost:3000/api", true},
      {"http://LOCALHOST/api", true},
      {"http://[::1]:8080/api", true},
      {"http://user@127.0.0.1/api", true},
      {"http://vantrel.app/api", false},
      {"http://10.0.0.1/api", false},
      {"http://127.0.0.1.example.com/api", false},  // a name that starts like loopback
      {"http://127.0.0.1@example.com/api", false},  // userinfo, then the real host
      {"http://example.com\\@127.0.0.1/api", false},
      {"http://[::1].example.com/", false},
      {"http://[::2]/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.256/", false},
      {"http://localhost.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1/api", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(service::may_carry_token(c.url), c.allowed) << c.url;
}

// Every trailing slash on the base is removed before the path is appended; the path brings its own
// leading slash.
TEST(JoinApiPath, DropsEveryTrailingSlash) {
  EXPECT_EQ(service::join_api_path("https://x.test/api//", "/state/media"),
            "https://x.test/api/state/media");
  EXPECT_EQ(service::join_api_path("https://x.test/api", "/device/ping"),
            "https://x.test/api/device/ping");
}

}  // namespace
