/*
 * Finds the menu entry a user-given name stands for and starts it. match_shortcut normalises the
 * request and tries stricter tests before looser ones, each over the whole list, taking the first
 * hit. launch_start_app fetches the shortcuts, matches, launches, and turns each failure into a
 * message for the user; find_shortcut_by_exe looks an entry up by its alt name instead.
 */
#include "actions/start_apps.h"

#include "actions/actions.h"

namespace actions {
namespace {

using App = platform::StartMenuApp;

// Returns a copy of the first entry that passes the test, or none.
std::optional<App> first_where(const std::vector<App>& apps, auto test) {
  for (const auto& a : apps)
    if (test(a)) return a;
  return std::nullopt;
}

// The part of an app id after its last ".", or all of it.
std::string last_id_part(const std::string& id) {
  auto dot = id.rfind('.');
  // "org.example.Calc" gives "Calc"; an id without a dot is returned whole.
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

}  // namespace

std::optional<App> match_shortcut(const std::vector<App>& apps, const std::string& requested) {
  std::string wanted = normalize_app_name(requested);
  if (wanted.empty()) return std::nullopt;
  auto name = [](const App& a) { return normalize_app_name(a.name); };
  // An exact name match anywhere in the list beats an earlier entry that only shares a prefix or
  // contains the request.
  if (auto a = first_where(apps, [&](const App& a) { return name(a) == wanted; })) return a;
  if (auto a = first_where(apps, [&](const App& a) {
        return normalize_app_name(a.alt_name) == wanted || normalize_app_name(a.app_id) == wanted ||
               normalize_app_name(last_id_part(a.app_id)) == wanted;
      }))
    return a;
  if (auto a = first_where(apps, [&](const App& a) { return name(a).starts_with(wanted); })) return a;
  return first_where(apps, [&](const App& a) { return name(a).find(wanted) != std::string::npos; });
}

// The list comes by value so the match can be moved out rather than copied.
std::optional<App> find_shortcut_by_exe(std::vector<App> apps, const std::string& key) {
  for (auto& a : apps)
    if (normalize_app_name(a.alt_name) == key) return std::move(a);
  return std::nullopt;
}

base::Result<std::string> launch_start_app(platform::DesktopApps& apps, const std::string& requested) {
  auto app = match_shortcut(apps.find_start_menu_shortcuts(), requested);
  if (!app)
    return base::error("Couldn't find an app called \u201c" + requested + "\u201d in the Start menu");
  // A failed launch reports the matched entry's name with the platform's error text.
  if (auto s = apps.launch(*app); !s) return base::error("Couldn't start " + app->name + ": " + s.error());
  return app->name;
}

}  // namespace actions
