#pragma once
// One copy of the program per user holds the state folder: a POSIX write lock
// on its instance.lock, taken once and held until the process ends. Another
// process's lock names that process.

#include <filesystem>
#include <string>

namespace store {

inline constexpr const char* INSTANCE_LOCK_FILE_NAME = "instance.lock";

struct Holding {
  bool held = false;
  long other_pid = 0;  // the process holding it, when another does
  std::string error;   // why the folder or its lock file can't be used
};

// Takes the lock of `folder` (created 0700) for this process; held at once
// when this process took it before.
Holding hold_state_folder(const std::filesystem::path& folder);
// The same for the program's state folder (program_state_folder()).
Holding hold_state_folder();

}  // namespace store
