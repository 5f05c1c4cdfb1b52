#pragma once
// Shared pieces of the tests against the fake service: a private
// settings folder, a signed-in AppState pointed at the fake, and a clock moved
// by hand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "state/app_state.h"
#include "base/atomic_file.h"
#include "config/config.h"
#include "fake_service.h"

namespace service_test {

// Points the settings file at a fresh folder for the life of the test.
class SettingsDir {
 public:
  SettingsDir() {
    dir_ = std::filesystem::temp_directory_path() /
           ("np-it-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~SettingsDir() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path file() const { return dir_ / "vantrel" / "desktop.json"; }
  // The saved settings text, empty when none was written.
  std::string saved() const {
    auto r = base::read_file(file());
    return r.ok() ? *r : std::string();
  }

 private:
  std::filesystem::path dir_;
};

inline config::Config signed_in(const fake::FakeService& service) {
  config::Config c = config::default_config();
  c.api_url = service.url() + "/";  // the trailing slash is dropped from request addresses
  c.access_token = "access-1";
  c.refresh_token = "refresh-1";
  return c;
}

}  // namespace service_test
