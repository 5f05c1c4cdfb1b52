#pragma once
// The files announced and not yet saved, kept in the program's store
// (store/owed_store.h), one row each: a row is added before the page's cursor
// is stored, gets the temporary and final name just before the rename, and
// goes once the file is saved (its id then kept among the saved ones) or its
// download failed in a way the user was shown. This run's ids are known here
// too, so that a repeated announcement never starts a second download. A
// download the store could not take runs all the same, and every later page
// tries again to keep it: until the store has it (or it ended), no page's
// cursor is stored.
//
// Each download belongs to the sign-in that announced it. Announced again by
// a new sign-in, a download under way or waiting is given to it; one that no
// new sign-in announced again ends quietly before its next request, its row
// gone, and is never fetched with another sign-in's token. What this run
// knows of a download (under way or saved, its owner, its row while the store
// hasn't taken it) is one record, changed under one lock together with its
// row: each decision about it is acted on in the same hold of that lock.
//
// Whenever the store opens or works again (take_up_owed_downloads): a
// downloads.json of the previous version is taken in, downloads a kill
// stopped after their names were recorded are completed without a request,
// the partial files killed runs left are removed (once a run, never one whose
// names the store holds), and once the service answers the owed downloads
// this run doesn't know start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"
#include "store/owed_store.h"

namespace sending {

inline constexpr const char* OLD_QUEUE_FILE_NAME = "downloads.json";
inline constexpr std::size_t OLD_QUEUE_FILE_LIMIT = 64 * 1024 * 1024;

// One announced file on its way to a download.
struct PendingDownload {
  ReceivedItem item;
  base::Json announcement;
  state::StatePtr state;
  // The sign-in it belongs to (service::sign_in_digest); empty: any.
  std::string owner;
};

// The store's row of an announced file, before it has any names.
store::OwedDownload owed_row(const std::string& id, const base::Json& announcement, const std::string& owner);

// Keeps the download in the store and starts it (run_download), unless this
// run knows its id already, or the store holds it as owed or saved. Inside
// with_download_queue_batch on this thread, the store write and the start wait
// for the batch's end. The download belongs to the sign-in in place now.
void keep_download(PendingDownload download);

// Runs `route` (the routing of one page of announcements); the downloads it
// keeps go into the store in one transaction at its end, with those earlier
// pages could not keep. While any download of this run is neither kept nor
// ended, the failure is returned (the downloads still start).
base::Status with_download_queue_batch(const std::function<void()>& route);

// Ends the download `id` for this run, quietly, its row gone, when another
// sign-in replaced the one that owes it: true then, and it makes no request
// for `signed_in` (a sign_in_digest; empty: signed out). Checked before each
// request.
bool ended_for_another_sign_in(const std::string& id, const std::string& signed_in);

// The temporary and final path of a finished download (`row`'s temp_path,
// final_path and file_identity), recorded before the rename, for the sign-in
// that owes it now; its row is added when the store did not have it yet.
// Nothing is recorded when the store saved that id before, or named another
// file for it (a download the store could not check when it started),
// unless `replace_earlier`.
base::Result<store::Naming> download_named(store::OwedDownload row, bool replace_earlier = false);
// The file is saved: its row goes and its id is kept.
base::Status download_saved(const std::string& id);
// The download ended without a file (the user was shown why): its row goes
// and a later announcement may fetch it again.
void download_ended(const std::string& id);

// Takes up what the store owes now when it is open, and again whenever it
// opens or works again; each take-up on a task of its own.
void take_up_owed_downloads(const state::StatePtr& state);

// downloads.json beside the settings, as the previous version kept it.
std::filesystem::path old_queue_path();

// What can be taken up from that file's text: every file announcement with an
// id, in order, the first of each id; from text cut short or followed by junk,
// every element that is whole. `complete` is false when anything was left out.
struct ParsedQueue {
  std::vector<base::Json> announcements;
  bool complete = true;
};
ParsedQueue parse_download_queue(std::string_view text);

// Takes that file into the store once: a file taken whole is removed; one
// that was not is kept aside under a name no later start takes.
base::Status take_in_old_queue(store::OwedStore& owed, const std::filesystem::path& file);

// Forgets this run's ids; for tests that start over.
void reset_download_queue();

}  // namespace sending
