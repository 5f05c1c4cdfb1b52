/*
 * Checks shell::admit_request, which routes a bridge request by command name, window label and
 * page address against app::command_permissions. Also checks shell::label_matches, the glob used
 * for window labels. A request first needs a page the program serves, otherwise it is refused.
 * Names without the plugin: prefix then go to the program's own dispatcher without a grant check.
 * Plugin commands need a grant for the window and are refused when a denied entry exists. Granted
 * ones are either routed as built-ins or reported not found when the shell does not offer them.
 */
#include "shell/bridge_policy.h"

#include <gtest/gtest.h>

namespace {

using shell::BridgeRoute;

// One request and its expected outcome. The error text is compared exactly, so wording changes
// break these cases.
struct Case {
  const char* what;
  const char* name;
  const char* window;
  const char* url;
  BridgeRoute route;
  const char* error;  // "" when none
};

// ASK_PAGE differs only by its fragment; both count as a page the program serves.
constexpr const char* PAGE = "app://localhost/index.html";
constexpr const char* ASK_PAGE = "app://localhost/index.html#ask=7";

TEST(BridgePolicy, AdmitsOrRefusesByNameWindowAndOrigin) {
  const Case cases[] = {
      {"own command from main", "status", "main", PAGE, BridgeRoute::own_command, ""},
      {"own command from a question window", "ask_get", "ask-7", ASK_PAGE,
       BridgeRoute::own_command, ""},
      // Own commands from the program's pages skip the grant; the dispatcher
      // decides "not found" itself.
      {"own command from a window outside the patterns", "status", "other", PAGE,
       BridgeRoute::own_command, ""},
      {"unknown own name goes to the dispatcher", "no_such_command", "main", PAGE,
       BridgeRoute::own_command, ""},
      {"window close from a question window", "plugin:window|close", "ask-7", ASK_PAGE,
       BridgeRoute::builtin, ""},
      {"window close from main", "plugin:window|close", "main", PAGE, BridgeRoute::builtin, ""},
      {"granted built-in the shell does not offer", "plugin:window|title", "main", PAGE,
       BridgeRoute::not_found, "Command title not found"},
      {"start at login is granted but not offered", "plugin:autostart|is_enabled", "main", PAGE,
       BridgeRoute::not_found, "Command is_enabled not found"},
      {"show a window is not granted", "plugin:window|show", "main", PAGE, BridgeRoute::refused,
       "Command plugin:window|show not allowed by ACL"},
      {"dialogs are not granted", "plugin:dialog|open", "main", PAGE, BridgeRoute::refused,
       "Command plugin:dialog|open not allowed by ACL"},
      {"updates are not granted", "plugin:updater|check", "ask-7", ASK_PAGE, BridgeRoute::refused,
       "Command plugin:updater|check not allowed by ACL"},
      {"unknown group", "plugin:nothing|close", "main", PAGE, BridgeRoute::refused,
       "Command plugin:nothing|close not allowed by ACL"},
      // Patterns are case-sensitive and "ask-*" needs its dash.
      {"capital Main has no grant", "plugin:window|close", "Main", PAGE, BridgeRoute::refused,
       "Command plugin:window|close not allowed by ACL"},
      {"ask without dash has no grant", "plugin:window|close", "ask7", PAGE, BridgeRoute::refused,
       "Command plugin:window|close not allowed by ACL"},
      {"bare ask- matches ask-*", "plugin:window|close", "ask-", PAGE, BridgeRoute::builtin, ""},
      // A page the program does not serve gets nothing, in any window.
      {"own command from a remote page", "status", "main", "https://example.com/",
       BridgeRoute::refused, "Command status not allowed by ACL"},
      {"built-in from a remote page", "plugin:window|close", "main", "https://example.com/",
       BridgeRoute::refused, "Command plugin:window|close not allowed by ACL"},
      {"file page is remote", "get_config", "main", "file:///tmp/index.html",
       BridgeRoute::refused, "Command get_config not allowed by ACL"},
      {"look-alike host is remote", "get_config", "main", "app://localhost.evil/index.html",
       BridgeRoute::refused, "Command get_config not allowed by ACL"},
      {"no page address is remote", "status", "main", "", BridgeRoute::refused,
       "Command status not allowed by ACL"},
  };
  const auto perms = app::command_permissions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The window label is passed in both the second and third fields. Built-in decisions also
    // split the name into group and operation, which are "window" and "close" for every built-in
    // case here.
    auto d = shell::admit_request(perms, {c.name, c.window, c.window, c.url});
    EXPECT_EQ(d.route, c.route);
    EXPECT_EQ(d.error, c.error);
    if (c.route == BridgeRoute::builtin) {
      EXPECT_EQ(d.group, "window");
      EXPECT_EQ(d.operation, "close");
    }
  }
}

// A denied entry identical to the grant is added beside it, and refusal wins.
TEST(BridgePolicy, DeniedEntryWinsOverAGrant) {
  auto perms = app::command_permissions();
  perms.denied["plugin:window|close"] = perms.allowed["plugin:window|close"];
  auto d = shell::admit_request(perms, {"plugin:window|close", "main", "main", PAGE});
  EXPECT_EQ(d.route, BridgeRoute::refused);
}

// '*' matches any run of characters, including none and including '/'. '?' matches exactly one
// character. Matching is case-sensitive and covers the whole label, so an empty pattern matches
// only an empty label.
TEST(BridgePolicy, LabelGlob) {
  struct G {
    const char* pattern;
    const char* label;
    bool match;
  };
  const G cases[] = {
      {"main", "main", true},      {"main", "main2", false},    {"main", "mai", false},
      {"ask-*", "ask-", true},     {"ask-*", "ask-42", true},   {"ask-*", "ask-a/b", true},
      {"ask-*", "Ask-1", false},   {"ask-*", "xask-1", false},  {"*", "", true},
      {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},    {"a?c", "abc", true},
      {"a?c", "ac", false},        {"*-*", "ask-1", true},      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.match)
        << c.pattern << " vs " << c.label;
  }
}

}  // namespace
