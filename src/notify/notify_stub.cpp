// Until the notification receiver lands: no toasts, no clipboard, no loop.
#include "notify/notify.h"

namespace notify {

void show_toast(Toast) {}

void dismiss_toast(const std::string&) {}

base::Result<std::string> read_clipboard_text() {
  return base::error("Clipboard isn't available.");
}

base::Status copy_text_to_clipboard(const std::string&) {
  return base::error("Clipboard isn't available.");
}

std::string get_notify_status(const app::StatePtr& state) {
  std::string status = state->notify_status.copy();
  return status.empty() ? "off" : status;
}

void notify_loop(app::StatePtr) {}

}  // namespace notify
