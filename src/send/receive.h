#pragma once
// Receiving an announced file: a download into the save folder under a
// temporary name, resumed with Range after a break (at most 4 requests, waits
// of 2, 4 and 6 s), bounded in time and size, synced and then renamed to a
// free name without ever replacing an existing file. Each file downloads in a
// task of its own; one announcement id never downloads twice at once. At quit,
// cancel_downloads ends running downloads and removes their temporary files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "config/config.h"
#include "state/app_state.h"

namespace sending {

inline constexpr std::uint64_t RECEIVE_SIZE_LIMIT = 2147483648ull;
inline constexpr std::uint64_t PROGRESS_TOAST_MIN_SIZE = 2097152;
inline constexpr std::chrono::seconds DOWNLOAD_TIME_LIMIT{1800};
inline constexpr int DOWNLOAD_ATTEMPTS = 4;
inline constexpr std::chrono::seconds DOWNLOAD_REQUEST_TIMEOUT{1800};
inline constexpr const char* PART_SUFFIX = ".vantrel-part";

// "{} bytes", "{} KB", "{:.1} MB" or "{:.1} GB" (tenths rounded half to even).
std::string format_size(std::uint64_t bytes);

// The folder joined with the name when nothing is there, else the first free
// "stem (n).ext". Only "no such file" counts as free.
std::filesystem::path unique_file_path(const std::filesystem::path& folder,
                                       const std::string& name);

// Whether the file name ends in png, jpg, jpeg, gif or webp (any ASCII case).
bool is_image_path(const std::filesystem::path& path);

// The announcement id with everything but [A-Za-z0-9_-] left out.
std::string safe_id(const std::string& id);

// "." + name + "." + safe id + ".vantrel-part".
std::string temp_file_name(const std::string& name, const std::string& id);

// Moves `from` to the first free name for `name` in `folder`, never replacing
// a file that is there; the final path or the system's error text.
base::Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        const std::string& name);

// GET `path` with the bearer header, the download time-out, the low-speed
// abort and, when `offset` is not 0, "Range: bytes=<offset>-".
base::HttpRequest build_download_request(const std::string& path, std::uint64_t offset,
                                         const config::Config& settings);

// The failure toast "Couldn't save {name}", with "Retry" when offer_retry.
void show_receive_failure(const base::Json& announcement, const std::string& id,
                          const std::string& name, const std::string& sender,
                          const std::string& message, bool offer_retry);

// The whole run of one download; reports through jobs, the received list and toasts.
void receive_file_task(ReceivedItem item, base::Json announcement, state::StatePtr state);

// Starts receive_file_task on the task pool unless that id is downloading
// already or the program is quitting.
void start_receive_file(ReceivedItem item, base::Json announcement, state::StatePtr state);

// Ends every running download, removes its temporary file and waits (at most
// `wait`) for them to finish; no download starts afterwards.
void cancel_downloads(std::chrono::milliseconds wait = std::chrono::seconds(5));

// Test seams; empty members keep the real behaviour.
struct ReceiveOptions {
  std::function<void(std::chrono::seconds)> sleep;                 // waits between attempts
  std::function<std::chrono::steady_clock::time_point()> now;      // the download's clock
  std::function<long(int fd, const char* data, std::size_t size)> write;  // -1 and errno on failure
  std::optional<std::chrono::seconds> stall_time;                  // the low-speed abort
  base::HttpClient* client = nullptr;
};
void set_receive_options(ReceiveOptions options);

}  // namespace sending
