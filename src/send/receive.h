#pragma once
// Receiving an announced file: fetched into the save folder under a temporary
// name (fetch.h), then renamed to a free name (saved_names.h), with its toasts
// (receive_toasts.h). Each file downloads in a task of its own, at most
// MAX_RUNNING_DOWNLOADS at a time, the others waiting in announcement order;
// one announcement id never downloads twice at once.
// Every file waiting or downloading is kept in the store (download_queue.h)
// until it is saved or has failed. Downloads start only once the service has
// answered in this run; one that finds the service unreachable (no answer, or
// 5xx) waits for its next answer, keeping what it got, and then goes on from
// there, with no toast. A finished file is renamed only once the store has
// its names, and counts as saved once it is renamed, its folder synced where
// the system can, and the store knows; a store that can't take that is waited
// out (1 s, doubling, at most a minute). A download belongs to the sign-in that announced it and is never
// fetched with another account's token. At quit, cancel_downloads ends
// running downloads and removes their temporary files, those of waiting ones
// too, and what did not finish stays in the store for the next start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "base/json.h"
#include "send/download_queue.h"
#include "send/fetch.h"
#include "send/receive_toasts.h"
#include "send/saved_names.h"
#include "state/app_state.h"
#include "store/owed_store.h"

namespace sending {

inline constexpr std::uint64_t PROGRESS_TOAST_MIN_SIZE = 2097152;
inline constexpr std::size_t MAX_RUNNING_DOWNLOADS = 4;

// Removes the temporary files of downloads that are not running from `folder`
// (regular files named as temp_file_name names them; nothing else), but for
// the paths in `kept`.
void remove_leftover_parts(const std::filesystem::path& folder, const std::set<std::string>& kept = {});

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
// them all. The failure toasts that offer "Retry" are withdrawn.
void cancel_downloads(std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace sending
