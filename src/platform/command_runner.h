#pragma once
// Runs a command line through the system's shell, bounded in time and in the
// memory its output may take.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct CommandOutcome {
  std::string output;      // the end of what the command wrote to stdout and stderr, at most 2,048 bytes
  std::int64_t exit_code = -1;  // -1 when none could be read; 128 + n after a death by signal n
  bool timed_out = false;
  bool operator==(const CommandOutcome&) const = default;
};

// What a program started without a shell did, its two streams apart.
struct ProgramOutcome {
  std::string output;  // the end of its standard output, at most 2,048 bytes
  std::string errors;  // the end of its standard error, likewise
  std::int64_t exit_code = -1;
  bool timed_out = false;
  bool left_running = false;  // something it started still ran after it had ended
  bool operator==(const ProgramOutcome&) const = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs the command with the user's home as working folder; stops it, with
  // everything it started, once it has run longer than `limit`. An error text
  // only when it could not be started. Blocks.
  virtual base::Result<CommandOutcome> run_shell_command(const std::string& command,
                                                         std::chrono::seconds limit) = 0;
  // Runs `argv` (the program's path first) with no standard input. Once it
  // has ended, or run longer than `limit`, everything it started is ended
  // too. An error text only when it could not be started. Blocks.
  virtual base::Result<ProgramOutcome> run_program(const std::vector<std::string>& argv,
                                                   std::chrono::seconds limit) = 0;
};

}  // namespace platform
