// Clipboard text for the whole program. The desktop's clipboard facility runs
// every access one at a time on its own thread, so no lock is taken here: a
// lock held while waiting for that thread could deadlock with a call made on
// it.
#include "notify/notify.h"
#include "notify/toasts.h"

namespace notify {
namespace {

const std::string NOT_SET_UP = std::string(platform::CLIPBOARD_UNKNOWN_ERROR) + "no clipboard";

}  // namespace

base::Result<std::string> read_clipboard_text() {
  auto clipboard = clipboard_part();
  if (!clipboard) return base::error(NOT_SET_UP);
  return clipboard->read_text();
}

base::Status copy_text_to_clipboard(const std::string& text) {
  auto clipboard = clipboard_part();
  if (!clipboard) return base::error(NOT_SET_UP);
  return clipboard->write_text(text);
}

}  // namespace notify
