#pragma once
// What the benchmarks read from /proc: a process's status fields, whether it
// still runs, and a program with every process below it (the program, its web
// and network processes). A figure read from a process that has ended
// measures nothing: the benchmark says so and fails instead.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bench_support {

// The text after "<key>:" in /proc/<pid>/status ("self": this process),
// blanks trimmed; empty when absent.
inline std::string status_field(const std::string& pid, const std::string& key) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) != 0) continue;
    auto start = line.find_first_not_of(" \t", key.size() + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// A field in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kib(const std::string& pid, const std::string& key) {
  std::string value = status_field(pid, key);
  return value.empty() ? -1 : std::atol(value.c_str());
}

// The state letter of /proc/<pid>/stat; none when there is no such process.
inline std::optional<char> state_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return std::nullopt;
  return line[close_paren + 2];
}

// Whether `pid` still runs: an ended child that was not waited for yet
// (a zombie) does not.
inline bool running(int pid) {
  auto state = state_of(pid);
  return state && *state != 'Z' && *state != 'X';
}

// pid -> parent pid of every process now.
inline std::map<int, int> parent_of_all() {
  std::map<int, int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    int ppid;
    if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

// `root` and all its descendants; none when `root` no longer runs.
inline std::optional<std::vector<int>> tree_of(int root) {
  if (!running(root)) return std::nullopt;
  auto parents = parent_of_all();
  std::vector<int> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

}  // namespace bench_support
