#pragma once
// Pictures of notifications: downloaded over https into the user's private
// notification-image folder, where the toast finds them by path. Every
// failure gives no picture; nothing is logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"

namespace notify {

inline constexpr std::uint64_t IMAGE_SIZE_LIMIT = 5'242'880;  // bytes, inclusive
inline constexpr std::chrono::seconds IMAGE_TIMEOUT{10};
inline constexpr std::chrono::seconds IMAGE_MAX_AGE{86'400};
inline constexpr std::string_view IMAGE_FOLDER_NAME = "vantrel-notifications";
// Never pruned.
inline constexpr std::string_view KEPT_IMAGE_NAME = "vantrel.png";

// Where pictures go and what time it is.
struct ImageStore {
  std::filesystem::path folder;  // empty: no folder, no pictures
  std::function<std::int64_t()> now_ms;  // wall-clock milliseconds since 1970
  std::chrono::seconds timeout = IMAGE_TIMEOUT;  // a fetch's whole time
};

// "vantrel-notifications" in the user's private temporary folder.
ImageStore default_image_store();

// "png", "jpg", "gif", "webp" or "bmp" by the first bytes; none otherwise.
std::optional<std::string> image_extension(std::string_view bytes);

// Deletes the files of the folder modified more than IMAGE_MAX_AGE before
// `now`, except KEPT_IMAGE_NAME.
void prune_notification_images(const std::filesystem::path& folder);
void prune_notification_images(const std::filesystem::path& folder,
                               std::filesystem::file_time_type now);

// Downloads the picture at `url` (https only, redirects included; 10 s for
// all of it; at most IMAGE_SIZE_LIMIT bytes) into a file of its own named
// "<ms in hex>-<size>.<ext>" ("-<n>" added before the extension when a
// picture of that name is already there); the file's path, or none.
std::optional<std::string> fetch_notification_image(base::HttpClient& client,
                                                    const std::string& url,
                                                    const ImageStore& store);

}  // namespace notify
