// App names applied to processes and to the app and battery subscriptions.

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "actions/app_processes.h"

namespace {

using base::Json;

// Lower-cases (non-ASCII letters too), drops white space and the characters + - _ . and removes a
// trailing ".exe" in any case after trimming; a bare "exe" with no dot stays.
TEST(AppNames, NormalizedNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" Google Chrome ", "googlechrome"}, {"Notepad++.EXE", "notepad"}, {"my-app.exe", "myapp"},
      {"exe", "exe"},                      {".exe", ""},                 {"   ", ""},
      {"+-_.", ""},                        {"Äpfel", "äpfel"},           {"tool.exe ", "tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::normalize_app_name(c.in), c.out) << c.in;
}

// Only an all-lower or all-upper ".exe" is removed, so "App.Exe" is left whole; the ProcessInfo is
// built as {pid, name, path, arguments}.
TEST(AppNames, StripExe) {
  struct Case {
    std::string name, out;
  } cases[] = {{"Code.exe", "Code"}, {"SETUP.EXE", "SETUP"}, {"App.Exe", "App.Exe"}, {".exe", ""}, {"gedit", "gedit"}};
  for (const auto& c : cases) EXPECT_EQ(actions::strip_exe({1, c.name, std::nullopt, {}}), c.out) << c.name;
}

// The name, path and arguments that normalise to the same text give one entry ("code"); a name
// that normalises to nothing, and an argument ending in a separator, add nothing.
TEST(AppNames, ProcessNames) {
  struct Case {
    const char* name;
    platform::ProcessInfo process;
    std::vector<std::string> names;
  } cases[] = {
      {"one name from all three", {1, "Code.exe", "C:\\Apps\\Code.exe", {"C:\\Apps\\Code.exe"}}, {"code"}},
      {"Linux paths", {1, "python3.11", "/usr/bin/python3.11", {"/usr/bin/python3", "app.py"}},
       {"python311", "python3"}},
      {"only the name", {1, "gedit", std::nullopt, {}}, {"gedit"}},
      {"nothing usable", {1, "---", std::nullopt, {}}, {}},
      {"an argument ending in a separator", {1, "tool", "/opt/tool", {"/opt/dir/"}}, {"tool"}},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::process_names(c.process), c.names) << c.name;
}

TEST(AppNames, AppParams) {
  // Entries that are not strings, or that normalise to nothing, are dropped; the rest are only
  // trimmed. "any" counts only as a JSON boolean, so the text "true" gives false.
  auto p = actions::read_app_params({{"apps", {1, nullptr, "+++", "  Visual Studio Code ", "GIMP"}}, {"any", "true"}});
  EXPECT_EQ(p.apps, (std::vector<std::string>{"Visual Studio Code", "GIMP"}));
  EXPECT_FALSE(p.any);
  EXPECT_TRUE(actions::read_app_params({{"any", true}}).any);
  auto none = actions::read_app_params(Json::array({"x"}));
  EXPECT_TRUE(none.apps.empty());
  EXPECT_FALSE(none.any);
}

TEST(AppNames, Levels) {
  // Only whole numbers strictly between 0 and 100 are kept, in order and with repeats; floats,
  // negatives and strings are dropped, and a non-array gives an empty list.
  EXPECT_EQ(actions::read_levels({{"levels", {20, 0, 100, 20, 15.5, -5, 99, "30"}}}),
            (std::vector<std::uint8_t>{20, 20, 99}));
  EXPECT_TRUE(actions::read_levels({{"levels", 20}}).empty());
}

TEST(AppNames, ListTests) {
  // The normalised app name must lie inside the process name ("code" inside "vscode"), not the
  // other way round; the equality test compares normalised forms, so "Google Chrome" equals
  // "google-chrome".
  EXPECT_TRUE(actions::name_contains_any_app({"Code"}, "vscode"));
  EXPECT_FALSE(actions::name_contains_any_app({"Visual Studio Code"}, "code"));
  EXPECT_TRUE(actions::name_equals_any_app({"x", "Google Chrome"}, "google-chrome"));
  EXPECT_FALSE(actions::name_equals_any_app({"Chrome"}, "google-chrome"));
}

}  // namespace
