#pragma once
// A fresh folder under /tmp for one test, removed with everything in it at
// the end.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_files {

class TempDir {
 public:
  explicit TempDir(const std::string& name = "vantrel-test") {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_files
