#pragma once
// Sending files: what the picker chose becomes one job and one upload per
// file, in one request up to 90 MiB, in parts above. Bodies are streamed from
// the file in pieces; no file is ever held in memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/file_picker.h"
#include "state/app_state.h"

namespace sending {

inline constexpr std::size_t MAX_PICKED_FILES = 20;
// A file of exactly this size still goes in one request.
inline constexpr std::uint64_t SINGLE_UPLOAD_MAX = 94'371'840;
inline constexpr std::uint64_t DEFAULT_PART_SIZE = 33'554'432;
inline constexpr std::uint64_t MIN_PART_SIZE = 1'048'576;
inline constexpr std::uint64_t MAX_PART_SIZE = SINGLE_UPLOAD_MAX;

inline constexpr const char* NOT_A_FILE = "That's a folder, not a file.";
inline constexpr const char* OUT_OF_STEP = "The upload got out of step. Try again.";

// A picker entry as a local path: a path as it is, a file URL with no host or
// "localhost" decoded; anything else none.
std::optional<std::string> convert_picked_path(const std::string& entry);

// The usable entries as paths, at most the first 20.
std::vector<std::string> collect_picked_paths(const std::vector<std::string>& entries);

// The picker's answer: nothing when cancelled or without a usable path, else
// send_files_task in a task.
void on_send_files_picked(const state::StatePtr& state, const std::string& to, bool from_tray,
                          platform::PickedFiles picked);

// Sends the files in order, one job each, stopping at the first failure; from
// the tray the outcome is also a toast.
void send_files_task(const state::StatePtr& state, const std::string& to,
                     const std::vector<std::string>& paths, bool from_tray);

// One file into the job `job`.
base::Status send_files(const state::StatePtr& state, const std::string& to, const std::string& path,
                        std::uint64_t job);

// The part size a start answer names, within its bounds.
std::uint64_t part_size_from(const base::Json& answer);

// The text of a path's last component (bytes that are not UTF-8 become
// U+FFFD); empty when there is none.
std::string file_name_of(const std::string& path);

// Tests: waits between re-sends of a part go to `wait` instead of sleeping;
// an empty function sleeps again.
void set_upload_retry_wait(std::function<void(std::chrono::seconds)> wait);

}  // namespace sending
