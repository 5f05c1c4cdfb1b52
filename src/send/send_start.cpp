/*
 * Holds the process-wide AppCell that init_send fills once, and posts the tray result toast. The
 * release store and acquire load mean a thread that sees the pointer also sees the filled pair.
 */
#include "send/send_start.h"

#include <atomic>

#include "notify/notify.h"
#include "send/ring.h"
#include "send/send.h"

namespace sending {
namespace {

std::atomic<const AppCell*> APP{nullptr};

}  // namespace

// The acquire pairs with the release store in fill_app_cell.
const AppCell* app_cell() { return APP.load(std::memory_order_acquire); }

bool fill_app_cell(const state::AppHandle& app, const state::StatePtr& state) {
  static std::mutex fill_mutex;
  std::lock_guard<std::mutex> l(fill_mutex);
  // The mutex makes the check and the store one step, so two first calls cannot both fill the
  // cell; the later call answers false.
  if (APP.load()) return false;
  APP.store(new AppCell{app, state}, std::memory_order_release);  // lives until the process ends
  return true;
}

void reveal_main_window() {
  const AppCell* cell = app_cell();
  if (cell && cell->app.show_main_window) cell->app.show_main_window();
}

void show_send_result(const std::string& title, const std::string& body, bool ok) {
  notify::Toast toast;
  toast.tag = "vantrel-send-result";
  toast.title = title;
  toast.body = body;
  toast.priority = ok ? 2 : 3;
  notify::show_toast(std::move(toast));
}

}  // namespace sending

namespace sending {

void init_send(const state::AppHandle& app, const state::StatePtr& state) {
  fill_app_cell(app, state);
  install_ring_stop_callback();
}

}  // namespace sending
