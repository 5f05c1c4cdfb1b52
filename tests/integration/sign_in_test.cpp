// Browser sign-in against a real loopback listener, with a fake opener that
// plays the browser, and sign-out; the settings file lives in a temporary
// XDG_CONFIG_HOME.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/sign_in.h"
#include "base/atomic_file.h"
#include "base/http_client.h"
#include "base/percent.h"
#include "config/config.h"
#include "fake_service.h"
#include "platform/fake/fake_opener.h"
#include "sign_in_raw_http.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using sign_in_test::raw_exchange;

constexpr auto NO_WAIT = 0ms;

std::string this_host_name() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

// Plays the browser: when the program opens the sign-in page, checks the
// address and runs `visit` with the redirect port on a thread of its own.
// An address that is not the expected one stops the sign-in at once.
class FakeBrowser {
 public:
  using Visit = std::function<void(std::uint16_t port)>;

  FakeBrowser(platform::FakeOpener& opener, std::string api_base, Visit visit)
      : opener_(opener), api_base_(std::move(api_base)), visit_(std::move(visit)) {
    opener.on_open([this](const std::string& url) {
      address_ = url;
      std::uint16_t port = check_address(url);
      if (port == 0) {
        stop_.request_stop();
      } else {
        thread_ = std::thread([this, port] { visit_(port); });
      }
      return base::Status::success();
    });
  }
  ~FakeBrowser() {
    opener_.on_open(nullptr);
    join();
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::stop_token stop_token() { return stop_.get_token(); }
  const std::string& address() const { return address_; }
  bool address_ok() const { return address_ok_; }

 private:
  // The redirect port of a well-formed sign-in address, else 0.
  std::uint16_t check_address(const std::string& url) {
    std::string prefix = api_base_ + "/auth/discord/start?redirect=";
    if (url.compare(0, prefix.size(), prefix) != 0) return 0;
    std::string tail = url.substr(prefix.size());
    const std::string before_port = "http%3A%2F%2F127.0.0.1%3A";
    const std::string after_port = "%2Fcb&device=desktop&device_name=";
    if (tail.compare(0, before_port.size(), before_port) != 0) return 0;
    tail.erase(0, before_port.size());
    std::size_t digits = tail.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || digits > 5) return 0;
    std::string port = tail.substr(0, digits);
    tail.erase(0, digits);
    if (tail != after_port + base::url_encode(this_host_name())) return 0;
    address_ok_ = true;
    return static_cast<std::uint16_t>(std::stoi(port));
  }

  platform::FakeOpener& opener_;
  std::string api_base_;
  Visit visit_;
  std::stop_source stop_;
  std::string address_;
  bool address_ok_ = false;
  std::thread thread_;
};

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-sign-in-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    config::Config c = config::default_config();
    c.api_url = "http://127.0.0.1:9/api";
    c.access_token = "old-access";
    c.refresh_token = "old-refresh";
    c.notify_cursor = "cursor-41";
    state_ = std::make_shared<state::AppState>(c);
    auto platform = std::make_shared<platform::Platform>();
    platform->opener = opener_;
    app_.version = "1.0.0";
    app_.platform = platform;
    app_.post_to_main = [](std::function<void()> fn) { fn(); };
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path settings_file() const { return dir_ / "vantrel" / "desktop.json"; }

  config::Config saved_config() const {
    auto text = base::read_file(settings_file());
    EXPECT_TRUE(text.ok()) << "settings file not written";
    if (!text.ok()) return {};
    auto c = config::parse_config(*text);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? *c : config::Config{};
  }

  // Makes every save fail: the settings file's name is taken by a folder.
  void break_saving() {
    std::filesystem::create_directories(settings_file() / "in-the-way");
  }

  void expect_all_woken() {
    EXPECT_EQ(state_->notify_wake.wait_for(NO_WAIT), base::WakeResult::Woken);
    EXPECT_EQ(state_->send_wake.wait_for(NO_WAIT), base::WakeResult::Woken);
    EXPECT_EQ(state_->automations_wake.wait_for(NO_WAIT), base::WakeResult::Woken);
  }

  void expect_none_woken() {
    EXPECT_EQ(state_->notify_wake.wait_for(NO_WAIT), base::WakeResult::TimedOut);
    EXPECT_EQ(state_->send_wake.wait_for(NO_WAIT), base::WakeResult::TimedOut);
    EXPECT_EQ(state_->automations_wake.wait_for(NO_WAIT), base::WakeResult::TimedOut);
  }

  // A bound for tests whose browser is expected to finish: a broken listener
  // fails the test instead of hanging it for five minutes.
  app::SignInOptions options(std::stop_token stop = {}) {
    app::SignInOptions o;
    o.limit = 30s;
    o.stop = stop;
    return o;
  }

  std::filesystem::path dir_;
  state::StatePtr state_;
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
  state::AppHandle app_;
};

TEST_F(SignInTest, BrowserRedirectSavesTheTokensAndWakesTheLoops) {
  base::HttpResult answer = base::HttpError{};
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [&](std::uint16_t port) {
    base::HttpClient client;
    base::HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) +
            "/cb?access_token=a%2Bb+c%3D&refresh_token=r%C3%A9fresh";
    answer = client.perform(r);
  });

  base::Status result = app::sign_in(app_, state_, options(browser.stop_token()));
  browser.join();

  ASSERT_TRUE(result.ok()) << result.error() << " (address " << browser.address() << ")";
  EXPECT_TRUE(browser.address_ok()) << browser.address();
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer->body.size(), 262u);
  EXPECT_THAT(answer->body, HasSubstr("<h2>Signed in to Vantrel</h2>"));

  config::Config saved = saved_config();
  EXPECT_EQ(saved.access_token, "a+b c=");
  EXPECT_EQ(saved.refresh_token, "r\xC3\xA9" "fresh");
  EXPECT_EQ(saved.notify_cursor, "");
  EXPECT_EQ(saved.api_url, "http://127.0.0.1:9/api");
  EXPECT_EQ(state_->config.copy(), saved);
  expect_all_woken();
}

// Guards waking the loops before the save: a woken loop would read the old
// file (or none) and keep running signed out.
TEST_F(SignInTest, LoopsAreWokenOnlyOnceTheTokensAreOnDisk) {
  std::vector<std::string> seen(3);
  std::vector<std::thread> loops;
  base::WakeSignal* signals[] = {&state_->notify_wake, &state_->send_wake,
                                 &state_->automations_wake};
  for (int i = 0; i < 3; ++i) {
    loops.emplace_back([&, i] {
      if (signals[i]->wait_for(60s) != base::WakeResult::Woken) return;
      auto text = base::read_file(settings_file());
      auto c = text.ok() ? config::parse_config(*text) : base::Result<config::Config>(base::error("unreadable"));
      seen[i] = c.ok() ? c->access_token : c.error();
    });
  }
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [](std::uint16_t port) {
    raw_exchange(port, get_request("/cb?access_token=fresh&refresh_token=r"));
  });

  base::Status result = app::sign_in(app_, state_, options(browser.stop_token()));
  for (auto& t : loops) t.join();

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(seen, std::vector<std::string>(3, "fresh"));
}

// Only a GET of the callback path with both tokens may end the sign-in; the
// browser must never see the success page for anything else.
TEST_F(SignInTest, OtherRequestsAreRefusedAndTheWaitGoesOn) {
  const std::vector<std::string> refused = {
      get_request("/other?access_token=a&refresh_token=r"),
      get_request("/cbx?access_token=a&refresh_token=r"),
      get_request("/cb/?access_token=a&refresh_token=r"),
      get_request("/cb?access_token=a"),
      get_request("/cb?refresh_token=r"),
      get_request("/cb"),
      get_request("/cb?access%5Ftoken=a&refresh_token=r"),  // keys are not decoded
      get_request("/favicon.ico"),
      "POST /cb?access_token=a&refresh_token=r HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n"
      "hello=world",
      "HEAD /cb?access_token=a&refresh_token=r HTTP/1.1\r\nHost: x\r\n\r\n",
      "nonsense\r\n\r\n",
      "\r\n\r\n",
  };
  std::vector<std::string> answers;
  std::string final_answer;
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [&](std::uint16_t port) {
    for (const auto& r : refused) answers.push_back(raw_exchange(port, r));
    final_answer = raw_exchange(port, get_request("/cb?x=1&&junk&access_token=good&refresh_token="));
  });

  auto tokens = app::browser_sign_in("http://127.0.0.1:9/api", *opener_,
                                     options(browser.stop_token()));
  browser.join();

  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->access_token, "good");
  EXPECT_EQ(tokens->refresh_token, "");  // present but empty still counts
  ASSERT_EQ(answers.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_THAT(answers[i], StartsWith("HTTP/1.1 400 ")) << refused[i];
    EXPECT_THAT(answers[i], Not(HasSubstr("Signed in"))) << refused[i];
  }
  EXPECT_THAT(final_answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(final_answer, HasSubstr("\r\nContent-Length: 262\r\n"));
  EXPECT_THAT(final_answer, HasSubstr("Signed in to Vantrel"));
}

// Guards a head that never ends or never stops growing: each is refused
// without taking the sign-in with it.
TEST_F(SignInTest, OversizedAndUnfinishedHeadsAreRefused) {
  std::string oversized_answer, unfinished_answer, final_answer;
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [&](std::uint16_t port) {
    oversized_answer =
        raw_exchange(port, "GET /cb?access_token=a&refresh_token=r HTTP/1.1\r\nX-Pad: " +
                               std::string(2000, 'x') + "\r\n\r\n");
    unfinished_answer = raw_exchange(port, "GET /cb?access_token=a&refresh_token=r HTTP/1.1\r\n");
    final_answer = raw_exchange(port, get_request("/cb?access_token=a&refresh_token=r"));
  });
  app::SignInOptions o = options(browser.stop_token());
  o.listener.max_request = 1024;
  o.listener.read_timeout = 200ms;

  auto tokens = app::browser_sign_in("http://127.0.0.1:9/api", *opener_, o);
  browser.join();

  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_THAT(oversized_answer, StartsWith("HTTP/1.1 400 "));
  EXPECT_THAT(unfinished_answer, StartsWith("HTTP/1.1 400 "));
  EXPECT_THAT(final_answer, StartsWith("HTTP/1.1 200 OK"));
}

// Guards serving one connection at a time: a connection the browser opened
// in advance and never used must not keep the callback from being answered.
TEST_F(SignInTest, AnIdleConnectionDoesNotHoldUpTheCallback) {
  std::string idle_answer, final_answer;
  bool idle_connected = false;
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [&](std::uint16_t port) {
    int idle = sign_in_test::open_idle_connection(port);
    idle_connected = idle >= 0;
    final_answer = raw_exchange(port, get_request("/cb?access_token=a&refresh_token=r"));
    idle_answer = sign_in_test::read_until_closed(idle);
  });
  app::SignInOptions o = options(browser.stop_token());
  o.listener.read_timeout = std::chrono::hours(1);

  auto tokens = app::browser_sign_in("http://127.0.0.1:9/api", *opener_, o);
  browser.join();

  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_THAT(final_answer, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_TRUE(idle_connected);
  EXPECT_EQ(idle_answer, "");  // closed when the sign-in ended, never answered
}

// Silent connections (a port scan, a hostile local process) cost the callback
// nothing: it is answered at once, with the default limits and past the
// number of connections kept open.
TEST_F(SignInTest, ManyIdleConnectionsDoNotDelayTheCallback) {
  struct Case {
    const char* name;
    int idle;
    std::size_t max_connections;
  };
  const Case cases[] = {
      {"64 idle, default limits", 64, base::LoopbackLimits{}.max_connections},
      {"more idle than kept open", 100, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string final_answer;
    std::chrono::steady_clock::duration waited{};
    int connected = 0;
    std::vector<int> idle;
    FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [&](std::uint16_t port) {
      for (int i = 0; i < c.idle; ++i) idle.push_back(sign_in_test::open_idle_connection(port));
      for (int fd : idle) connected += fd >= 0;
      auto start = std::chrono::steady_clock::now();
      final_answer = raw_exchange(port, get_request("/cb?access_token=a&refresh_token=r"));
      waited = std::chrono::steady_clock::now() - start;
    });
    app::SignInOptions o = options(browser.stop_token());
    o.listener.max_connections = c.max_connections;
    if (c.max_connections < 64) o.listener.read_timeout = std::chrono::hours(1);

    auto tokens = app::browser_sign_in("http://127.0.0.1:9/api", *opener_, o);
    browser.join();
    for (int fd : idle) sign_in_test::read_until_closed(fd);

    ASSERT_TRUE(tokens.ok()) << tokens.error();
    EXPECT_EQ(connected, c.idle);
    EXPECT_THAT(final_answer, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_LT(waited, 1s) << "hang guard";
  }
}

// A token a request header cannot carry would leave the program silently
// signed out while it says signed in: such a callback is refused.
TEST_F(SignInTest, TokensWithLineBreaksOrNulAreRefusedAndTheWaitGoesOn) {
  const char* refused[] = {
      "/cb?access_token=a%0D%0AX-Injected:%201&refresh_token=r",
      "/cb?access_token=a%0Ab&refresh_token=r",
      "/cb?access_token=a&refresh_token=r%00",
      "/cb?access_token=a&refresh_token=%0D",
  };
  std::vector<std::string> answers;
  std::string final_answer;
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [&](std::uint16_t port) {
    for (const char* target : refused) answers.push_back(raw_exchange(port, get_request(target)));
    final_answer = raw_exchange(port, get_request("/cb?access_token=good%09tab&refresh_token=r"));
  });

  base::Status result = app::sign_in(app_, state_, options(browser.stop_token()));
  browser.join();

  ASSERT_TRUE(result.ok()) << result.error();
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_THAT(answers[i], StartsWith("HTTP/1.1 400 ")) << refused[i];
  EXPECT_THAT(final_answer, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(saved_config().access_token, "good\ttab");
}

TEST_F(SignInTest, NoCallbackWithinTheLimitTimesOut) {
  app::SignInOptions o;
  o.limit = 150ms;

  base::Status result = app::sign_in(app_, state_, o);

  EXPECT_EQ(result.error(), "sign-in timed out");
  EXPECT_EQ(opener_->opened().size(), 1u);
  EXPECT_EQ(state_->config.lock()->access_token, "old-access");
  EXPECT_EQ(state_->config.lock()->notify_cursor, "cursor-41");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  expect_none_woken();
}

TEST_F(SignInTest, AStopRequestEndsTheWait) {
  std::stop_source stop;
  opener_->on_open([&](const std::string&) {
    stop.request_stop();
    return base::Status::success();
  });

  auto tokens = app::browser_sign_in("http://127.0.0.1:9/api", *opener_, options(stop.get_token()));

  ASSERT_FALSE(tokens.ok());
  EXPECT_EQ(tokens.error(), "sign-in cancelled");
}

TEST_F(SignInTest, ABrowserThatCannotBeOpenedEndsTheSignIn) {
  opener_->on_open([](const std::string&) { return base::Status(base::error("no handler for http")); });

  base::Status result = app::sign_in(app_, state_, options());

  EXPECT_EQ(result.error(), "couldn't open browser: no handler for http");
  EXPECT_EQ(state_->config.lock()->access_token, "old-access");
  expect_none_woken();
}

TEST_F(SignInTest, TheSignInPageAddressIsBuiltFromApiUrl) {
  struct Case {
    std::string api_url;
    std::string base;  // what the page address must start with, before "/auth"
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api"},
      {"http://127.0.0.1:9/api//", "http://127.0.0.1:9/api"},  // every trailing "/" goes
      {"HTTPS://vantrel.example/", "HTTPS://vantrel.example"},
  };
  for (const Case& c : cases) {
    auto opener = std::make_shared<platform::FakeOpener>();
    FakeBrowser browser(*opener, c.base, [](std::uint16_t) {});
    app::SignInOptions o;
    o.limit = 0ms;
    auto tokens = app::browser_sign_in(c.api_url, *opener, o);
    EXPECT_EQ(tokens.error(), "sign-in timed out") << c.api_url;
    EXPECT_TRUE(browser.address_ok()) << c.api_url << " opened " << browser.address();
  }
}

// The page address goes to the desktop's opener: a settings file must not be
// able to make it launch a file, a script or another program's scheme.
TEST_F(SignInTest, AnApiUrlThatIsNotHttpIsRefused) {
  for (std::string api_url : {"", "ftp://example.com", "file:///etc/passwd", "javascript:alert(1)",
                              "http://", "httpx://example.com", "  http://example.com"}) {
    auto tokens = app::browser_sign_in(api_url, *opener_, options());
    ASSERT_FALSE(tokens.ok()) << api_url;
    EXPECT_EQ(tokens.error(), "api_url must be an http or https address") << api_url;
  }
  EXPECT_TRUE(opener_->opened().empty());
}

// Guards reporting a failed save as success, and losing the tokens with it.
TEST_F(SignInTest, AFailedSaveIsAnsweredAndKeepsTheTokensInMemory) {
  break_saving();
  FakeBrowser browser(*opener_, "http://127.0.0.1:9/api", [](std::uint16_t port) {
    raw_exchange(port, get_request("/cb?access_token=new&refresh_token=r2"));
  });
  config::Config expected = state_->config.copy();
  expected.access_token = "new";
  expected.refresh_token = "r2";
  expected.notify_cursor = "";
  std::string save_error = config::save_config(expected).error();

  base::Status result = app::sign_in(app_, state_, options(browser.stop_token()));

  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(save_error.empty());
  EXPECT_EQ(result.error(), save_error);
  EXPECT_EQ(state_->config.copy(), expected);
  expect_none_woken();
}

TEST_F(SignInTest, SignOutForgetsTheTokensAndWakesTheLoops) {
  base::Status result = app::sign_out(state_);

  ASSERT_TRUE(result.ok()) << result.error();
  config::Config saved = saved_config();
  EXPECT_EQ(saved.access_token, "");
  EXPECT_EQ(saved.refresh_token, "");
  EXPECT_EQ(saved.notify_cursor, "");
  EXPECT_EQ(saved.api_url, "http://127.0.0.1:9/api");
  EXPECT_EQ(state_->config.copy(), saved);
  expect_all_woken();
}

// A failed save is answered, yet the sign-out stands in memory and the loops
// were already woken (they must stop using the old tokens either way).
TEST_F(SignInTest, SignOutWithAFailedSaveStillSignsOut) {
  break_saving();

  base::Status result = app::sign_out(state_);

  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  config::Config c = state_->config.copy();
  EXPECT_EQ(c.access_token, "");
  EXPECT_EQ(c.refresh_token, "");
  EXPECT_EQ(c.notify_cursor, "");
  expect_all_woken();
}

// The whole road through the fake service: the browser loads the sign-in
// page, the service redirects it to the loopback address with the tokens.
TEST_F(SignInTest, TheServiceRedirectsTheBrowserBackWithTheTokens) {
  fake::FakeService service;
  ASSERT_TRUE(service.listening());
  service.set_handler("GET", "/api/auth/discord/start", [](const fake::RecordedRequest& r) {
    if (r.param("device") != "desktop" || r.param("device_name") != this_host_name())
      return fake::Answer::text(400, "bad device");
    std::string back = r.param("redirect").value_or("") +
                       "?access_token=service-access&refresh_token=service%2Frefresh";
    return fake::Answer::empty(302).with_header("Location", back);
  });
  state_->config.lock()->api_url = service.url() + "/api/";
  base::HttpResult page = base::HttpError{};
  FakeBrowser browser(*opener_, service.url() + "/api", [&](std::uint16_t) {
    base::HttpClient client;
    base::HttpRequest r;
    r.url = opener_->opened().at(0);
    r.follow_redirects = true;
    page = client.perform(r);
  });

  base::Status result = app::sign_in(app_, state_, options(browser.stop_token()));
  browser.join();

  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("Signed in to Vantrel"));
  EXPECT_EQ(service.requests_to("/api/auth/discord/start").size(), 1u);
  config::Config saved = saved_config();
  EXPECT_EQ(saved.access_token, "service-access");
  EXPECT_EQ(saved.refresh_token, "service/refresh");
}

TEST(ParseQuery, DecodesValuesButNotKeys) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* path;
    Map expected;
  };
  const Case cases[] = {
      {"/cb", {}},
      {"/cb?", {}},
      {"/cb?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"/cb?v=a+b%2Bc", {{"v", "a b+c"}}},          // "+" is a space, %2B a plus
      {"/cb?v=%2b%2F%3d", {{"v", "+/="}}},          // either case of hex digits
      {"/cb?v=%zz1", {{"v", "%zz1"}}},              // not hex: kept as is
      {"/cb?v=a%2", {{"v", "a%2"}}},                // too short at the end
      {"/cb?v=a%", {{"v", "a%"}}},
      {"/cb?v=%%41", {{"v", "%A"}}},                // decoding goes on after a kept "%"
      {"/cb?v=x=y=z", {{"v", "x=y=z"}}},            // only the first "=" splits
      {"/cb?a=1&&flag&b=", {{"a", "1"}, {"b", ""}}},  // empty pieces and pieces without "=" skipped
      {"/cb?a=1&a=2", {{"a", "2"}}},                // a later key wins
      {"/cb?a=1?b=2&c=3", {{"a", "1"}}},            // the query ends at the next "?"
      {"/cb?a%5Fb=1&c+d=2", {{"a%5Fb", "1"}, {"c+d", "2"}}},  // keys taken as they are
      {"/cb?=v", {{"", "v"}}},
      {"/cb?v=%C3%A9", {{"v", "\xC3\xA9"}}},        // bytes joined into UTF-8
      {"/cb?v=%FF%C3", {{"v", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // invalid UTF-8 replaced
      {"/cb?v=%E2%82x", {{"v", "\xEF\xBF\xBDx"}}},  // a cut sequence is one replacement
      {"/cb?v=%ED%A0%80", {{"v", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // surrogates refused
  };
  for (const Case& c : cases) EXPECT_EQ(app::parse_query(c.path), c.expected) << c.path;
}

}  // namespace
