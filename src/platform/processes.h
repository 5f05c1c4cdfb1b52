#pragma once
// The running processes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
  std::int64_t pid = 0;
  std::string name;  // the executable's file name
  std::optional<std::string> exe_path;
  std::vector<std::string> command_line;
  bool operator==(const ProcessInfo&) const = default;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // The ids of every running process.
  virtual std::vector<std::int64_t> list_ids() = 0;
  // One process, read afresh; none when it is gone. `details` also reads the
  // executable path and the command line.
  virtual std::optional<ProcessInfo> read_process(std::int64_t pid, bool details) = 0;
};

}  // namespace platform
