#pragma once
// The desktop's native dialog for choosing files to open.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The chosen entries in the dialog's order (local paths, or file URLs where
// the desktop gives no path); none when the dialog was cancelled.
using PickedFiles = std::optional<std::vector<std::string>>;

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Opens a dialog that lets the user choose several files, with this title,
  // no filter and no starting folder, and returns at once. `done` runs once,
  // when the dialog closes, on a thread of the picker's choosing. Callable
  // from any thread.
  virtual void pick_files(const std::string& title, std::function<void(PickedFiles)> done) = 0;
};

}  // namespace platform
