/*
 * Holds start-at-login state in memory behind one mutex, for tests.
 */
#include "platform/fake/fake_autostart.h"

namespace platform {

base::Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard<std::mutex> l(mutex_);
  // While a failure is set, each interface call returns it and changes nothing.
  if (failure_) return base::error(*failure_);
  return enabled_;
}

base::Status FakeAutostart::enable(const std::filesystem::path& program) {
  std::lock_guard<std::mutex> l(mutex_);
  if (failure_) return base::error(*failure_);
  enabled_ = true;
  program_ = program;
  return base::Status::success();
}

base::Status FakeAutostart::point_at(const std::filesystem::path& program) {
  std::lock_guard<std::mutex> l(mutex_);
  if (failure_) return base::error(*failure_);
  // Follows `program` only while enabled, as the interface asks; disable keeps program_, so tests
  // can still read the last target.
  if (enabled_) program_ = program;
  return base::Status::success();
}

base::Status FakeAutostart::disable() {
  std::lock_guard<std::mutex> l(mutex_);
  if (failure_) return base::error(*failure_);
  enabled_ = false;
  return base::Status::success();
}

// These accessors read and set the state directly and ignore any failure, so a test can arrange or
// check the state at any time.
bool FakeAutostart::enabled() {
  std::lock_guard<std::mutex> l(mutex_);
  return enabled_;
}

std::filesystem::path FakeAutostart::program() {
  std::lock_guard<std::mutex> l(mutex_);
  return program_;
}

void FakeAutostart::set_enabled(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  enabled_ = on;
}

void FakeAutostart::fail_with(std::optional<std::string> text) {
  std::lock_guard<std::mutex> l(mutex_);
  failure_ = std::move(text);
}

}  // namespace platform
