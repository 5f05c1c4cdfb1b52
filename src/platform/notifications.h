#pragma once
// The desktop's notifications: small messages with buttons that the user can
// click, shown by the desktop rather than by the program's window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

enum class NoticeUrgency { low, normal, critical };

struct NoticeButton {
  std::string key;  // reported back when the button is clicked
  std::string label;
};

// The key reported for a click on a notice's body.
inline constexpr const char* NOTICE_BODY_KEY = "default";

struct Notice {
  std::string title;
  std::string body;  // plain text, never markup; may hold line breaks
  std::string icon_url;   // file URL of a picture shown in place of the program's icon; empty: the program's icon
  std::string image_url;  // file URL of a picture shown with the texts; empty: none
  std::vector<NoticeButton> buttons;
  bool clickable = false;  // a click on the body is reported with NOTICE_BODY_KEY
  NoticeUrgency urgency = NoticeUrgency::normal;
  bool silent = false;
  bool stays = false;  // stays on screen until the user dismisses it
  bool operator==(const Notice&) const = default;
};

// A notice on screen: the desktop's number for it and who shows it (the
// notification service it was handed to). Both must match for a click to be
// this notice's.
struct ShownNotice {
  std::uint32_t id = 0;
  std::string shown_by;
  bool operator==(const ShownNotice&) const = default;
};

// The error text of show() when no notification server is running.
inline constexpr const char* NO_NOTICE_SERVER = "no notification server is running";

class Notifications {
 public:
  using ClickHandler = std::function<void(const ShownNotice& notice, const std::string& key)>;
  using ClosedHandler = std::function<void(const ShownNotice& notice)>;
  using RetryHandler = std::function<void()>;

  virtual ~Notifications() = default;
  // Shows a notice, in place of `replaces` when that one is still on screen; the shown notice or an error text.
  virtual base::Result<ShownNotice> show(const Notice& notice,
                                         const std::optional<ShownNotice>& replaces) = 0;
  // Takes a shown notice off the screen and out of the desktop's history; never fails and never waits.
  virtual void close(const ShownNotice& notice) = 0;
  // Sets what runs on every click of a notice or one of its buttons (on a thread of the facility).
  virtual void on_click(ClickHandler handler) = 0;
  // Sets what runs when the desktop says a notice is gone: expired, dismissed or closed (on a thread of the facility).
  virtual void on_closed(ClosedHandler handler) = 0;
  // Sets what runs when a notice that found no server may find one now: a
  // server took over (a new one or a restarted one), or the wait after a
  // failed start is over (on a thread of the facility).
  virtual void on_retry(RetryHandler handler) = 0;
};

}  // namespace platform
