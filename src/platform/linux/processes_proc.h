#pragma once
// Processes from /proc: the name is the executable's file name, else the file
// name of the first argument, else the kernel's short name (comm, which is
// cut at 15 characters).

#include <filesystem>

#include "platform/processes.h"

namespace platform {

class ProcProcesses : public Processes {
 public:
  explicit ProcProcesses(std::filesystem::path root = "/proc") : root_(std::move(root)) {}
  std::vector<std::int64_t> list_ids() override;
  std::optional<ProcessInfo> read_process(std::int64_t pid, bool details) override;

 private:
  std::filesystem::path root_;
};

}  // namespace platform
