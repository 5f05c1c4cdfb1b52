/*
 * Holds the application handle and the shared state in a mutex-guarded global cell that is filled
 * once; each reader gets a copy.
 */
#include "automations/app_cell.h"

#include <mutex>

#include "actions/actions.h"
#include "automations/asks.h"

namespace automations {
namespace {

std::mutex g_mutex;
std::optional<AutomationsApp> g_cell;

}  // namespace

bool install_automations_app(const state::AppHandle& app, const state::StatePtr& state) {
  // Runs on every call, even when the cell was already set and false is returned.
  actions::lend_questions(ask_user_then);
  std::lock_guard<std::mutex> l(g_mutex);
  if (g_cell) return false;
  g_cell = AutomationsApp{app, state};
  return true;
}

std::optional<AutomationsApp> automations_app() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_cell;
}

}  // namespace automations
