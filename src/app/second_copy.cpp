/*
 * Claims the per-user state folder. When another process holds it, prints that process's id to
 * standard error and, where notifications exist, shows it as a notice.
 */
#include "app/second_copy.h"

#include <cstdio>

#include "store/state_folder_lock.h"

namespace app {

std::string already_running_text(long other_pid) {
  return std::string(ALREADY_RUNNING) + " It runs as process " + std::to_string(other_pid) +
         "; end that process if it no longer answers.";
}

bool hold_one_copy(const platform::Platform& platform) {
  const store::Holding holding = store::hold_state_folder();
  if (holding.held) return true;
  if (holding.other_pid == 0) {
    std::fprintf(stderr, "vantrel: %s\n", holding.error.c_str());
    return true;
  }
  const std::string text = already_running_text(holding.other_pid);
  std::fprintf(stderr, "vantrel: %s\n", text.c_str());
  if (platform.notifications) {
    platform::Notice notice;
    notice.title = ALREADY_RUNNING;
    // Skips the title and the space after it, so the body begins at "It runs as process".
    notice.body = text.substr(std::string(ALREADY_RUNNING).size() + 1);
    (void)platform.notifications->show(notice, std::nullopt);
  }
  return false;
}

}  // namespace app
