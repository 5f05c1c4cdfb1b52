/*
 * Opens URLs and files with GIO's default applications and reveals files in a file manager. Paths
 * are made absolute and turned into file URIs first. reveal asks the FileManager1 service on the
 * session bus to show the item, and if that call fails it opens the parent folder instead.
 */
#include "platform/linux/opener_gio.h"

#include <gio/gio.h>

namespace platform {
namespace {

constexpr int DBUS_TIMEOUT_MS = 1000;

// Frees e and returns its message, or the fallback when there is no error or no message.
std::string take_error(GError* e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return text;
}

// The file URI of an absolute path; empty when GLib refuses it.
std::string file_uri(const std::filesystem::path& path) {
  GError* e = nullptr;
  // GLib refuses relative paths, which is why callers make the path absolute first.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
  if (!uri) {
    if (e) g_error_free(e);
    return {};
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

base::Status launch_uri(const std::string& uri) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e))
    return base::error(take_error(e, "no application can open it"));
  return base::Status::success();
}

bool show_in_file_manager(const std::string& uri) {
  // Takes the shared session connection. Failing to get it counts as no file manager, so reveal
  // falls back to the folder.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const gchar* items[] = {uri.c_str(), nullptr};
  // ShowItems takes the URIs and a startup id, sent empty. The call may auto-start a file manager
  // and waits at most DBUS_TIMEOUT_MS.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

base::Status GioOpener::open_url(const std::string& url) { return launch_uri(url); }

base::Status GioOpener::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  // absolute() joins the path to the current folder without checking that the file exists.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return base::error(ec.message());
  std::string uri = file_uri(full);
  if (uri.empty()) return base::error("not a local file: " + full.string());
  return launch_uri(uri);
}

base::Status GioOpener::reveal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return base::error(ec.message());
  std::string uri = file_uri(full);
  if (uri.empty()) return base::error("not a local file: " + full.string());
  if (show_in_file_manager(uri)) return base::Status::success();
  // Fallback: the parent folder opens in its default handler, without the file being selected.
  std::string folder = file_uri(full.parent_path());
  if (folder.empty()) return base::error("not a local file: " + full.string());
  return launch_uri(folder);
}

}  // namespace platform
