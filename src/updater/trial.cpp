/*
 * Starts a new program once with --version and accepts it only if it exits cleanly in time, leaves
 * nothing running and prints the expected version as its last non-blank line.
 */
#include "updater/trial.h"

#include "base/utf8.h"

namespace updater {

std::string said_version(std::string_view output) {
  while (!output.empty()) {
    // Works backwards line by line: "1.2.0\n \n" skips the blank and whitespace-only lines and
    // returns "1.2.0"; output with no non-blank line gives an empty string.
    const auto nl = output.rfind('\n');
    const std::string_view line = base::trim_unicode(nl == std::string_view::npos ? output : output.substr(nl + 1));
    if (!line.empty()) return std::string(line);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(0, nl);
  }
  return {};
}

base::Status try_program(platform::CommandRunner& runner, const std::filesystem::path& program,
                         const std::string& version, std::chrono::seconds limit) {
  auto outcome = runner.run_program({program.string(), "--version"}, limit);
  if (!outcome) return base::error("couldn't try the new version: " + outcome.error());
  // Every failure text carries what the program wrote to standard error, if anything.
  auto failed = [&](std::string why) {
    if (!outcome->errors.empty()) why += "; it wrote: " + outcome->errors;
    return base::error(std::move(why));
  };
  if (outcome->timed_out) return failed("the new version didn't answer in time");
  if (outcome->left_running) return failed("the new version left a process running");
  if (outcome->exit_code != 0)
    return failed("the new version ended with exit code " + std::to_string(outcome->exit_code));
  const std::string said = said_version(outcome->output);
  if (said != version) return failed("the new version says it is \"" + said + "\", not " + version);
  return base::Status::success();
}

}  // namespace updater
