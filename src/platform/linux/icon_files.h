#pragma once
// The program's icon as files of the hicolor theme ("hicolor/<size>/apps/..."),
// embedded at build time from data/icons.

#include <string_view>
#include <vector>

namespace platform {

struct IconFile {
  std::string_view path;  // relative to the icons folder
  std::string_view bytes;
};

const std::vector<IconFile>& icon_files();

}  // namespace platform
