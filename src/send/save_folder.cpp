/*
 * Decides where received files are saved and which received things may be opened.
 * effective_save_dir and folder_label combine the configured save_dir with the platform folders of
 * the running SendApp. pick_save_dir and reset_save_dir change save_dir under the config lock and
 * save it. open_received passes a path to the platform opener only after may_open_path accepts it,
 * and open_link passes on only http(s) addresses. Before set_send_app has run, or when the app has
 * no platform, the running_ helpers give null, so only the settings count and nothing is opened.
 */
#include "send/save_folder.h"

#include "base/utf8.h"
#include "config/config.h"
#include "send/send_app.h"

namespace sending {
namespace {

// Null before set_send_app or without a platform; callers then fall back to the settings alone.
platform::Folders* running_folders() {
  const SendApp* cell = send_app();
  if (!cell || !cell->app.platform) return nullptr;
  return cell->app.platform->folders.get();
}

std::shared_ptr<platform::Opener> running_opener() {
  const SendApp* cell = send_app();
  if (!cell || !cell->app.platform) return nullptr;
  return cell->app.platform->opener;
}

std::string trim_white(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

// Equal as paths: component by component, a trailing separator ignored.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // A trailing separator iterates as an empty element, so rebuilding from the non-empty parts
  // makes "/a/b/" equal "/a/b".
  auto strip = [](const std::filesystem::path& p) {
    std::filesystem::path out;
    for (const auto& part : p)
      if (!part.empty()) out /= part;
    return out;
  };
  return strip(a) == strip(b);
}

// The canonical form of an existing path (links resolved); none when it
// cannot be resolved.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Component-wise prefix test that needs at least one extra part, so the folder is not inside
// itself; "/save/x" is inside "/save", "/saved" is not.
bool is_inside(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    // Skips the empty element that a trailing separator on the folder produces.
    if (f->empty()) continue;
    if (i == inner.end() || *i != *f) return false;
  }
  return i != inner.end();
}

}  // namespace

std::filesystem::path effective_save_dir(const config::Config& settings,
                                         platform::Folders* folders) {
  // A save_dir of only whitespace counts as unset.
  std::string chosen = trim_white(settings.save_dir);
  if (!chosen.empty()) return std::filesystem::path(chosen);
  if (folders) {
    if (auto d = folders->downloads()) return *d;
    if (auto h = folders->home()) return *h / "Downloads";
  }
  return ".";
}

std::filesystem::path effective_save_dir(const config::Config& settings) {
  return effective_save_dir(settings, running_folders());
}

std::string folder_label(const std::filesystem::path& folder, platform::Folders* folders) {
  if (folders) {
    if (auto d = folders->downloads(); d && same_path(*d, folder)) return "Downloads";
  }
  std::filesystem::path last;
  // Skips the root and the empty trailing element, so "/home/u/Music/" gives "Music"; "/" has no
  // such part and falls back to its whole text.
  for (const auto& part : folder)
    if (!part.empty() && part != "/") last = part;
  if (last.empty()) return folder.string();
  return base::scalars_to_utf8(base::utf8_to_scalars(last.string()));
}

std::string folder_label(const std::filesystem::path& folder) {
  return folder_label(folder, running_folders());
}

base::Result<std::optional<std::string>> pick_save_dir(const state::AppHandle& app,
                                                       const state::StatePtr& state) {
  if (!app.platform || !app.platform->folder_picker)
    return base::error("There is no folder chooser here.");
  auto picked = app.platform->folder_picker->pick_folder(SAVE_DIR_PICKER_TITLE);
  if (!picked) return base::error(picked.error());
  // A successful pick holding no path is a cancel; the settings are left untouched.
  if (!picked.value()) return std::optional<std::string>();
  // The lock is held through save_config, so the saved file reflects this change; if the save
  // fails, the new value still stays in memory.
  auto settings = state->config.lock();
  settings->save_dir = picked.value()->string();
  if (auto saved = config::save_config(*settings); !saved) return base::error(saved.error());
  return std::optional<std::string>(settings->save_dir);
}

base::Result<std::string> reset_save_dir(const state::StatePtr& state) {
  auto settings = state->config.lock();
  settings->save_dir.clear();
  if (auto saved = config::save_config(*settings); !saved) return base::error(saved.error());
  // The one-argument form uses the running folders, so an emptied setting answers the download
  // folder when one is known.
  return effective_save_dir(*settings).string();
}

bool may_open_path(const state::StatePtr& state, const std::string& path) {
  if (path.empty()) return false;
  {
    // An exact string match with a received file's path is enough, without resolving anything.
    auto received = state->received.lock();
    for (const ReceivedItem& item : *received)
      if (item.kind == "file" && item.path == path) return true;
  }
  // Both sides go through canonical, so symbolic links and ".." are compared after resolution; if
  // either path cannot be resolved, for instance because it no longer exists, the answer is no.
  const auto folder = resolved(effective_save_dir(state->config.copy()));
  const auto target = resolved(path);
  return folder && target && is_inside(*target, *folder);
}

void open_received(const state::StatePtr& state, const std::string& path, bool folder) {
  if (!may_open_path(state, path)) return;
  if (folder) return show_in_folder(path);
  if (auto opener = running_opener()) (void)opener->open_path(path);
}

void show_in_folder(const std::string& path) {
  if (auto opener = running_opener()) (void)opener->reveal(path);
}

bool is_web_address(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

void open_link(const std::string& url) {
  if (!is_web_address(url)) return;
  if (auto opener = running_opener()) (void)opener->open_url(url);
}

}  // namespace sending
