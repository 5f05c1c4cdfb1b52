#pragma once
// A new version is started once, as `vantrel-desktop --version`, before any
// link points at it: a program that cannot start (a missing library, a broken
// interpreter) is never switched to.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/command_runner.h"

namespace updater {

inline constexpr std::chrono::seconds TRIAL_LIMIT{10};

// Success when `program --version` ends within `limit` with exit code 0 and
// prints `version` (trailing white space aside).
base::Status try_program(platform::CommandRunner& runner, const std::filesystem::path& program,
                         const std::string& version, std::chrono::seconds limit);

}  // namespace updater
