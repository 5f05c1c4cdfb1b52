#pragma once
// Receiving an announced file: a download into the save folder under a
// temporary name, resumed with Range after a break (at most 4 requests, waits
// of 2, 4 and 6 s), bounded in time and size, synced and then renamed to a
// free name without ever replacing an existing file. Each file downloads in a
// task of its own, at most MAX_RUNNING_DOWNLOADS at a time, the others waiting
// in announcement order; one announcement id never downloads twice at once.
// Every file waiting or downloading is kept in the store (download_queue.h)
// until it is saved or has failed. Downloads start only once the service has
// answered in this run; one that finds the service unreachable (no answer, or
// 5xx) waits for its next answer, keeping what it got, and then goes on from
// there, with no toast. A finished file is renamed only once the store has
// its names, and counts as saved once the folder is synced and the store
// knows; a store that can't take that is waited out (1 s, doubling, at most a
// minute). A download belongs to the sign-in that announced it and is never
// fetched with another account's token. At quit, cancel_downloads ends
// running downloads and removes their temporary files, those of waiting ones
// too, and what did not finish stays in the store for the next start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "config/config.h"
#include "send/download_queue.h"
#include "state/app_state.h"
#include "store/owed_store.h"

namespace sending {

inline constexpr std::uint64_t RECEIVE_SIZE_LIMIT = 2147483648ull;
inline constexpr std::uint64_t PROGRESS_TOAST_MIN_SIZE = 2097152;
inline constexpr std::chrono::seconds DOWNLOAD_TIME_LIMIT{1800};
inline constexpr int DOWNLOAD_ATTEMPTS = 4;
inline constexpr std::chrono::seconds DOWNLOAD_REQUEST_TIMEOUT{1800};
inline constexpr const char* PART_SUFFIX = ".vantrel-part";
inline constexpr std::size_t MAX_RUNNING_DOWNLOADS = 4;
// Longest announcement id that names a temporary file as it is.
inline constexpr std::size_t MAX_PLAIN_ID_TAG = 64;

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

// The id in a temporary file's name: the id itself when it holds only
// [A-Za-z0-9_-] and is short, else the start of its safe id, "~" and a hash of
// the whole id, so that two ids never share a temporary file.
std::string id_tag(const std::string& id);

// "." + name + "." + id tag + ".vantrel-part", the name cut to keep it within
// 255 bytes.
std::string temp_file_name(const std::string& name, const std::string& id);

// Whether a file name has the form of a temporary file of a download.
bool is_part_file_name(const std::string& file);

// Removes the temporary files of downloads that are not running from `folder`
// (regular files named as temp_file_name names them; nothing else), but for
// the paths in `kept`.
void remove_leftover_parts(const std::filesystem::path& folder, const std::set<std::string>& kept = {});

// Moves `from` to the first free name for `name` in `folder`, never replacing
// a file that is there; the final path or the system's error text.
// `before` learns each name just before the rename to it is tried; false from
// it stops there, with nothing renamed.
using BeforeRename = std::function<bool(const std::filesystem::path& to)>;
base::Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        const std::string& name,
                                                        const BeforeRename& before = {});

// What tells a regular file apart from any other, even once renamed: its
// device, inode and size; empty when there is no regular file.
std::string file_identity(const std::filesystem::path& path);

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

// Keeps the download in the store and starts it (keep_download).
void start_receive_file(ReceivedItem item, base::Json announcement, state::StatePtr state);

// Adds its job (waiting) and runs it in its turn once the service answered,
// unless that id is downloading already or the program quits.
void run_download(PendingDownload download);

// A download a kill stopped after its final name was recorded: renamed now
// when its temporary file is still there, taken as saved when the recorded
// file stands under its final name (saved, once the folder is synced and the
// store knows: else later); else not there, to download again.
enum class Completion { saved, later, not_there };
Completion complete_named_download(ReceivedItem item, const base::Json& announcement,
                                   const store::OwedDownload& row, const state::StatePtr& state);

// Ends every running download, removes its temporary file and waits (at most
// `wait`) for them to finish; no download starts afterwards. The store keeps
// them all.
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
