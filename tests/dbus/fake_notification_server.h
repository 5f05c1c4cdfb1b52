#pragma once
// A notification server for tests and benchmarks on a private session bus
// (run under dbus-run-session): it owns org.freedesktop.Notifications on a bus
// connection of its own, served by a thread of its own, records every Notify
// and CloseNotification, numbers notices as real servers do (a replacement
// keeps the number of the notice it replaces while that one is on screen), and
// emits ActionInvoked on request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_notify {

struct NotifyCall {
  std::string sender;  // unique name of the client that called
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::optional<int> urgency;
  bool suppress_sound = false;
  std::optional<std::string> image_path;
  std::optional<std::string> desktop_entry;
  std::int32_t expire_timeout = 0;
  std::uint32_t id = 0;  // the number answered
};

struct FakeServerOptions {
  bool body_markup = false;  // advertise "body-markup"
  bool keep_calls = true;    // false: keep nothing per notice, only count calls (benchmarks)
};

class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(FakeServerOptions options = {});
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Whether it owns the name.
  bool ok() const;
  std::string unique_name() const;

  std::vector<NotifyCall> calls() const;
  std::size_t call_count() const;
  std::vector<std::uint32_t> closed() const;
  // The notices shown and neither replaced nor closed.
  std::set<std::uint32_t> on_screen() const;
  int capability_queries() const;
  bool wait_for_calls(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_closed(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Emits ActionInvoked(id, key) from the server: to the client that showed
  // notice `id` (as most servers do), or to every listener.
  void click(std::uint32_t id, const std::string& key, bool broadcast = false);
  // The user dismissed notice `id`: it leaves the screen and NotificationClosed
  // (reason 2) goes to the client that showed it.
  void dismiss(std::uint32_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Emits ActionInvoked(id, key) to every listener from a bus connection that is
// not the server's; returns once the bus has passed it on.
void click_as_impostor(std::uint32_t id, const std::string& key);

}  // namespace testing_notify
