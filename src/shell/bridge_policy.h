#pragma once
// Who may call what over the command bridge. Pure: the shell asks, these
// functions decide, nothing here touches a window.

#include <string>
#include <string_view>

#include "app/context.h"

namespace shell {

// The origin of the program's own pages.
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

// Whether the page at this address is one of the program's own.
bool is_local_page(std::string_view url);

// Glob match of a whole label: "*" is any run of characters, "?" any one
// character, everything else itself, case-sensitively.
bool label_matches(std::string_view pattern, std::string_view label);

struct BridgeRequest {
  std::string_view name;  // as the page sent it
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;
};

enum class BridgeRoute {
  own_command,  // hand to the command dispatcher
  builtin,      // a built-in operation the shell runs itself
  refused,      // error holds the refusal
  not_found,    // error holds the "not found" text
};

struct BridgeDecision {
  BridgeRoute route = BridgeRoute::refused;
  std::string group;      // builtin only
  std::string operation;  // builtin only
  std::string error;
};

// "Command {name} not allowed by ACL" and "Command {name} not found".
std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

// Admits or refuses one request. Built-in operations are named
// "plugin:<group>|<operation>"; every other name is one of the program's own
// commands, whose "not found" the dispatcher decides.
BridgeDecision admit_request(const app::CommandPermissions& permissions, const BridgeRequest& r);

}  // namespace shell
