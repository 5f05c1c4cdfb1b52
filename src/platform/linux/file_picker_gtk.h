#pragma once
// The file picker on GtkFileChooserNative, which uses the desktop portal where
// there is one. The dialog runs on the thread of GLib's default main context
// (GTK's main thread).

#include "platform/file_picker.h"

namespace platform {

class GtkFilePicker : public FilePicker {
 public:
  void pick_files(const std::string& title, std::function<void(PickedFiles)> done) override;
};

}  // namespace platform
