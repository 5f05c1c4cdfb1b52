#pragma once
// The shell's parts as they see each other. GTK and WebKit: main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.h"

namespace shell {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

// What a new window looks like.
struct WindowSpec {
  std::string label;
  std::string page;  // relative to the program's pages: "index.html", "index.html#ask=7"
  std::string title;
  int width = 420;
  int height = 560;
  bool resizable = true;
  bool always_on_top = false;
  bool center = false;
  bool visible = true;
  bool title_from_page = false;  // follow the page's document title
  // Where the window's top left corner goes, in place of centring it.
  std::optional<std::pair<int, int>> position;
  // The smallest size the window can be given (width, height).
  std::optional<std::pair<int, int>> min_size;
  // A window whose view shares its web process (the engine's related view).
  const Window* related = nullptr;
};

// The open window with this label, or nullptr.
Window* find_window(std::string_view label);

// Creates and loads a window; an error when the label is taken.
base::Result<Window*> create_window(const WindowSpec& spec);

// Runs the window-event handler for a close request and hides or closes.
void request_close(std::string_view label);

// The shell's web context, with the app:// scheme registered.
WebKitWebContext* web_context();

// The permissions and hooks of the running application.
const app::CommandPermissions& permissions();
const Hooks& hooks();

// Serves app:// from the embedded assets on this context.
void register_app_scheme(WebKitWebContext* context);

// Puts the command bridge "vantrel" on the window's content manager.
void attach_bridge(Window& window);

// Leaves only the editing entries in the web view's right-click menu.
void attach_context_menu(Window& window);

// Whether bridge calls and page loads are logged to stderr (VANTREL_LOG_BRIDGE=1).
bool bridge_log_enabled();

// Starts following whether a tray host shows the tray icon. Main thread.
void watch_tray_host();

// Tells the tray host watch whether the icon is registered with a
// StatusNotifierWatcher, as AppIndicator reports it. Main thread.
void set_tray_registered_main(bool registered);

// Tells it whether an XEmbed tray holds the icon AppIndicator fell back to.
// Main thread.
void set_tray_embedded_main(bool embedded);

// Shows or hides the tray icon, when there is one. Main thread.
void set_tray_visible_main(bool visible);


}  // namespace shell
