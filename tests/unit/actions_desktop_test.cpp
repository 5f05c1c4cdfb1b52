// notify, open_url, open_app and clipboard over fake desktop parts.

#include "actions_fixture.h"

#include "actions/start_apps.h"

namespace {

using actions_test::ActionsTest;
using base::Json;

// Checks the notify, open_url, open_app and clipboard actions against the fixture's fake notices,
// opener, app list and clipboard, and tests the start-menu matching and sorting directly. Most
// cases run the action and compare its ok flag and message; some also check what reached the
// fakes.
TEST_F(ActionsTest, NotifyShowsTheToastWithItsTagTitleAndLink) {
  auto o = run("notify", {{"message", "Time to go"}, {"click", "mailto:x@y"}, {"url", "https://a.example"}});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "Shown");
  EXPECT_TRUE(o.outputs.is_null());
  auto shown = notices->shown();
  ASSERT_EQ(shown.size(), 1u);
  // With no title given, the toast takes "Morning" as its title.
  EXPECT_EQ(shown[0].notice.title, "Morning");
  EXPECT_EQ(shown[0].notice.body, "Time to go");
  // The click text is not a web link and wins over url: the toast opens nothing.
  EXPECT_FALSE(shown[0].notice.clickable);

  // Id 8 keeps this run apart from the first; a web link in click makes the toast clickable.
  run("notify", {{"title", "T"}, {"click", "https://b.example"}}, 8);
  EXPECT_TRUE(notices->shown().back().notice.clickable);
}

TEST_F(ActionsTest, NotifyKeysReplaceAndActionsStandSideBySide) {
  run("notify", {{"title", "one"}, {"key", "door"}}, 1);
  // The same key as the first toast, so this one replaces it.
  run("notify", {{"title", "two"}, {"key", "door"}}, 2);
  run("notify", {{"title", "three"}}, 3);
  auto shown = notices->shown();
  ASSERT_EQ(shown.size(), 3u);
  ASSERT_TRUE(shown[1].replaces.has_value());
  // The replaced toast is named by what the first toast was shown as.
  EXPECT_EQ(*shown[1].replaces, shown[0].as);
  // Without a key, a toast stands beside the others.
  EXPECT_FALSE(shown[2].replaces.has_value());
}

TEST_F(ActionsTest, NotifyPriorityIsClampedAndTruncated) {
  struct Case {
    Json priority;
    bool silent;
    platform::NoticeUrgency urgency;
    bool stays;
  } cases[] = {
      {9, false, platform::NoticeUrgency::critical, true},
      {0, true, platform::NoticeUrgency::low, false},
      {-3, true, platform::NoticeUrgency::low, false},
      {2.9, true, platform::NoticeUrgency::normal, false},
      {"4", false, platform::NoticeUrgency::critical, false},
      {nullptr, false, platform::NoticeUrgency::normal, false},
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority.dump());
    Json params = {{"title", "x"}};
    // The null case leaves the priority out, rather than sending a null.
    if (!c.priority.is_null()) params["priority"] = c.priority;
    ASSERT_TRUE(run("notify", params, id++).ok);
    auto n = notices->shown().back().notice;
    EXPECT_EQ(n.silent, c.silent);
    EXPECT_EQ(n.urgency, c.urgency);
    EXPECT_EQ(n.stays, c.stays);
  }
}

TEST_F(ActionsTest, NotifyFailures) {
  auto o = run("notify", Json::object());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Nothing to show: the title and message are empty");
  // From here on the fake notices refuse every show with this text, and the message carries it
  // after "Couldn't show it: ".
  notices->fail_with("the server said no");
  o = run("notify", {{"title", "x"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Couldn't show it: the server said no");
}

TEST_F(ActionsTest, OpenUrlOpensOnlyWebLinks) {
  struct Case {
    std::string url;
    bool ok;
    std::string message;
  } cases[] = {
      {"HTTPS://example.com/a", true, "Opened in the browser"},
      {"https://example.com/a b", false, "Only http and https links can be opened"},
      {"mailto:someone@example.com", false, "Only http and https links can be opened"},
      {"", false, "Only http and https links can be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto o = run("open_url", {{"url", c.url}});
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.message, c.message);
  }
  // Only the accepted link reached the opener, given unchanged.
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"HTTPS://example.com/a"});
  // An opener error is passed on after "Couldn't open it: ".
  opener->on_open([](const std::string&) { return base::Status(base::error("no browser")); });
  auto o = run("open_url", {{"url", "http://x.example"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Couldn't open it: no browser");
}

std::vector<platform::StartMenuApp> menu() {
  // Each entry is a name, another name for the program, an app id and the path the launch uses.
  return {{"Foobar Tools", "foobar", "org.example.FoobarTools", "/a/foobar.desktop"},
          {"Foo", "foo-bin", "foo", "/a/foo.desktop"},
          {"Tools.Report Builder", "rb", "Tools.Report Builder", "/a/rb.desktop"},
          {"Calculator", "gnome-calculator", "org.gnome.Calculator", "/a/calc.desktop"}};
}

TEST(StartApps, TheFourMatchingPasses) {
  struct Case {
    std::string requested;
    std::optional<std::string> found;
  } cases[] = {
      {"foo", "Foo"},                      // exact beats a prefix earlier in the list
      {"FOO.exe", "Foo"},
      {"foob", "Foobar Tools"},            // prefix
      {"tools", "Tools.Report Builder"},   // prefix
      {"bar", "Foobar Tools"},             // substring
      {"gnome-calculator", "Calculator"},  // alt name
      {"calculator", "Calculator"},
      {"FoobarTools", "Foobar Tools"},     // app id's last part
      {"report builder", "Tools.Report Builder"},
      {" -- ", std::nullopt},
      {".exe", std::nullopt},
      {"zzz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto m = actions::match_shortcut(menu(), c.requested);
    EXPECT_EQ(m ? std::optional<std::string>(m->name) : std::nullopt, c.found);
  }
}

TEST(StartApps, NamesSortWithoutRegardToCaseAndDuplicatesGo) {
  std::vector<platform::StartMenuApp> apps = {
      {"cherry", "", "", "1"}, {"Banana", "", "", "2"}, {"apple", "", "", "3"}, {"APPLE", "", "", "4"}};
  platform::sort_start_menu_apps(apps);
  ASSERT_EQ(apps.size(), 3u);
  // Sorting ignores case, and of "apple" and "APPLE" only the first stays, the one with path 3.
  EXPECT_EQ(apps[0].path, "3");
  EXPECT_EQ(apps[1].name, "Banana");
  EXPECT_EQ(apps[2].name, "cherry");
}

TEST_F(ActionsTest, OpenAppLaunchesTheMatchOrSaysWhy) {
  apps->apps = menu();
  struct Case {
    std::string app;
    bool ok;
    std::string message;
  } cases[] = {
      {"foob", true, "Opened Foobar Tools"},
      {"   ", false, "Which app? The app name is empty"},
      {"Nothing Here!", false, "Couldn't find an app called \u201cNothing Here!\u201d in the Start menu"},
      {"...", false, "Couldn't find an app called \u201c...\u201d in the Start menu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    auto o = run("open_app", {{"app", c.app}});
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.message, c.message);
  }
  ASSERT_EQ(apps->launched.size(), 1u);
  // Only the first case launched, and the launch went by the desktop file's path.
  EXPECT_EQ(apps->launched[0].path, "/a/foobar.desktop");
  // A launch error is given after "Couldn't start" and the app's menu name.
  apps->launch_error = "Failed to execute child process";
  auto o = run("open_app", {{"app", "foo"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Couldn't start Foo: Failed to execute child process");
}

TEST_F(ActionsTest, ClipboardCopiesStringsAsReceived) {
  struct Case {
    Json params;
    std::string copied;
  } cases[] = {
      {{{"text", "  two lines\n"}}, "  two lines\n"},
      {Json::object(), ""},
      {{{"text", 12}}, "12"},
      {{{"text", true}}, "true"},
      {{{"text", std::string(20005, 'a')}}, std::string(20000, 'a')},
  };
  for (const auto& c : cases) {
    auto o = run("clipboard", c.params);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.message, "Copied to the clipboard");
    EXPECT_EQ(clipboard->text(), c.copied);
  }
  // A held clipboard is reported with the clipboard error's own text after the prefix.
  clipboard->fail_writes_with(platform::CLIPBOARD_HELD);
  auto o = run("clipboard", {{"text", "x"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, std::string("Couldn't use the clipboard: ") + platform::CLIPBOARD_HELD);
}

}  // namespace
