#pragma once
// Processes from /proc: the name is the executable's file name, else the file
// name of the first argument, else the kernel's short name (comm, which is
// cut at 15 characters). A process's instance is the inode number of its
// /proc folder, which the kernel gives anew to each process that takes an id.
// The listing is read again only when loadavg's last process id or thread
// count moved since the previous one.

#include <filesystem>
#include <mutex>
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
  std::vector<ProcessId> scan_ids();

  std::filesystem::path root_;
  std::mutex mutex_;
  std::optional<std::string> counters_;
  std::vector<ProcessId> ids_;
};

}  // namespace platform
