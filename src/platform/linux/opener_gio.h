#pragma once

#include "platform/opener.h"

namespace platform {

// Opens links and files through GIO's default handlers; reveals files through the
// org.freedesktop.FileManager1 service of the session bus.
class GioOpener : public Opener {
 public:
  base::Status open_url(const std::string& url) override;
  base::Status open_path(const std::filesystem::path& path) override;
  base::Status reveal(const std::filesystem::path& path) override;
};

}  // namespace platform
