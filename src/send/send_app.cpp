/*
 * Keeps the process-wide SendApp pair and the entry points that reach sending from outside a
 * command. set_send_app fills an atomic cell once; send_app, request_tray_refresh,
 * reveal_main_window and handle_tray_send_item read the cell and do nothing while it is null.
 * init_send fills the cell and installs the ring-stop callback.
 */
#include "send/send_app.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "notify/notify.h"
#include "base/task_pool.h"
#include "send/devices.h"
#include "send/receive.h"
#include "send/ring.h"
#include "send/save_folder.h"
#include "send/send.h"
#include "send/transfers.h"

namespace sending {
namespace {

std::atomic<const SendApp*> APP{nullptr};

}  // namespace

void set_send_app(const state::AppHandle& app, const state::StatePtr& state) {
  static std::once_flag once;
  // call_once keeps the first pair; the SendApp is never deleted, so pointers handed out by
  // send_app stay valid.
  std::call_once(once, [&] { APP.store(new SendApp{app, state}); });
}

const SendApp* send_app() { return APP.load(); }

void request_tray_refresh() {
  const SendApp* a = send_app();
  if (a && a->app.refresh_tray_menu) a->app.refresh_tray_menu();
}

void reveal_main_window() {
  const SendApp* a = send_app();
  if (a && a->app.show_main_window) a->app.show_main_window();
}

void init_send(const state::AppHandle& app, const state::StatePtr& state) {
  set_send_app(app, state);
  install_ring_stop_callback();
}

void start_device_refresh(const state::StatePtr& state) {
  // The thread holds its own copy of the state pointer and is never joined.
  std::thread([state] { device_refresh_loop(state); }).detach();
}

void show_send_result(const std::string& title, const std::string& body, bool ok) {
  notify::Toast toast;
  toast.tag = "vantrel-send-result";
  toast.title = title;
  toast.body = body;
  toast.priority = ok ? 2 : 3;
  notify::show_toast(std::move(toast));
}

void handle_tray_send_item(std::string_view id) {
  const SendApp* a = send_app();
  if (!a) return;
  if (id == "stopring") {
    stop_ring();
    return;
  }
  // Every prefix is five bytes: "ring:abc" gives "ring:" and device id "abc"; shorter items other
  // than "stopring" are ignored.
  if (id.size() < 5) return;
  std::string_view prefix = id.substr(0, 5);
  std::string to(id.substr(5));
  if (prefix == "clip:")
    spawn_clipboard_task(a->state, to);
  else if (prefix == "file:")
    send_files_to(a->app, a->state, to, /*from_tray=*/true);
  else if (prefix == "ring:")
    spawn_ring_task(a->state, to);
}

}  // namespace sending
