#pragma once
// The exchange with the update endpoint and the package download, each within
// bounded time and size, https only (redirects included) unless the settings
// allow plain http.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "base/result.h"
#include "updater/manifest.h"
#include "updater/settings.h"
#include "updater/signature.h"

namespace updater {

struct Limits {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds manifest_total{60000};
  // A transfer slower than this for that long is given up.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  // The whole package download, however fast its bytes come.
  std::chrono::milliseconds package_total{30 * 60 * 1000};
  std::uint64_t max_manifest = 1024 * 1024;
  std::uint64_t max_package = 512ull * 1024 * 1024;
};

inline constexpr std::uint32_t MAX_REDIRECTS = 10;

// What one check works with, prepared anew for each check.
struct Facility {
  UpdaterSettings settings;
  Version running;
  std::string user_agent;
  Limits limits;
};

// The endpoint with its placeholders filled in: {{current_version}} (percent-
// encoded), {{target}}, {{arch}} and {{bundle_type}}, in their encoded and
// brace spellings.
std::string form_request_url(const std::string& endpoint, const std::string& running_version);

// Asks the endpoints in order. None: no update for this computer.
base::Result<std::optional<AvailableUpdate>> check(const Facility& facility);

// A package streamed into a new private folder (0700) as a 0600 file and
// hashed as it arrives. The folder goes away with this record.
class DownloadedPackage {
 public:
  DownloadedPackage(std::filesystem::path folder, PackageFile file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  ~DownloadedPackage();
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  DownloadedPackage(const DownloadedPackage&) = delete;
  const PackageFile& file() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }
  void set_blake2b(const Blake2b512& digest) { file_.blake2b = digest; }

 private:
  std::filesystem::path folder_;
  PackageFile file_;
};

// Downloads `url` into a new folder under `downloads`; nothing is left behind
// on failure. A status outside 200-299 or a body over the limit fails.
base::Result<DownloadedPackage> download_package(const Facility& facility, const std::string& url,
                                                 const std::filesystem::path& downloads);

}  // namespace updater
