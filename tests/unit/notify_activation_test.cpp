// Clicks on toasts: which click a key stands for, and what a body click and
// each kind of button does.

#include <limits>
#include <string>

#include "notify/activation.h"
#include "unit/notify_fixture.h"

namespace {

using notify::Action;
using notify::Toast;
using notify::ToastCommand;
using testing_notify::copy_command;
using testing_notify::NotifyFixture;
using testing_notify::toast;

// Builds an action as the service would send it, with no program command set. A click on it is
// therefore handled by its kind (view, copy and so on). The url and value are empty unless given.
Action service_button(std::string kind, std::string label, std::string url = "",
                      std::string value = "") {
  Action a;
  a.action = std::move(kind);
  a.label = std::move(label);
  a.url = std::move(url);
  a.value = std::move(value);
  return a;
}

// By these cases a key is the letter a, then at most one plus sign, then decimal digits, and the
// number must fit in 64 bits. Leading zeros are allowed, so "a007" gives 7. A capital A, a minus
// sign, a trailing letter, a bare "a" or a value of 2^64 give no button.
TEST(ActivationButton, ReadsANumberAfterA) {
  struct Case {
    std::string key;
    std::optional<std::uint64_t> button;
  } cases[] = {
      {"a0", 0},
      {"a+2", 2},
      {"a007", 7},
      {"a18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"a18446744073709551616", std::nullopt},  // beyond 64 bits
      {"a", std::nullopt},
      {"a+", std::nullopt},
      {"a-1", std::nullopt},
      {"a++1", std::nullopt},
      {"ab", std::nullopt},
      {"a1x", std::nullopt},
      {"A1", std::nullopt},
      {"default", std::nullopt},
      {"", std::nullopt},
  };
  // The key is streamed into the failure message so that a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(notify::activation_button(c.key), c.button) << c.key;
}

// The scheme is matched without regard to case, and only https, http and mailto pass. "https:/x",
// with a single slash, is refused, and so is the empty string.
TEST(ActivationButton, OpenableLinks) {
  for (std::string yes : {"https://x", "HTTPS://x", "http://x", "MailTo:ann@example.org"})
    EXPECT_TRUE(notify::is_openable_link(yes)) << yes;
  for (std::string no : {"ftp://x", "file:///etc/passwd", "javascript:alert(1)", "https:/x", ""})
    EXPECT_FALSE(notify::is_openable_link(no)) << no;
}

// With the second argument false, the call returns true for this context. With it true, the call
// returns the clear flag of the button at that index: Keep (0) gives false and Clear (1) gives
// true. Index 2 is past the two buttons and gives false.
TEST(ActivationButton, ClickGivesBackTheButtonsClear) {
  notify::ActivationContext context;
  Action keep = service_button("other", "Keep");
  Action clear = service_button("other", "Clear");
  clear.clear = true;
  context.buttons = {keep, clear};
  EXPECT_TRUE(notify::on_toast_activated(context, false, 0));
  EXPECT_FALSE(notify::on_toast_activated(context, true, 0));
  EXPECT_TRUE(notify::on_toast_activated(context, true, 1));
  EXPECT_FALSE(notify::on_toast_activated(context, true, 2));
}

// One toast has a body command and three numbered command buttons. Each click may add at most one
// command to the recorded list. Comparing the count before and after the click shows whether
// anything ran, and the last entry shows what ran.
TEST_F(NotifyFixture, KeysRunTheBodyOrTheNumberedButton) {
  Toast t = toast("keys");
  t.click = copy_command("body");
  t.buttons = {notify::command_button("0", copy_command("b0")),
               notify::command_button("1", copy_command("b1")),
               notify::command_button("2", copy_command("b2"))};
  platform::ShownNotice notice = show(std::move(t));
  // A key that is not a well-formed button key, such as "a", "a+", "a-1" or "ab", falls back to
  // the body command. Only a well-formed key whose number has no button ("a7") runs nothing at
  // all.
  struct Case {
    std::string key;
    std::optional<std::string> ran;
  } cases[] = {
      {"a0", "b0"},     {"a+2", "b2"},   {"default", "body"}, {"", "body"},  {"a", "body"},
      {"a+", "body"},   {"a-1", "body"}, {"ab", "body"},      {"a7", std::nullopt},
  };
  for (const Case& c : cases) {
    // Commands pile up across iterations, so each case measures against the count taken just
    // before its own click.
    std::size_t before = commands().size();
    notices_->click(notice, c.key);
    auto after = commands();
    if (c.ran) {
      // ASSERT ends the test on a wrong count, so that back() is never compared against an entry
      // from another case.
      ASSERT_EQ(after.size(), before + 1) << c.key;
      EXPECT_EQ(after.back(), copy_command(*c.ran)) << c.key;
    } else {
      EXPECT_EQ(after.size(), before) << c.key;
    }
  }
}

// A click is only this program's when the notice's number and its server both match.
TEST_F(NotifyFixture, ClicksOnNoticesNotShownByThisProgramAreIgnored) {
  Toast t = toast("mine");
  t.click = copy_command("mine");
  platform::ShownNotice notice = show(std::move(t));
  // This click has the right id but another server, and the next click has the right server but
  // the next id. Both must be dropped before the real notice is clicked.
  notices_->click(platform::ShownNotice{notice.id, "someone-else"}, "default");
  notices_->click(platform::ShownNotice{notice.id + 1, notice.shown_by}, "default");
  EXPECT_TRUE(commands().empty());
  notices_->click(notice, "default");
  EXPECT_EQ(commands().size(), 1u);
}

// Of the two toasts that have only a link, the upper-case https link opens and the ftp link does
// not. A toast with both a command and a link runs the command and opens nothing, and a toast with
// neither does nothing. So the opener ends with exactly one link and the command list with exactly
// one command.
TEST_F(NotifyFixture, BodyClickOpensOnlyOpenableLinksAndPrefersTheCommand) {
  for (std::string url : {"HTTPS://example.org/a", "ftp://example.org/b"}) {
    Toast t = toast("link");
    t.click_url = url;
    notices_->click(show(std::move(t)), "default");
  }
  Toast both = toast("both");
  both.click = copy_command("cmd");
  both.click_url = "https://example.org/c";
  notices_->click(show(std::move(both)), "default");
  notices_->click(show(toast("neither")), "default");

  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"HTTPS://example.org/a"});
  EXPECT_EQ(commands(), std::vector<ToastCommand>{copy_command("cmd")});
}

// Only buttons of kind "view" open their link, and only when is_openable_link accepts it. The
// "open" kind is ignored even with a web link, so two of the five clicks reach the opener, in
// button order.
TEST_F(NotifyFixture, ViewButtonsOpenOnlyWebAndMailLinks) {
  Toast t = toast("view");
  t.buttons = {service_button("view", "Web", "https://example.org"),
               service_button("view", "Mail", "MailTo:ann@example.org"),
               service_button("view", "File", "file:///etc/passwd"),
               service_button("view", "Ftp", "ftp://example.org"),
               service_button("open", "Other kind", "https://example.org/other")};
  platform::ShownNotice notice = show(std::move(t));
  // Keys a0 to a4 address the five buttons by their position.
  for (int i = 0; i < 5; ++i) notices_->click(notice, "a" + std::to_string(i));
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"https://example.org", "MailTo:ann@example.org"}));
}

TEST_F(NotifyFixture, CopyButtonCopiesOrShowsWhyNot) {
  Toast t = toast("copy");
  t.buttons = {service_button("copy", "Copy code", "", "123 456")};
  platform::ShownNotice notice = show(std::move(t));
  notices_->click(notice, "a0");
  EXPECT_EQ(clipboard_->text(), "123 456");

  // Once clipboard writes fail, the same click shows a second toast. That toast is not silent and
  // has no buttons. Its title quotes the button's label in curly quotes, and its body is the
  // failure text.
  clipboard_->fail_writes_with(platform::CLIPBOARD_HELD);
  notices_->click(notice, "a0");
  auto shown = notices_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].notice.title, "\u201C" "Copy code\u201D didn't work");
  EXPECT_EQ(shown[1].notice.body, platform::CLIPBOARD_HELD);
  EXPECT_FALSE(shown[1].notice.silent);
  EXPECT_TRUE(shown[1].notice.buttons.empty());

  // A second failure replaces the first failure toast.
  notices_->click(notice, "a0");
  // The third click's failure toast replaces the one shown by the second click, rather than adding
  // another.
  EXPECT_EQ(notices_->shown().back().replaces, shown[1].as);
}

// When an action carries a program command, only that command runs. The copy kind's value is never
// written, so the clipboard text stays empty (nullopt).
TEST_F(NotifyFixture, ButtonWithACommandRunsOnlyTheCommand) {
  Action both = service_button("copy", "Both", "", "from the service");
  both.command = copy_command("from the program");
  Toast t = toast("both");
  t.buttons = {both};
  notices_->click(show(std::move(t)), "a0");
  EXPECT_EQ(commands(), std::vector<ToastCommand>{copy_command("from the program")});
  EXPECT_EQ(clipboard_->text(), std::nullopt);
}

}  // namespace
