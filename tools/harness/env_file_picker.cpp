/*
 * Answers each pick from VANTREL_HARNESS_PICK, read at call time; the title is ignored.
 */
#include "env_file_picker.h"

#include <cstdlib>
#include <sstream>

namespace harness {

void EnvFilePicker::pick_files(const std::string&, std::function<void(platform::PickedFiles)> done) {
  const char* env = std::getenv("VANTREL_HARNESS_PICK");
  if (!env || !*env) {
    done(std::nullopt);
    return;
  }
  std::vector<std::string> entries;
  std::istringstream lines(env);
  // Blank lines are dropped, so a trailing newline adds no empty path.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) entries.push_back(line);
  done(std::move(entries));
}

}  // namespace harness
