/*
 * Keeps what the program owes in three tables of one SQLite file: downloads, the ids of saved
 * downloads, and reports. open makes the folder, opens the Database with FIRST_TABLES and
 * UPGRADES, and prepares every statement once into Statements. Each public call goes through write
 * or read, which take mutex_, set the connection's busy wait and run the body. The outcome goes to
 * on_outcome after the lock is released. Calls of several statements wrap them in in_transaction.
 * Download calls wait download_wait_ and report calls wait options_.busy_wait, and every save
 * trims the saved ids by count and age.
 */
#include "store/owed_store.h"

#include <algorithm>
#include <cstdio>

#include "base/atomic_file.h"
#include "store/database.h"

namespace store {
namespace {

// The tables as the first version made them; each upgrade after it is one
// step of the layout (PRAGMA user_version).
constexpr std::string_view FIRST_TABLES = R"(
CREATE TABLE IF NOT EXISTS downloads(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  announcement TEXT NOT NULL,
  temp_path TEXT NOT NULL DEFAULT '',
  final_path TEXT NOT NULL DEFAULT '',
  file_identity TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS saved(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  saved_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reports(
  seq INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  account TEXT NOT NULL,
  body TEXT NOT NULL,
  deadline_ms INTEGER NOT NULL);
)";

// Entry i turns version i into i + 1, and a file's user_version is the count it has had. Entries
// can only be added at the end: reordering them would run the wrong steps on existing files.
constexpr std::string_view UPGRADES[] = {
    "ALTER TABLE downloads ADD COLUMN account TEXT NOT NULL DEFAULT ''",
};

// Ends the query's use: the error of its last step, if any.
base::Status ended(Statement& q) {
  // Copied because done clears the error.
  const std::string failure = q.error();
  q.done();
  if (!failure.empty()) return base::error(failure);
  return base::Status::success();
}

// Whether the query, bound to `key`, gives a row.
base::Status found(Statement& q, std::string_view key, bool& row) {
  // Only the first row is stepped; ended then resets and unbinds the query.
  row = q.bind(1, key).next();
  return ended(q);
}

// How many of the oldest saved ids each save looks at for their age.
constexpr std::int64_t AGE_CHECKED_PER_SAVE = 64;

}  // namespace

// All of these belong to the one connection and are reused by each call. They are used only under
// mutex_.
struct OwedStore::Statements {
  Statement begin, commit, rollback;
  Statement put_report, remove_report, reports, has_report;
  Statement add_download, is_saved, set_names, names_of, remove_download, downloads;
  Statement add_saved, trim_saved_count, trim_saved_age;
};

base::Result<std::unique_ptr<OwedStore>> OwedStore::open(const std::filesystem::path& folder,
                                                         StoreOptions options) {
  if (base::Status made = base::create_private_dir(folder); !made)
    return base::error(folder.string() + " can't be used (" + made.error() + ")");
  auto db = Database::open(folder / STORE_FILE_NAME, Layout{FIRST_TABLES, UPGRADES}, options.busy_wait);
  if (!db) return base::error(db.error());
  auto st = std::make_unique<Statements>();
  struct Sql {
    Statement* into;
    std::string_view text;
  };
  // add_download inserts nothing when the id is already saved. On a clash with an owed row, it
  // moves the row to the new account only when that account is non-empty and different. For a row
  // owed to "a", a download naming "b" changes one row, and one naming "" or "a" changes none.
  // trim_saved_count with max 50000 and a top seq of 50010 deletes seq up to 10. INSERT OR REPLACE
  // gives a saved-again id a new, highest seq. trim_saved_age looks only at the ?1 oldest rows.
  const Sql all[] = {
      {&st->begin, "BEGIN IMMEDIATE"},
      {&st->commit, "COMMIT"},
      {&st->rollback, "ROLLBACK"},
      {&st->put_report,
       "INSERT INTO reports(key, account, body, deadline_ms) VALUES(?1, ?2, ?3, ?4) "
       "ON CONFLICT(key) DO UPDATE SET account = excluded.account, body = excluded.body, "
       "deadline_ms = excluded.deadline_ms"},
      {&st->remove_report, "DELETE FROM reports WHERE key = ?1"},
      {&st->reports, "SELECT key, account, body, deadline_ms FROM reports ORDER BY seq"},
      {&st->has_report, "SELECT 1 FROM reports WHERE key = ?1"},
      {&st->add_download,
       "INSERT INTO downloads(id, announcement, account) SELECT ?1, ?2, ?3 "
       "WHERE NOT EXISTS (SELECT 1 FROM saved WHERE id = ?1) ON CONFLICT(id) DO UPDATE SET "
       "account = excluded.account WHERE excluded.account != '' AND account != excluded.account"},
      {&st->is_saved, "SELECT 1 FROM saved WHERE id = ?1"},
      {&st->set_names,
       "INSERT INTO downloads(id, announcement, account, temp_path, final_path, file_identity) "
       "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET temp_path = excluded.temp_path, "
       "final_path = excluded.final_path, file_identity = excluded.file_identity"},
      {&st->names_of, "SELECT temp_path, final_path, file_identity, announcement, account FROM downloads WHERE id = ?1"},
      {&st->remove_download, "DELETE FROM downloads WHERE id = ?1"},
      {&st->downloads,
       "SELECT id, announcement, temp_path, final_path, file_identity, account FROM downloads ORDER BY seq"},
      {&st->add_saved, "INSERT OR REPLACE INTO saved(id, saved_ms) VALUES(?1, ?2)"},
      {&st->trim_saved_count, "DELETE FROM saved WHERE seq <= (SELECT max(seq) FROM saved) - ?1"},
      {&st->trim_saved_age,
       "DELETE FROM saved WHERE seq IN (SELECT seq FROM saved ORDER BY seq LIMIT ?1) AND saved_ms < ?2"},
  };
  // Any failure ends open, and destroying `db` then closes the file.
  for (const Sql& s : all) {
    auto prepared = (*db)->prepare(s.text);
    if (!prepared)
      return base::error("its statements can't be prepared by this version of Vantrel (" + prepared.error() + ")");
    *s.into = std::move(prepared).value();
  }
  return std::unique_ptr<OwedStore>(new OwedStore(std::move(db).value(), std::move(st), std::move(options)));
}

OwedStore::OwedStore(std::unique_ptr<Database> db, std::unique_ptr<Statements> statements,
                     StoreOptions options)
    : db_(std::move(db)),
      st_(std::move(statements)),
      options_(std::move(options)),
      download_wait_(std::min(options_.busy_wait, DOWNLOAD_BUSY_WAIT)) {}

OwedStore::~OwedStore() {
  // The statements are finalized before the connection closes.
  st_.reset();
  db_.reset();
}

base::Status OwedStore::in_transaction(const std::function<base::Status()>& body) {
  if (base::Status begun = st_->begin.run(); !begun) return begun;
  base::Status result = body();
  // A failed commit also leads to the rollback. The rollback's own result is dropped so that the
  // first failure is returned.
  if (result) result = st_->commit.run();
  if (!result) (void)st_->rollback.run();
  return result;
}

base::Status OwedStore::locked(std::chrono::milliseconds busy_wait, const std::function<base::Status()>& body) {
  std::lock_guard<std::mutex> l(mutex_);
  // The busy wait belongs to the connection, so each call sets its own while it holds the lock.
  db_->set_busy_wait(busy_wait);
  return body();
}

base::Status OwedStore::write(std::chrono::milliseconds busy_wait, const std::function<base::Status()>& body) {
  base::Status outcome = locked(busy_wait, body);
  if (options_.on_outcome) options_.on_outcome(outcome);
  return outcome;
}

base::Status OwedStore::read(std::chrono::milliseconds busy_wait, const std::function<base::Status()>& body) {
  base::Status outcome = locked(busy_wait, body);
  if (!outcome && options_.on_outcome) options_.on_outcome(outcome);
  return outcome;
}

base::Status OwedStore::check_writes() {
  // BEGIN IMMEDIATE takes the write lock, so this fails when another connection holds that lock
  // longer than the busy wait.
  return write(options_.busy_wait, [&] { return in_transaction([] { return base::Status::success(); }); });
}

base::Status OwedStore::put_report(const OwedReport& r) {
  return write(options_.busy_wait, [&] {
    // A single statement commits on its own, without in_transaction.
    return st_->put_report.bind(1, r.key).bind(2, r.owner).bind(3, r.body).bind(4, r.deadline_unix_ms).run();
  });
}

base::Status OwedStore::remove_report(std::string_view key) {
  return write(options_.busy_wait, [&] { return st_->remove_report.bind(1, key).run(); });
}

std::vector<OwedReport> OwedStore::reports() {
  std::vector<OwedReport> out;
  base::Status got = read(options_.busy_wait, [&] {
    Statement& q = st_->reports;
    while (q.next()) out.push_back(OwedReport{q.text(0), q.text(1), q.text(2), q.number(3)});
    return ended(q);
  });
  // A failed read gives the same empty list as no reports; read has already passed the failure to
  // on_outcome.
  if (!got) return {};
  return out;
}

base::Result<bool> OwedStore::has_report(std::string_view key) {
  bool has = false;
  base::Status got = read(options_.busy_wait, [&] { return found(st_->has_report, key, has); });
  if (!got) return base::error(got.error());
  return has;
}

base::Result<std::vector<std::string>> OwedStore::add_downloads(const std::vector<OwedDownload>& downloads) {
  std::vector<std::string> added;
  base::Status written = write(download_wait_, [&] {
    return in_transaction([&]() -> base::Status {
      for (const OwedDownload& d : downloads) {
        Statement& add = st_->add_download;
        if (base::Status s = add.bind(1, d.id).bind(2, d.announcement).bind(3, d.owner).run(); !s) return s;
        // Counts the upsert just run: 1 for a new row or an account change, 0 when the id is saved
        // or nothing changed.
        if (add.changes() > 0) added.push_back(d.id);
      }
      return base::Status::success();
    });
  });
  if (!written) return base::error(written.error());
  return added;
}

base::Status OwedStore::put_names(const OwedDownload& row) {
  // The caller must hold the lock. For a row that exists, only the three names change, and its
  // announcement and account stay.
  return st_->set_names.bind(1, row.id)
      .bind(2, row.announcement)
      .bind(3, row.owner)
      .bind(4, row.temp_path)
      .bind(5, row.final_path)
      .bind(6, row.file_identity)
      .run();
}

base::Status OwedStore::set_download_names(const OwedDownload& row) {
  return write(download_wait_, [&] { return put_names(row); });
}

base::Result<Naming> OwedStore::name_download(const OwedDownload& row) {
  Naming naming;
  base::Status written = write(download_wait_, [&] {
    return in_transaction([&]() -> base::Status {
      bool saved = false;
      if (base::Status s = found(st_->is_saved, row.id, saved); !s) return s;
      if (saved) {
        naming.kind = Naming::Kind::saved_before;
        return base::Status::success();
      }
      Statement& q = st_->names_of;
      if (q.bind(1, row.id).next()) {
        // names_of gives temp_path, final_path, file_identity, announcement and account, in that
        // order; these are put back in OwedDownload's field order.
        OwedDownload before{row.id, q.text(3), q.text(0), q.text(1), q.text(2), q.text(4)};
        // A row already given a final path counts as named before only when its temporary file or
        // file identity differ. The same names again are simply written once more.
        if (!before.final_path.empty() &&
            (before.temp_path != row.temp_path || before.file_identity != row.file_identity)) {
          naming.kind = Naming::Kind::named_before;
          naming.before = std::move(before);
        }
      }
      // Ends names_of whether or not a row was found, before anything is written or returned.
      if (base::Status s = ended(q); !s) return s;
      if (naming.kind == Naming::Kind::named_before) return base::Status::success();
      return put_names(row);
    });
  });
  if (!written) return base::error(written.error());
  return naming;
}

base::Status OwedStore::download_saved(std::string_view id, std::int64_t now_unix_ms) {
  // With now at 100000 ms and an age of 30000 ms, saved ids older than 70000 ms are dropped.
  const std::int64_t cutoff = now_unix_ms - options_.bound.age.count();
  return write(download_wait_, [&] {
    return in_transaction([&]() -> base::Status {
      // The owed row goes and the saved id comes in the same transaction, so the id is never in
      // neither table or in both.
      if (base::Status s = st_->remove_download.bind(1, id).run(); !s) return s;
      if (base::Status s = st_->add_saved.bind(1, id).bind(2, now_unix_ms).run(); !s) return s;
      if (base::Status s = st_->trim_saved_count.bind(1, options_.bound.max).run(); !s) return s;
      return st_->trim_saved_age.bind(1, AGE_CHECKED_PER_SAVE).bind(2, cutoff).run();
    });
  });
}

base::Status OwedStore::remove_download(std::string_view id) {
  return write(download_wait_, [&] { return st_->remove_download.bind(1, id).run(); });
}

base::Result<std::vector<OwedDownload>> OwedStore::downloads() {
  std::vector<OwedDownload> out;
  base::Status got = read(download_wait_, [&] {
    Statement& q = st_->downloads;
    while (q.next()) out.push_back(OwedDownload{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)});
    return ended(q);
  });
  if (!got) return base::error(got.error());
  return out;
}

base::Result<bool> OwedStore::was_saved(std::string_view id) {
  bool saved = false;
  base::Status got = read(download_wait_, [&] { return found(st_->is_saved, id, saved); });
  if (!got) return base::error(got.error());
  return saved;
}

}  // namespace store
