#pragma once
// A program and every process below it, read from /proc: what the window
// benchmarks add up (the program, its web and network processes).

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench_support {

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

// `root` and all its descendants.
inline std::vector<int> tree_of(int root) {
  auto parents = parent_of_all();
  std::vector<int> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

}  // namespace bench_support
