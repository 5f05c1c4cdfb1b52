#pragma once
// What tests of received files look at: a folder's names, a file's bytes, and
// a wait for either to come right.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include "eventually.h"

namespace testing_files {

using testing_wait::eventually;

// A fresh folder under /tmp, removed with everything in it at the end.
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

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder; none when it cannot be read.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The names in a folder that start with `prefix`.
inline std::set<std::string> names_starting(const std::filesystem::path& dir, const std::string& prefix) {
  std::set<std::string> out;
  for (const std::string& n : names_in(dir))
    if (n.rfind(prefix, 0) == 0) out.insert(n);
  return out;
}

}  // namespace testing_files
