#pragma once
// A new version is started once, as `vantrel-desktop --version`, before any
// link points at it: a program that cannot start (a missing library, a broken
// interpreter) is never switched to.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/command_runner.h"

namespace updater {

inline constexpr std::chrono::seconds TRIAL_LIMIT{10};

// The version a program printed: the last line of its standard output that
// is not blank, trimmed.
std::string said_version(std::string_view output);

// Success when `program --version` ends within `limit` with exit code 0,
// leaves nothing running and says `version` on its standard output. What it
// writes to standard error only goes into the failure's text. Whatever it
// started is ended in every case.
base::Status try_program(platform::CommandRunner& runner, const std::filesystem::path& program,
                         const std::string& version, std::chrono::seconds limit);

}  // namespace updater
