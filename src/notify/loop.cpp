// The receiver's status and the long-poll. The long-poll itself is not built
// yet: the loop returns at once and the status stays "off".
#include "notify/notify.h"

namespace notify {

std::string get_notify_status(const state::StatePtr& state) {
  std::string status = state->notify_status.copy();
  return status.empty() ? "off" : status;
}

void notify_loop(state::StatePtr) {}

}  // namespace notify
