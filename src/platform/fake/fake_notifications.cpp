/*
 * Acts as a notification server under one mutex: show numbers and records notices, close records
 * them, and click, closed_by_desktop and start_server fire the registered handlers. Each handler
 * is copied under the lock and called after it is released, so a handler may call back into this
 * object.
 */
#include "platform/fake/fake_notifications.h"

namespace platform {

base::Result<ShownNotice> FakeNotifications::show(const Notice& notice,
                                                  const std::optional<ShownNotice>& replaces) {
  std::lock_guard<std::mutex> l(mutex_);
  // A set failure wins first, so a failed show neither uses up an id nor is recorded.
  if (!error_.empty()) return base::error(error_);
  // A replaced notice keeps its id only if the current server showed it. Otherwise a fresh id is
  // taken: after start_server("new"), replacing id 3 shown by "fake-server" with next_id_ at 5
  // answers id 5 and moves next_id_ to 6.
  ShownNotice as{replaces && replaces->shown_by == server_ ? replaces->id : next_id_++, server_};
  shown_.push_back(Shown{notice, replaces, as});
  return as;
}

void FakeNotifications::close(const ShownNotice& notice) {
  std::lock_guard<std::mutex> l(mutex_);
  closed_.push_back(notice);
}

void FakeNotifications::on_click(ClickHandler handler) {
  std::lock_guard<std::mutex> l(mutex_);
  handler_ = std::move(handler);
}

void FakeNotifications::on_closed(ClosedHandler handler) {
  std::lock_guard<std::mutex> l(mutex_);
  closed_handler_ = std::move(handler);
}

void FakeNotifications::on_retry(RetryHandler handler) {
  std::lock_guard<std::mutex> l(mutex_);
  retry_handler_ = std::move(handler);
}

void FakeNotifications::closed_by_desktop(const ShownNotice& notice) {
  ClosedHandler h;
  {
    std::lock_guard<std::mutex> l(mutex_);
    h = closed_handler_;
  }
  if (h) h(notice);
}

void FakeNotifications::start_server(std::string name) {
  RetryHandler h;
  {
    std::lock_guard<std::mutex> l(mutex_);
    server_ = std::move(name);
    // The failure is cleared before the retry handler runs, so a show made from the retry
    // succeeds.
    error_.clear();
    h = retry_handler_;
  }
  if (h) h();
}

void FakeNotifications::fail_with(std::string error) {
  std::lock_guard<std::mutex> l(mutex_);
  error_ = std::move(error);
}

void FakeNotifications::set_server(std::string name) {
  std::lock_guard<std::mutex> l(mutex_);
  server_ = std::move(name);
}

void FakeNotifications::click(const ShownNotice& notice, const std::string& key) {
  ClickHandler h;
  {
    std::lock_guard<std::mutex> l(mutex_);
    h = handler_;
  }
  if (h) h(notice, key);
}

std::vector<FakeNotifications::Shown> FakeNotifications::shown() const {
  std::lock_guard<std::mutex> l(mutex_);
  return shown_;
}

std::vector<ShownNotice> FakeNotifications::closed() const {
  std::lock_guard<std::mutex> l(mutex_);
  return closed_;
}

}  // namespace platform
