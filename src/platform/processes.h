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

// A process as the process listing shows it: its id, and a mark that changes
// when the id is taken by another process.
struct ProcessId {
  std::int64_t pid = 0;
  std::uint64_t instance = 0;
  bool operator==(const ProcessId&) const = default;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Every running process, in one pass over the listing.
  virtual std::vector<ProcessId> list_ids() = 0;
  // One process, read afresh; none when it is gone. `details` also reads the
  // executable path and the command line.
  virtual std::optional<ProcessInfo> read_process(std::int64_t pid, bool details) = 0;
  // The executable path alone, read cheaply, to tell whether a process turned
  // into another program (exec) under the same id; none when it cannot be read.
  virtual std::optional<std::string> read_program(std::int64_t pid) = 0;
};

}  // namespace platform
