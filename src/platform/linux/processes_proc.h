#pragma once
// Processes from /proc: the name is the executable's file name, else the file
// name of the first argument, else the kernel's short name (comm, which is
// cut at 15 characters). A process's instance is the inode number of its
// /proc folder, which the kernel gives anew to each process that takes an id.
// The listing is read whole each time: loadavg's counters can't tell that it
// changed, as its thread count covers every pid namespace and its last id
// only this one (an exit here and a start in another leave both as they were).

#include <filesystem>
#include <optional>
#include <string>

#include "platform/processes.h"

namespace platform {

class ProcProcesses : public Processes {
 public:
  explicit ProcProcesses(std::filesystem::path root = "/proc") : root_(std::move(root)) {}
  std::vector<ProcessId> list_ids() override;
  std::optional<ProcessInfo> read_process(std::int64_t pid, bool details) override;
  std::optional<std::string> read_program(std::int64_t pid) override;

 private:
  std::filesystem::path root_;
};

}  // namespace platform
