#pragma once
// Start at login kept in memory, with an error to give on demand.

#include <mutex>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace platform {

class FakeAutostart : public Autostart {
 public:
  base::Result<bool> is_enabled() override;
  base::Status enable(const std::filesystem::path& program) override;
  base::Status disable() override;
  base::Status point_at(const std::filesystem::path& program) override;

  bool enabled();
  std::filesystem::path program();
  void set_enabled(bool on);
  // Every later call fails with this text; nullopt to succeed again.
  void fail_with(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  std::filesystem::path program_;
  std::optional<std::string> failure_;
};

}  // namespace platform
