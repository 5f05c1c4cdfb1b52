#pragma once
// Notices through the org.freedesktop.Notifications service of the session bus.
//
// Life: the first call opens a private bus connection and starts a worker
// thread with its own GLib main context, which receives ActionInvoked,
// NotificationClosed and the changes of the service's owner; it runs until
// the object is destroyed.
// show() asks the service for its capabilities once per service instance,
// then sends Notify straight to that instance's unique name, so the notice,
// its replacement, its closing and its clicks all concern the same server.
// Every call has a 1-second time-out; close() does not wait at all.
// Asking for the capabilities may make the bus start the service. A start
// that fails or does not finish within the time-out counts as no server, and
// the service is not started again for a while (doubling up to a bound).
// The retry handler runs when that wait is over, and when any server takes
// the name, which ends the wait.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/notifications.h"

namespace platform {

struct DbusNotificationsOptions {
  std::string app_name = "Vantrel";
  // The program's desktop entry (its file name without ".desktop"), sent with
  // every notice so that servers can name, group and mute them.
  std::string desktop_entry = "app.vantrel.desktop";
  // The program's icon in the icon theme, for notices without a picture of their own.
  std::string icon_name = "app.vantrel.desktop";
  std::chrono::milliseconds call_timeout{1000};
  // How long after a failed start the service is not started again, at first
  // and at most.
  std::chrono::milliseconds start_backoff{std::chrono::seconds(30)};
  std::chrono::milliseconds start_backoff_max{std::chrono::minutes(5)};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class DbusNotifications : public Notifications {
 public:
  explicit DbusNotifications(DbusNotificationsOptions options = {});
  ~DbusNotifications() override;
  DbusNotifications(const DbusNotifications&) = delete;
  DbusNotifications& operator=(const DbusNotifications&) = delete;

  base::Result<ShownNotice> show(const Notice& notice,
                                 const std::optional<ShownNotice>& replaces) override;
  void close(const ShownNotice& notice) override;
  void on_click(ClickHandler handler) override;
  void on_closed(ClosedHandler handler) override;
  void on_retry(RetryHandler handler) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The body as a server that reads markup shows it as written: "&", "<" and ">"
// become entities.
std::string notice_markup_escape(const std::string& text);

}  // namespace platform
