// The requests of "http" notification buttons against the fake service, and
// the failure toast of each way they can go wrong.

#include <atomic>
#include <memory>
#include <string>

#include "fake_service.h"
#include "notify/activation.h"
#include "unit/notify_fixture.h"

namespace {

using namespace std::chrono_literals;
using notify::Action;
using testing_notify::NotifyFixture;

class HttpActionTest : public NotifyFixture {
 protected:
  // Builds an "http" button labelled "Call", the label that failure() expects in the toast title,
  // aimed at `path` on the fake service; the method is passed as given so each test can try raw
  // spellings.
  Action button(std::string method, std::string path = "/hook") {
    Action a;
    a.action = "http";
    a.label = "Call";
    a.method = std::move(method);
    a.url = service_.url() + path;
    return a;
  }

  // The failure toast's body, or none when nothing was shown.
  std::optional<std::string> failure() {
    // Only the latest toast is read, so a case with no toast would still get the previous case's
    // body back; the status test compares counts for that reason.
    auto shown = notices_->shown();
    if (shown.empty()) return std::nullopt;
    EXPECT_EQ(shown.back().notice.title, "\u201C" "Call\u201D didn't work");
    return shown.back().notice.body;
  }

  fake::FakeService service_;
};

TEST_F(HttpActionTest, MethodIsUpperCasedAndPostWhenEmpty) {
  struct Case {
    std::string given;
    std::string sent;
  } cases[] = {{"get", "GET"}, {"", "POST"}, {"pAtCh", "PATCH"}, {"delete", "DELETE"}};
  for (const Case& c : cases) {
    // The fake answers 204 only to the method expected on the wire, and the log is cleared so
    // requests_to sees just this case's request; e.g. "pAtCh" must arrive as PATCH, and an empty
    // method as POST.
    service_.set_default(c.sent, "/hook", fake::Answer::empty(204));
    service_.clear_requests();
    notify::run_http_action(button(c.given));
    auto requests = service_.requests_to("/hook");
    ASSERT_EQ(requests.size(), 1u) << c.given;
    EXPECT_EQ(requests[0].method, c.sent);
  }
  EXPECT_EQ(failure(), std::nullopt);
}

TEST_F(HttpActionTest, HeadersAndBodyAreSentAsGivenWithoutAuthorization) {
  service_.set_default("POST", "/hook", fake::Answer::empty(204));
  Action a = button("post");
  a.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
  a.body = "{\"on\":true}";
  notify::run_http_action(a);
  // The same button again with the body emptied: its headers still go out.
  a.body.clear();
  notify::run_http_action(a);

  auto requests = service_.requests_to("/hook");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Token"), "abc");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"on\":true}");
  // No Authorization header is added, since none was listed among the button's headers.
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("X-Token"), "abc");
}

TEST_F(HttpActionTest, AnswersOutside200sAreShownWithTheirReason) {
  struct Case {
    int status;
    std::optional<std::string> shown;
  } cases[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {299, std::nullopt},
      {302, "the server answered 302 Found"},
      {404, "the server answered 404 Not Found"},
      {500, "the server answered 500 Internal Server Error"},
      {599, "the server answered 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    service_.set_default("POST", "/hook", fake::Answer::text(c.status, "body"));
    std::size_t before = notices_->shown().size();
    notify::run_http_action(button(""));
    if (c.shown) {
      EXPECT_EQ(failure(), c.shown) << c.status;
    } else {
      // 200, 204 and 299 add no toast at all.
      EXPECT_EQ(notices_->shown().size(), before) << c.status;
    }
  }
}

// Nothing that fails these checks may leave the program.
TEST_F(HttpActionTest, BadMethodsUrlsAndHeadersAreRefusedBeforeSending) {
  service_.set_default("POST", "/hook", fake::Answer::empty(204));
  struct Case {
    Action button;
    std::string shown;
  };
  // Four malformed methods (a space, a non-ASCII letter, a trailing CR LF, parentheses) each give
  // "unknown method"; a non-http scheme, a CR LF in the URL, a newline or NUL in a header value
  // and a space in a header name each give "the request failed".
  std::vector<Case> cases;
  for (std::string method : {"GE T", "G\u00c9T", "GET\r\n", "(GET)"})
    cases.push_back({button(method), "unknown method"});
  Action file = button("");
  file.url = "file:///etc/passwd";
  Action gopher = button("");
  gopher.url = "gopher://127.0.0.1/";
  Action broken_url = button("", "/hook\r\nX-Evil: 1");
  Action split_header = button("");
  split_header.headers = {{"X-Token", "abc\nX-Admin: yes"}};
  Action nul_header = button("");
  nul_header.headers = {{"X-Token", std::string("a\0b", 3)}};
  Action bad_name = button("");
  bad_name.headers = {{"X Token", "abc"}};
  for (const Action& a : {file, gopher, broken_url, split_header, nul_header, bad_name})
    cases.push_back({a, "the request failed"});

  for (const Case& c : cases) {
    notify::run_http_action(c.button);
    EXPECT_EQ(failure(), c.shown) << c.button.method << " " << c.button.url;
  }
  // All of these were refused before sending: the fake logged no request.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(HttpActionTest, UnreachableServiceCouldNotConnect) {
  std::string url;
  {
    // The fake is destroyed when this block ends, so its URL keeps an address that nothing serves
    // any more.
    fake::FakeService gone;
    url = gone.url() + "/hook";
  }
  Action a = button("");
  a.url = url;
  notify::run_http_action(a);
  EXPECT_EQ(failure(), "couldn't connect");
}

TEST_F(HttpActionTest, AnAnswerThatComesTooLateTimedOut) {
  service_.set_default("POST", "/slow", fake::Answer::empty(204).after(5s));
  // The answer is delayed 5 s while the call allows 200 ms, so the client gives up first.
  notify::run_http_action(button("", "/slow"), 200ms);
  EXPECT_EQ(failure(), "it timed out");
}

// A 200 whose body never ends once showed "it timed out" after reading
// (and holding) all the body it could get; an endless error body was kept
// until its cut. The server counts what it managed to hand over.
TEST_F(HttpActionTest, AnswersWhoseBodyNeverEndsAreNotReadThrough) {
  // 64 MiB is what the fake has ready; 16 MiB is the most the client may draw out of it.
  constexpr std::uint64_t SENT_BEFORE_HANG = 64 << 20;
  constexpr std::uint64_t BOUND = 16 << 20;  // a few socket buffers
  struct Case {
    int status;
    std::optional<std::string> shown;
  } cases[] = {
      {200, std::nullopt},
      {500, "the server answered 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    auto handed_over = std::make_shared<std::atomic<std::uint64_t>>(0);
    fake::Answer endless;
    endless.status = c.status;
    endless.body_size = std::uint64_t{1} << 40;
    // Stores the end offset of each chunk taken from the source, so handed_over tracks how far the
    // server got.
    endless.body_source = [handed_over](std::uint64_t offset, std::size_t max) {
      handed_over->store(offset + max);
      return std::string(max, 'x');
    };
    service_.set_default("POST", "/endless", endless.stalled(SENT_BEFORE_HANG));
    std::size_t before = notices_->shown().size();
    notify::run_http_action(button("", "/endless"), 5s);
    if (c.shown) {
      EXPECT_EQ(failure(), c.shown) << c.status;
    } else {
      // A 200 counts as success without its endless body being read through: no toast.
      EXPECT_EQ(notices_->shown().size(), before) << failure().value_or("");
    }
    // Each status must stop reading long before the 64 MiB the fake has ready.
    EXPECT_LT(handed_over->load(), BOUND) << c.status;
  }
}

TEST_F(HttpActionTest, ClickSendsTheRequestOnATask) {
  service_.set_default("POST", "/hook", fake::Answer::empty(204));
  notify::Toast t = testing_notify::toast("http");
  t.buttons = {button("")};
  // Clicks the toast's first button, "a0"; the request runs on a task, so the test waits for the
  // fake to log it instead of checking at once.
  notices_->click(show(std::move(t)), "a0");
  EXPECT_TRUE(service_.wait_for_requests("/hook", 1));
}

}  // namespace
