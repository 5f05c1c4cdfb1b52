#pragma once
// What the rest of the program uses of the notifications: toasts, the
// clipboard, the receiver's status and the long-poll loop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"

namespace notify {

// What a toast click or an app-command button does inside the program.
struct ToastCommand {
  enum class Kind {
    OpenUrl,       // text: a web address
    OpenPath,      // text: a file path
    ShowInFolder,  // text: a file path
    CopyText,      // text
    StopRinging,
    RetryReceive,  // announcement: a "send" announcement
    ShowWindow,
    AskChoice,     // ask_id, choice
    AskOpen,       // ask_id
  };
  Kind kind = Kind::ShowWindow;
  std::string text;
  base::Json announcement;
  std::int64_t ask_id = 0;
  std::uint64_t choice = 0;
};

// One app-command button of a toast.
struct ToastButton {
  std::string label;
  ToastCommand command;
};

struct Toast {
  std::optional<ToastCommand> click;
  std::optional<std::string> click_url;
  std::vector<ToastButton> buttons;
  std::string tag;  // a toast with the tag of an earlier one takes its place
  std::string title;
  std::optional<std::string> body;  // empty or absent: no second line
  std::optional<std::string> attribution;
  std::optional<std::string> logo_path;
  std::optional<std::string> image_path;
  std::uint8_t priority = 3;  // 1 (silent, no popup) to 5 (urgent)
};

// Shows the toast; a failure is written to stderr and otherwise ignored.
void show_toast(Toast toast);

// Removes the toast shown with that tag; nothing when there is none.
void dismiss_toast(const std::string& tag);

// The text on the clipboard now, or an error text.
base::Result<std::string> read_clipboard_text();

// Puts the text on the clipboard as plain text.
base::Status copy_text_to_clipboard(const std::string& text);

// "receiving", "reconnecting" or "off" ("off" until the loop sets it). Takes
// only the notify_status lock.
std::string get_notify_status(const app::StatePtr& state);

// The notification long-poll task, spawned once at setup.
void notify_loop(app::StatePtr state);

}  // namespace notify
