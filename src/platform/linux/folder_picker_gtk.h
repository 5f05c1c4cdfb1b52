#pragma once

#include "platform/folder_picker.h"

namespace platform {

// GTK's native folder chooser (the desktop portal's where there is one), shown
// on the main thread while the calling thread waits.
class GtkFolderPicker : public FolderPicker {
 public:
  base::Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
};

}  // namespace platform
