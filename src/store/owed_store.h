#pragma once
// What the program owes across restarts, one row per item in one SQLite file:
// downloads announced and not yet saved, the ids of announcements already
// saved (so that a repeated announcement is not saved twice), and result
// reports not yet delivered. Every call is one transaction; calls from several
// threads take turns.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace store {

inline constexpr const char* STORE_FILE_NAME = "owed.db";

// The ids of saved announcements are kept while the service may announce them
// again: at most this many, and none older than this.
inline constexpr std::int64_t SAVED_IDS_MAX = 50000;
inline constexpr std::chrono::hours SAVED_IDS_AGE{24 * 30};

struct SavedIdsBound {
  std::int64_t max = SAVED_IDS_MAX;
  std::chrono::milliseconds age = SAVED_IDS_AGE;
};

// How long a statement waits while another connection writes.
inline constexpr std::chrono::milliseconds STORE_BUSY_WAIT{5000};

struct StoreOptions {
  SavedIdsBound bound;
  std::chrono::milliseconds busy_wait = STORE_BUSY_WAIT;
  // Hears the outcome of every write, on the writing thread, outside the
  // store's lock.
  std::function<void(const base::Status& outcome)> on_write{};
};

struct OwedReport {
  std::string key;       // unique per report (e.g. the action id as decimal text)
  std::string account;   // the sign-in it belongs to (whatever the caller uses to tell accounts apart)
  std::string body;      // the JSON body as it is sent
  std::int64_t deadline_unix_ms = 0;  // 0: no deadline
};

struct OwedDownload {
  std::string id;            // the announcement's id
  std::string announcement;  // its JSON text
  // Both set just before the finished file is renamed: the temporary file and
  // the name it gets.
  std::string temp_path;
  std::string final_path;
  // What tells the finished file apart from any other file of that name.
  std::string file_identity;
  // The sign-in that owes it (whatever the caller uses to tell accounts apart).
  // Its initialiser lets a brace list of the fields above leave it out.
  std::string account{};
};

class Database;
class Statement;

class OwedStore {
 public:
  // Opens or creates STORE_FILE_NAME in `folder` (created 0700, the file
  // 0600). A damaged file, or one of a layout this version doesn't know, is
  // kept aside and a fresh one started; one of an earlier layout is upgraded.
  // The error is why, without the file's name.
  static base::Result<std::unique_ptr<OwedStore>> open(const std::filesystem::path& folder,
                                                       StoreOptions options = {});
  ~OwedStore();
  OwedStore(const OwedStore&) = delete;
  OwedStore& operator=(const OwedStore&) = delete;

  // Stores the report, replacing one with the same key (which keeps its place).
  base::Status put_report(const OwedReport& report);
  base::Status remove_report(std::string_view key);
  // Every report, in insertion order; none when the store can't be read (logged).
  std::vector<OwedReport> reports();
  // Whether a report with this key is owed.
  base::Result<bool> has_report(std::string_view key);

  // Adds those of `downloads` whose id is neither owed nor saved, in order, in
  // one transaction; gives back the ids added.
  base::Result<std::vector<std::string>> add_downloads(const std::vector<OwedDownload>& downloads);
  // Records the temporary and final path and the file identity of the
  // finished download row.id; without a row for it, the whole row is added.
  base::Status set_download_names(const OwedDownload& row);
  // The download was saved: its row goes and its id is kept (bounded).
  base::Status download_saved(std::string_view id, std::int64_t now_unix_ms);
  // The download ended without a file; a later announcement may fetch it again.
  base::Status remove_download(std::string_view id);
  // Every download owed, oldest first.
  base::Result<std::vector<OwedDownload>> downloads();
  // Whether an announcement with this id was saved.
  base::Result<bool> was_saved(std::string_view id);

 private:
  struct Statements;
  OwedStore(std::unique_ptr<Database> db, std::unique_ptr<Statements> statements, StoreOptions options);
  base::Status in_transaction(const std::function<base::Status()>& body);
  // Runs `body` under the store's lock, then tells on_write its outcome.
  base::Status write(const std::function<base::Status()>& body);

  std::mutex mutex_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Statements> st_;
  const StoreOptions options_;
};

}  // namespace store
