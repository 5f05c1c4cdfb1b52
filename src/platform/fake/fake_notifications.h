#pragma once
// A stand-in for the desktop's notifications: records every notice shown and
// closed, numbers them as a server does (a replaced notice keeps its number),
// and lets a test click them.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.h"

namespace platform {

class FakeNotifications : public Notifications {
 public:
  struct Shown {
    Notice notice;
    std::optional<ShownNotice> replaces;
    ShownNotice as;  // what show() answered
  };

  base::Result<ShownNotice> show(const Notice& notice,
                                 const std::optional<ShownNotice>& replaces) override;
  void close(const ShownNotice& notice) override;
  void on_click(ClickHandler handler) override;
  void on_closed(ClosedHandler handler) override;
  void on_retry(RetryHandler handler) override;

  // Every later show answers this error (empty: succeed again).
  void fail_with(std::string error);
  // The name that later notices are shown by ("fake-server" at first).
  void set_server(std::string name);
  // Clicks as the desktop would: the handler runs on the calling thread.
  void click(const ShownNotice& notice, const std::string& key);
  // Says the notice is gone, as the desktop would when it expires or the user
  // dismisses it: the handler runs on the calling thread.
  void closed_by_desktop(const ShownNotice& notice);
  // A server takes over under that name: later notices are shown by it
  // (any failure set by fail_with ends) and the retry handler runs on the calling thread.
  void start_server(std::string name);

  std::vector<Shown> shown() const;
  std::vector<ShownNotice> closed() const;

 private:
  mutable std::mutex mutex_;
  std::string server_ = "fake-server";
  std::string error_;
  std::uint32_t next_id_ = 1;
  ClickHandler handler_;
  ClosedHandler closed_handler_;
  RetryHandler retry_handler_;
  std::vector<Shown> shown_;
  std::vector<ShownNotice> closed_;
};

}  // namespace platform
