#pragma once
// The update manifest that the update endpoint serves, its strict reader, the
// choice of the entry for this computer and the answer of a check.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "updater/version.h"

namespace updater {

// This build is a per-user tarball; its platform keys, tried in order.
inline constexpr std::string_view TARGET = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view ARCH = "aarch64";
#else
inline constexpr std::string_view ARCH = "x86_64";
#endif
inline constexpr std::string_view BUNDLE_TYPE = "tar";
std::vector<std::string> platform_keys();

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The platform form; none: the single form, whose entry is `single`.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<PlatformEntry> single;
};

// Both forms; one bad entry, also for another platform, rejects the whole.
base::Result<UpdateManifest> read_manifest(const base::Json& value);

// An RFC 3339 date-time with its offset.
bool is_rfc3339(std::string_view text);

// The entry for this computer: the single form's, or the first platform key present.
base::Result<PlatformEntry> choose_entry(const UpdateManifest& manifest,
                                         const std::vector<std::string>& keys);

struct AvailableUpdate {
  std::string version;  // canonical text
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string target;
  std::string download_url;
  std::string signature;
  base::Json raw_manifest;
};

// Whether the offered version counts as an update for the running one.
bool counts_as_update(const Version& offered, const Version& running, bool allow_downgrades);

}  // namespace updater
