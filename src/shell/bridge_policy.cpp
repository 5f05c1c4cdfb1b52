/*
 * Decides whether a bridge call from a page may run and how it is routed. admit_request classifies
 * the page as local or remote with is_local_page, then consults the permission tables through
 * has_grant and grant_fits, which match window, webview and page-URL patterns with label_matches;
 * names with the "plugin:" prefix are also checked against OFFERED.
 */
#include "shell/bridge_policy.h"

#include <array>

namespace shell {
namespace {

constexpr std::string_view BUILTIN_PREFIX = "plugin:";

// The built-in operations this shell offers: a page closes its own window.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> OFFERED = {{
    {"window", "close"},
}};

// A grant applies only to pages of its own kind; a remote grant must also match the page URL, and
// then any one window or webview pattern is enough.
bool grant_fits(const app::CommandGrant& g, const BridgeRequest& r, bool local) {
  if (g.local != local) return false;
  if (!g.local && !label_matches(g.remote_url, r.page_url)) return false;
  for (const auto& p : g.window_patterns) {
    if (label_matches(p, r.window_label)) return true;
  }
  for (const auto& p : g.webview_patterns) {
    if (label_matches(p, r.webview_label)) return true;
  }
  return false;
}

bool has_grant(const app::CommandPermissions& perms, const BridgeRequest& r, bool local) {
  // A denied name is refused before any allowed grant is looked at.
  if (perms.denied.find(r.name) != perms.denied.end()) return false;
  auto it = perms.allowed.find(r.name);
  if (it == perms.allowed.end()) return false;
  for (const auto& g : it->second) {
    if (grant_fits(g, r, local)) return true;
  }
  return false;
}

}  // namespace

bool is_local_page(std::string_view url) {
  return url.size() > APP_ORIGIN.size() && url.substr(0, APP_ORIGIN.size()) == APP_ORIGIN &&
         url[APP_ORIGIN.size()] == '/';
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point for the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and where in the label it began; on a later mismatch the star takes one
      // more character. Example, "a*c" against "abbc": the match retries after the first b, then
      // after the second, until c meets the end.
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

BridgeDecision admit_request(const app::CommandPermissions& permissions, const BridgeRequest& r) {
  BridgeDecision d;
  bool local = is_local_page(r.page_url);
  bool builtin = r.name.substr(0, BUILTIN_PREFIX.size()) == BUILTIN_PREFIX;
  if (!builtin) {
    // Without own_command_check the program's own pages run their commands with no grant; remote
    // pages always need one.
    if (local && !permissions.own_command_check) {
      d.route = BridgeRoute::own_command;
    } else if (has_grant(permissions, r, local)) {
      d.route = BridgeRoute::own_command;
    } else {
      d.error = not_allowed_text(r.name);
    }
    return d;
  }
  // Built-ins need a grant even from local pages.
  if (!has_grant(permissions, r, local)) {
    d.error = not_allowed_text(r.name);
    return d;
  }
  std::string_view rest = r.name.substr(BUILTIN_PREFIX.size());
  auto bar = rest.find('|');
  std::string_view group = bar == std::string_view::npos ? rest : rest.substr(0, bar);
  // Example: "plugin:window|close" gives group "window" and operation "close"; "plugin:window" has
  // no operation, so its not-found text uses the whole name.
  std::string_view op = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  for (const auto& [g, o] : OFFERED) {
    if (g == group && o == op) {
      d.route = BridgeRoute::builtin;
      d.group = std::string(group);
      d.operation = std::string(op);
      return d;
    }
  }
  d.route = BridgeRoute::not_found;
  d.error = not_found_text(op.empty() ? r.name : op);
  return d;
}

}  // namespace shell
