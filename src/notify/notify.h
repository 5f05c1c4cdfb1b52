#pragma once
// What the rest of the program uses of the notifications: toasts, the
// clipboard, the receiver's status and the long-poll loop.
//
// Toasts: init_notify hands over the desktop's notifications, clipboard and
// opener once at setup. show_toast and dismiss_toast may then be called from
// any thread; a toast with the tag of an earlier one takes its place. A click
// on a toast or one of its buttons runs on the notification facility's thread
// (see activation.h). The clipboard functions may be called from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/notifications.h"
#include "platform/opener.h"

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
  bool operator==(const ToastCommand&) const = default;
};

// One button of a toast: an app-command button (made by command_button, with
// a command) or an action button of a notification from the service ("view",
// "http" or "copy", never with a command).
struct ToastButton {
  std::string label;
  std::optional<ToastCommand> command;
  std::string action;  // "view", "http", "copy"; empty on command buttons
  std::string url;     // "view": the link; "http": the request URL
  std::string method;  // "http"; empty means POST
  std::map<std::string, std::string> headers;  // "http"
  std::string body;                            // "http"
  std::string value;                           // "copy": the text to copy
  bool clear = false;  // given back by a click; true on command buttons
  bool operator==(const ToastButton&) const = default;
};

// The notification events call their buttons actions.
using Action = ToastButton;

// The attachment of a notification event.
struct Attach {
  std::string url;
  bool image = false;  // show it inside the toast
  bool operator==(const Attach&) const = default;
};

// A button with that label and command, `clear` true.
ToastButton command_button(std::string label, ToastCommand command);

struct Toast {
  std::optional<ToastCommand> click;
  std::optional<std::string> click_url;  // opened on a body click when there is no `click`
  std::vector<ToastButton> buttons;      // index in this list = the button's number
  std::string tag;  // a toast with the tag of an earlier one takes its place
  std::string title;
  std::optional<std::string> body;  // empty or absent: no second line
  std::optional<std::string> attribution;
  std::optional<std::string> logo_path;   // png, jpg or gif; others are left out
  std::optional<std::string> image_path;  // png, jpg or gif; others are left out
  // 0 and 2: silent; 1: silent, no popup; 3: plain; 4: urgent; 5: urgent, stays on screen.
  std::uint8_t priority = 3;
};

// The desktop's parts the toasts and the clipboard use. Called once at setup;
// a later call replaces them and forgets every toast shown before.
void init_notify(std::shared_ptr<platform::Notifications> notifications,
                 std::shared_ptr<platform::Clipboard> clipboard,
                 std::shared_ptr<platform::Opener> opener);

// Shows the toast. One that finds no notification server waits for the next
// one (up to a minute); any other failure is written to stderr.
void show_toast(Toast toast);

// Shows the toast; a failure is given back instead of written.
base::Status try_show_toast(Toast toast);

// Removes the toast shown with that tag; nothing when there is none.
void dismiss_toast(const std::string& tag);

// The key of a tag: 16 lower-case hexadecimal digits of its SipHash-1-3 (keys
// zero) over its bytes and one 0xFF byte.
std::string toast_tag_hash(std::string_view tag);

// The text on the clipboard now, or an error text.
base::Result<std::string> read_clipboard_text();

// Puts the text on the clipboard as plain text.
base::Status copy_text_to_clipboard(const std::string& text);

// "receiving", "reconnecting" or "off" ("off" until the loop sets it). Takes
// only the notify_status lock.
std::string get_notify_status(const state::StatePtr& state);

// The notification long-poll task, spawned once at setup; never returns
// (notify/loop.h has the form with options and a stop token).
void notify_loop(state::StatePtr state);

}  // namespace notify
