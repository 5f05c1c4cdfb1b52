#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace platform {

// Hands links and files to the desktop's own applications.
class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a link with the desktop's default handler for its scheme (the browser for http and https).
  virtual base::Status open_url(const std::string& url) = 0;
  // Opens a file with the desktop's default application for its type.
  virtual base::Status open_path(const std::filesystem::path& path) = 0;
  // Shows the file selected in the file manager, or opens its folder when that cannot be done.
  virtual base::Status reveal(const std::filesystem::path& path) = 0;
};

}  // namespace platform
