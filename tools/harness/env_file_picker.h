#pragma once
// The harness's file picker: answers with the paths in VANTREL_HARNESS_PICK,
// one per line, read when the picker opens; unset or empty is a cancel.

#include "platform/file_picker.h"

namespace harness {

class EnvFilePicker : public platform::FilePicker {
 public:
  void pick_files(const std::string& title, std::function<void(platform::PickedFiles)> done) override;
};

}  // namespace harness
