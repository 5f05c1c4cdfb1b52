/*
 * Runs update checks on a timer: run_update_loop waits the first delay, then alternates a check
 * with the interval wait, stopping as soon as `sleep` returns false. update_check_loop's sleep
 * always returns true, so it never ends.
 */
#include <thread>

#include "updater/updater.h"

namespace updater {

void run_update_loop(const std::function<bool(std::chrono::seconds)>& sleep,
                     const std::function<void()>& check) {
  if (!sleep(UPDATE_FIRST_DELAY)) return;
  for (;;) {
    check();
    if (!sleep(UPDATE_INTERVAL)) return;
  }
}

void update_check_loop(state::AppHandle app, std::shared_ptr<Updates> updates) {
  // sleep_for runs on the steady clock.
  run_update_loop(
      [](std::chrono::seconds d) {
        std::this_thread::sleep_for(d);
        return true;
      },
      [&] { check_for_update(app, updates); });
}

}  // namespace updater
