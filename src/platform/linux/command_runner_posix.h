#pragma once
// Commands through /bin/sh -c, contained (see contained_process.h); a plain
// command is started straight from the path, as the shell would. Standard
// output and error are two pipes read by one poll loop on the calling
// thread; the time limit ends the command and everything it started with
// SIGKILL, whatever group or session they moved to. After the
// shell has ended, the pipes are read on for at most 500 ms, so a background
// child that keeps them open cannot hold the caller.
//
// run_program hands its words to the program as they are (no shell reads
// them); once the program has ended, whatever it left running is ended too
// and reported. Its output and its errors are kept apart.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_runner.h"

namespace platform {

inline constexpr std::size_t OUTPUT_BUFFER_HIGH = 131072;  // bytes kept at most between reads
inline constexpr std::size_t OUTPUT_BUFFER_KEEP = 65536;   // bytes kept when it is passed
inline constexpr std::size_t OUTPUT_CHUNK = 8192;
inline constexpr std::size_t OUTPUT_TAIL = 2048;

// Appends a chunk; past OUTPUT_BUFFER_HIGH only the newest OUTPUT_BUFFER_KEEP bytes stay.
void append_bounded_output(std::string& buffer, std::string_view chunk);

// The text handed back: the bytes as UTF-8 (bad sequences as U+FFFD), trailing
// white space removed, then at most the last OUTPUT_TAIL bytes, starting at a
// character boundary.
std::string command_output_tail(std::string_view bytes);

struct PosixRunnerOptions {
  std::string shell = "/bin/sh";
  // How long the pipes are read on after the shell ended.
  std::chrono::milliseconds grace{500};
  // A plain command (see plain_command.h) starts without the shell.
  bool direct_plain_commands = true;
};

class PosixCommandRunner : public CommandRunner {
 public:
  explicit PosixCommandRunner(PosixRunnerOptions options = {}) : options_(std::move(options)) {}
  base::Result<CommandOutcome> run_shell_command(const std::string& command,
                                                 std::chrono::seconds limit) override;
  base::Result<ProgramOutcome> run_program(const std::vector<std::string>& argv,
                                           std::chrono::seconds limit) override;

 private:
  PosixRunnerOptions options_;
};

// The user's home folder when it exists: $HOME, else the password database.
std::string user_home_folder();

}  // namespace platform
