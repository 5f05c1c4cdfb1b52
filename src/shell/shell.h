#pragma once
// The desktop shell: the GTK main loop, the windows and their web views, the
// app:// pages, the command bridge and the tray. This header is free of GTK;
// everything it declares is callable from any thread unless it says "main
// thread". GTK and WebKit are touched only on the main thread.
//
// Life: run() creates the window "main" from the context, runs hooks.setup once
// when the loop is ready, then serves window, tray and bridge events until
// quit() ends the loop with its exit code.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/context.h"
#include "app/tray_menu.h"
#include "app/window_events.h"
#include "base/result.h"

namespace shell {

struct Hooks {
  // Runs once on the main thread when the loop is ready; an error ends the run.
  std::function<base::Status()> setup;
  // Hands a call of one of the program's own commands to the dispatcher;
  // false when it does not know the name.
  std::function<bool(app::Call)> invoke;
  // Says what a window event does to the window with that label, given
  // whether a tray host shows the tray icon.
  std::function<app::CloseAction(std::string_view label, app::WindowEvent, bool tray_shown)>
      on_window_event;
};

// Runs the application until quit(); returns its exit code, or an error when
// the shell cannot be built or the setup step fails. SIGTERM, SIGINT and
// SIGHUP quit with 0, as "Quit" in the tray does; a second one while quitting
// ends the process. Main thread.
base::Result<int> run(const app::AppContext& context, Hooks hooks);

// Makes this process the program's one copy in the session, under the
// application id `app_id` on the session bus. False when a copy already runs:
// it has been asked to show its main window, and this process is to end.
// True without a session bus. Main thread, before run() and before the
// settings are read.
bool become_single_instance(std::string_view app_id);

// Lets go of the application id before this process replaces itself, so the
// new program does not take itself for a second copy; reclaim takes it back
// when the replacement failed. Both do nothing without a registered copy.
void release_single_instance();
void reclaim_single_instance();

// Runs fn on the main thread: at once when already there, else posted to the loop.
void post_to_main(std::function<void()> fn);

// Whether the caller is on the thread that runs the loop.
bool on_main_thread();

// Takes the windows and the tray icon off the screen and ends the loop with
// this exit code; from then on SIGTERM, SIGINT and SIGHUP end the process at
// once.
void quit(int code);

// Hides every window and the tray, leaves the loop and runs `step` on the main
// thread; `step` replaces the process or returns why it could not, and then
// the tray comes back, the loop runs on and that error is returned here.
// Blocks the caller; not for the main thread.
base::Status run_outside_loop(std::function<base::Status()> step);

// Shows the window "main" and gives it the focus.
void show_main_window();

// Opens the question window "ask-<id>" (400 x 280, centred, above other
// windows, titled `title` or "Vantrel" when empty) on the page of that ask, or
// shows and focuses it when it is open.
void open_ask_window(std::int64_t id, std::string title);

// Asks the window with this label to close, as its close button does: the
// window-event handler decides whether it hides or closes.
void close_window(std::string_view label);

// Creates the tray icon "main" with the menu that build() makes; chosen items
// go to on_item with their id. Main thread.
base::Status create_tray(std::function<app::TrayMenu()> build,
                         std::function<void(const std::string& id)> on_item);

// Whether a tray host shows the tray icon, as last seen: a StatusNotifierItem
// host while the icon is registered with the watcher, or an XEmbed tray that
// holds the icon AppIndicator fell back to without one; false before
// create_tray.
bool tray_host_present();

// Replaces the tray menu with a fresh build(); nothing when there is no tray.
// Main thread.
void rebuild_tray_menu_main();

}  // namespace shell
