#include "platform/linux/desktop_apps_gio.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace platform {
namespace {

constexpr std::string_view DESKTOP_SUFFIX = ".desktop";

bool listed_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d)
    if (std::filesystem::equivalent(dir, *d, ec)) return true;
  return std::filesystem::equivalent(dir, g_get_user_data_dir(), ec);
}

// The program the entry's Exec line starts, past any wrapper.
std::optional<std::string> program_name(GAppInfo* app) {
  const char* line = g_app_info_get_commandline(app);
  gchar** argv = nullptr;
  if (!line || !g_shell_parse_argv(line, nullptr, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> words;
  for (gchar** a = argv; *a; ++a) words.emplace_back(*a);
  g_strfreev(argv);
  return exec_program_name(words);
}

std::optional<StartMenuApp> app_of(GDesktopAppInfo* info, std::string_view fallback_id) {
  GAppInfo* app = G_APP_INFO(info);
  // An entry read from its file (the export folders) shows even when Hidden.
  if (!g_app_info_should_show(app) || g_desktop_app_info_get_is_hidden(info)) return std::nullopt;
  const char* file = g_desktop_app_info_get_filename(info);
  const char* name = g_app_info_get_name(app);
  if (!file || !name) return std::nullopt;
  // Uninstallers, read-me files and help pages are not apps to start.
  std::string lower = base::to_lower_unicode(name);
  for (const char* word : {"uninstall", "readme", "help"})
    if (lower.find(word) != std::string::npos) return std::nullopt;
  StartMenuApp a;
  a.name = name;
  a.alt_name = program_name(app).value_or(a.name);
  const char* id = g_app_info_get_id(app);
  std::string_view full_id = id ? std::string_view(id) : fallback_id;
  if (full_id.ends_with(DESKTOP_SUFFIX)) full_id.remove_suffix(DESKTOP_SUFFIX.size());
  a.app_id = std::string(full_id);
  a.path = file;
  return a;
}

}  // namespace

std::vector<std::filesystem::path> app_export_folders() {
  std::vector<std::filesystem::path> out = {"/var/lib/flatpak/exports/share",
                                            "/var/lib/snapd/desktop"};
  out.push_back(std::filesystem::path(g_get_user_data_dir()) / "flatpak/exports/share");
  return out;
}

std::vector<StartMenuApp> GioDesktopApps::find_start_menu_shortcuts() {
  std::vector<StartMenuApp> apps;
  std::set<std::string> ids;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    if (G_IS_DESKTOP_APP_INFO(l->data))
      if (auto a = app_of(G_DESKTOP_APP_INFO(l->data), {})) {
        ids.insert(a->app_id);
        apps.push_back(std::move(*a));
      }
  }
  g_list_free_full(all, g_object_unref);

  std::error_code ec;
  for (const auto& share : app_export_folders()) {
    if (!std::filesystem::is_directory(share, ec) || listed_data_dir(share)) continue;
    std::filesystem::directory_iterator it(share / "applications", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string file = it->path().string();
      if (!file.ends_with(DESKTOP_SUFFIX)) continue;
      GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
      if (!info) continue;
      std::string id = it->path().filename().string();
      if (auto a = app_of(info, id); a && ids.insert(a->app_id).second) apps.push_back(std::move(*a));
      g_object_unref(info);
    }
  }
  sort_start_menu_apps(apps);
  return apps;
}

base::Status GioDesktopApps::launch(const StartMenuApp& app) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(app.path.c_str());
  if (!info) return base::error("its desktop entry can't be read");
  GError* err = nullptr;
  gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err);
  g_object_unref(info);
  if (ok) return base::Status::success();
  std::string text = err && err->message ? err->message : "it did not start";
  g_clear_error(&err);
  return base::error(text);
}

}  // namespace platform
