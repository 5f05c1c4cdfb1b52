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
// The most a download call's statements wait: their callers hold the
// downloads' lock, and try a failed call again.
inline constexpr std::chrono::milliseconds DOWNLOAD_BUSY_WAIT{250};

struct StoreOptions {
  SavedIdsBound bound;
  // The reports' wait; the downloads' is the shorter of it and DOWNLOAD_BUSY_WAIT.
  std::chrono::milliseconds busy_wait = STORE_BUSY_WAIT;
  // Hears the outcome of every write and every read that failed, on the
  // calling thread, outside the store's lock.
  std::function<void(const base::Status& outcome)> on_outcome{};
};

struct OwedReport {
  std::string key;       // unique per report (e.g. the action id as decimal text)
  std::string owner;     // the sign-in it belongs to (whatever the caller uses to tell sign-ins apart)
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
  // The sign-in that owes it (whatever the caller uses to tell sign-ins
  // apart), kept in the column "account". Its initialiser lets a brace list of
  // the fields above leave it out.
  std::string owner{};
};

// What name_download found.
struct Naming {
  enum class Kind { named, saved_before, named_before };
  Kind kind = Kind::named;
  OwedDownload before;  // named_before: the row as it was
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
  // one transaction; a row owed to another sign-in is given to the one a
  // download names. Gives back the ids added or given.
  base::Result<std::vector<std::string>> add_downloads(const std::vector<OwedDownload>& downloads);
  // Records the temporary and final path and the file identity of the
  // finished download row.id; without a row for it, the whole row is added.
  base::Status set_download_names(const OwedDownload& row);
  // The same, unless the store knows that id already: saved before, or named
  // for another file (`before` then holds its row); nothing is written then.
  base::Result<Naming> name_download(const OwedDownload& row);
  // The download was saved: its row goes and its id is kept (bounded).
  base::Status download_saved(std::string_view id, std::int64_t now_unix_ms);
  // The download ended without a file; a later announcement may fetch it again.
  base::Status remove_download(std::string_view id);
  // Every download owed, oldest first.
  base::Result<std::vector<OwedDownload>> downloads();
  // Whether an announcement with this id was saved.
  base::Result<bool> was_saved(std::string_view id);

  // Whether it can write now: an empty write transaction.
  base::Status check_writes();

 private:
  struct Statements;
  OwedStore(std::unique_ptr<Database> db, std::unique_ptr<Statements> statements, StoreOptions options);
  base::Status in_transaction(const std::function<base::Status()>& body);
  // Runs `body` under the store's lock, its statements waiting `busy_wait`
  // for another connection's write.
  base::Status locked(std::chrono::milliseconds busy_wait, const std::function<base::Status()>& body);
  // The same, then tells on_outcome its outcome, outside the lock.
  base::Status write(std::chrono::milliseconds busy_wait, const std::function<base::Status()>& body);
  // The same for a read, whose success says nothing of writes: only its
  // failure goes to on_outcome.
  base::Status read(std::chrono::milliseconds busy_wait, const std::function<base::Status()>& body);
  // The names of a finished download, in the current transaction.
  base::Status put_names(const OwedDownload& row);

  std::mutex mutex_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Statements> st_;
  const StoreOptions options_;
  const std::chrono::milliseconds download_wait_;
};

}  // namespace store
