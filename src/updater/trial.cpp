#include "updater/trial.h"

namespace updater {
namespace {

std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

base::Status try_program(platform::CommandRunner& runner, const std::filesystem::path& program,
                         const std::string& version, std::chrono::seconds limit) {
  auto outcome = runner.run_shell_command(shell_word(program.string()) + " --version", limit);
  if (!outcome) return base::error("couldn't try the new version: " + outcome.error());
  if (outcome->timed_out) return base::error("the new version didn't answer in time");
  if (outcome->exit_code != 0)
    return base::error("the new version ended with exit code " + std::to_string(outcome->exit_code));
  if (outcome->output != version)
    return base::error("the new version says it is \"" + outcome->output + "\", not " + version);
  return base::Status::success();
}

}  // namespace updater
