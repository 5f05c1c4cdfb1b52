#pragma once
// What tests of received files look at: a folder's names, a file's bytes, and
// a wait for either to come right.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include "eventually.h"
#include "temp_dir.h"

namespace testing_files {

using testing_wait::eventually;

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
