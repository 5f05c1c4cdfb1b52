/*
 * Records each opened URL, opened path and revealed path in separate lists. open_url takes its
 * status from a test-set handler, open_path always succeeds, and reveal answers whatever status
 * was last set.
 */
#include "platform/fake/fake_opener.h"

namespace platform {

base::Status FakeOpener::open_url(const std::string& url) {
  OpenHandler handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    opened_.push_back(url);
    // The handler is copied and run outside the lock, so it may call opened() or on_open without
    // deadlocking. With no handler the open succeeds, and the URL is recorded either way.
    handler = on_open_;
  }
  return handler ? handler(url) : base::Status::success();
}

base::Status FakeOpener::open_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> l(mutex_);
  opened_paths_.push_back(path);
  return base::Status::success();
}

base::Status FakeOpener::reveal(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> l(mutex_);
  revealed_.push_back(path);
  return reveal_result_;
}

void FakeOpener::on_open(OpenHandler handler) {
  std::lock_guard<std::mutex> l(mutex_);
  on_open_ = std::move(handler);
}

void FakeOpener::set_reveal_result(base::Status status) {
  std::lock_guard<std::mutex> l(mutex_);
  reveal_result_ = std::move(status);
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard<std::mutex> l(mutex_);
  return opened_;
}

std::vector<std::filesystem::path> FakeOpener::revealed() const {
  std::lock_guard<std::mutex> l(mutex_);
  return revealed_;
}

std::vector<std::filesystem::path> FakeOpener::opened_paths() const {
  std::lock_guard<std::mutex> l(mutex_);
  return opened_paths_;
}

}  // namespace platform
