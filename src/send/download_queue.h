#pragma once
// The files announced and not yet saved, kept on disk beside the settings, so
// that a download the program could not finish (it was waiting, or the program
// ended under it) is taken up at the next start. The file "downloads.json"
// holds {"downloads": [announcement, ...]}, oldest first, and is replaced whole
// (temporary file, sync, rename, 0600) on every change.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"

namespace sending {

inline constexpr const char* DOWNLOAD_QUEUE_FILE_NAME = "downloads.json";
inline constexpr std::size_t DOWNLOAD_QUEUE_FILE_LIMIT = 64 * 1024 * 1024;

// Beside the settings file.
std::filesystem::path download_queue_path();

// What can be taken up from the file's text: every file announcement with an
// id, in order, the first of each id. `complete` is false when anything of the
// text was left out (bad JSON, another shape, an element that is no file
// announcement).
struct ParsedQueue {
  std::vector<base::Json> announcements;
  bool complete = true;
};
ParsedQueue parse_download_queue(std::string_view text);

// The file's text for these announcements.
std::string download_queue_text(const std::vector<base::Json>& announcements);

// Puts the announcement of a file that is to be downloaded at the end of the
// queue (in place of one with the same id) and writes the file (inside a
// batch, at the batch's end); an unchanged queue is not written again.
base::Status queue_download(const std::string& id, const base::Json& announcement);

// Runs `route` (the routing of one page of announcements) with the queue
// changes it makes on this thread written once, at its end, instead of once
// each.
void with_download_queue_batch(const std::function<void()>& route);

// Takes the id off the queue once its download ended (saved, or failed in a
// way the user was shown).
base::Status unqueue_download(const std::string& id);

// Reads the saved queue into memory and gives back its announcements. A file
// that could not be taken whole is kept as "downloads.json.bad" and the rest
// is written back at once.
std::vector<base::Json> load_download_queue();

// The start-up step: every saved announcement is downloaded again, once.
void resume_saved_downloads(const state::StatePtr& state);

// Forgets the queue in memory (the file stays); for tests that start over.
void reset_download_queue();

}  // namespace sending
