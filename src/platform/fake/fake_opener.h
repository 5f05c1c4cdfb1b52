#pragma once
// A stand-in for the desktop's opener: records every call and answers what the
// test says. A callback given to on_open runs on each open_url (on the
// caller's thread), so a test can play the browser that follows the link.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace platform {

class FakeOpener : public Opener {
 public:
  using OpenHandler = std::function<base::Status(const std::string& url)>;

  base::Status open_url(const std::string& url) override;
  base::Status open_path(const std::filesystem::path& path) override;
  base::Status reveal(const std::filesystem::path& path) override;

  // Runs on every later open_url; its status becomes the answer.
  void on_open(OpenHandler handler);
  // Makes every later reveal answer this status.
  void set_reveal_result(base::Status status);

  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  std::vector<std::filesystem::path> opened_paths() const;

 private:
  mutable std::mutex mutex_;
  OpenHandler on_open_;
  base::Status reveal_result_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<std::filesystem::path> opened_paths_;
};

}  // namespace platform
