/*
 * Opens one SQLite file for the program and keeps its tables in step with a Layout. Database::open
 * calls try_open, which makes the file 0600, opens it, sets WAL and full sync and runs
 * quick_check. It then calls set_up, which inside BEGIN IMMEDIATE compares the file's tables with
 * an in-memory build of the layout at the file's user_version, then creates what is missing and
 * runs the remaining upgrades. A failure whose OpenFailure carries an Aside makes open move the
 * file and its -wal and -shm files aside and try once more. Statement wraps one prepared
 * statement: next records the error text of a failed step, and done resets it and clears its
 * bindings for the next use.
 */
#include "store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/wall_clock.h"

namespace store {
namespace {

// Closes a connection that is not handed on.
struct Close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Close>;

// SQLite's busy timeout, in its int of milliseconds.
int busy_ms(std::chrono::milliseconds wait) {
  // Clamps into SQLite's int range: a negative wait becomes 0 and one past INT_MAX milliseconds
  // becomes INT_MAX.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX));
}

// A null handle means sqlite3_open_v2 could not even allocate the connection, so there is no
// message to read.
std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

bool is_damage(int code) {
  // Extended result codes are on (see try_open), so only the low byte is compared;
  // SQLITE_CORRUPT_VTAB (267) masks to SQLITE_CORRUPT (11).
  code &= 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Why an open failed, and what the file gets when it is itself at fault.
struct OpenFailure {
  std::string text;
  // Empty when the file is to stay where it is; set to the reason it is moved aside otherwise.
  std::optional<Aside> aside;
};

OpenFailure sqlite_failure(int code, std::string text) {
  OpenFailure why{std::move(text), std::nullopt};
  if (is_damage(code)) why.aside = Aside::damaged;
  return why;
}

// The file exists with 0600 before SQLite opens it; SQLite gives its -wal and
// -shm files the same mode.
base::Status make_private_file(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a symlink in place of the file. O_CREAT leaves an existing file's mode
  // unchanged, which is why fchmod sets 0600 again.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::error(base::os_error_text(errno));
  const bool ok = ::fchmod(fd, 0600) == 0;
  // errno is saved before close, which could overwrite it.
  const int err = errno;
  ::close(fd);
  if (!ok) return base::error(base::os_error_text(err));
  return base::Status::success();
}

// Runs each statement of SQL text of the program, giving `row` the rows they
// give; the result code, with its text in `error`.
int run_sql(sqlite3* db, std::string_view sql, std::string& error,
            const std::function<void(sqlite3_stmt*)>& row = nullptr) {
  const char* at = sql.data();
  const char* const end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* stmt = nullptr;
    // SQLite sets `at` to the first byte after the statement it prepared, so the loop walks
    // through text holding several statements.
    int rc = sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &stmt, &at);
    if (rc != SQLITE_OK) {
      error = db_error(db);
      return rc;
    }
    // `at` has already moved past the blank text, so the loop still ends.
    if (!stmt) continue;  // only space or a comment was left
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      if (row) row(stmt);
    // The message is read before finalize, while it still describes this step.
    if (rc != SQLITE_DONE) error = db_error(db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_OK;
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* t = sqlite3_column_text(stmt, column);
  // A NULL column reads as an empty string, the same as ''.
  return t ? reinterpret_cast<const char*>(t) : "";
}

// A table as a database holds it: its columns (name, type, not null, default
// and key of each, in order) and the SQL that makes it.
struct Table {
  std::string columns;
  std::string sql;
};
using Tables = std::map<std::string, Table>;

int read_tables(sqlite3* db, Tables& tables, std::string& error) {
  // Each row is a table's name, its columns joined as "name type notnull default pk", for example
  // "seq INTEGER 0 - 1, id TEXT 1 - 0", and its CREATE text. LIKE treats '_' as a wildcard, so it
  // is escaped to leave out only SQLite's own sqlite_ tables.
  constexpr std::string_view sql =
      "SELECT m.name, (SELECT group_concat(c.name || ' ' || c.type || ' ' || c.\"notnull\" || ' ' || "
      "ifnull(c.dflt_value, '-') || ' ' || c.pk, ', ') FROM pragma_table_info(m.name) AS c), m.sql "
      "FROM sqlite_schema AS m WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
  return run_sql(db, sql, error, [&](sqlite3_stmt* s) {
    // Keyed by name, so the order the tables were created in does not matter when they are
    // compared.
    tables[column_text(s, 0)] = Table{column_text(s, 1), column_text(s, 2)};
  });
}

// The tables of `version` of `layout`, made in an empty database in memory.
base::Result<Tables> tables_of(const Layout& layout, std::size_t version) {
  sqlite3* opened = nullptr;
  // Connection closes this scratch database on every return below.
  const int rc = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE, nullptr);
  Connection db(opened);
  std::string error;
  if (rc != SQLITE_OK) return base::error(db_error(db.get()));
  if (run_sql(db.get(), layout.create, error) != SQLITE_OK) return base::error(error);
  // Applying only the first `version` upgrades gives the tables a file at that version should
  // hold.
  for (std::size_t i = 0; i < version; ++i)
    if (run_sql(db.get(), layout.upgrades[i], error) != SQLITE_OK) return base::error(error);
  Tables tables;
  if (read_tables(db.get(), tables, error) != SQLITE_OK) return base::error(error);
  return tables;
}

OpenFailure foreign(std::string text) { return OpenFailure{std::move(text), Aside::foreign}; }

// The program's own SQL failed on a file of a known layout: the file stays.
OpenFailure setup_failure(int code, const std::string& text) {
  return sqlite_failure(code, "its tables can't be set up by this version of Vantrel (" + text + ")");
}

// Brings the file to the last version of `layout`, inside a transaction.
std::optional<OpenFailure> bring_to_last(sqlite3* db, const Layout& layout) {
  const std::size_t last = layout.upgrades.size();
  std::string error;
  std::int64_t version = 0;
  Tables tables;
  // A new, empty file reads as version 0 with no tables, so it matches the create layout and gets
  // every table made below.
  int rc = run_sql(db, "PRAGMA user_version", error, [&](sqlite3_stmt* s) { version = sqlite3_column_int64(s, 0); });
  if (rc == SQLITE_OK) rc = read_tables(db, tables, error);
  if (rc != SQLITE_OK) return sqlite_failure(rc, error);
  // With one upgrade (last = 1), a file at version 2 or at a negative version is foreign.
  if (version < 0 || static_cast<std::uint64_t>(version) > last)
    return foreign("its layout is version " + std::to_string(version));
  auto known = tables_of(layout, static_cast<std::size_t>(version));
  if (!known) return setup_failure(SQLITE_ERROR, known.error());
  // Every table in the file must be known with exactly the same column text; known tables the file
  // lacks are allowed and are created next. Only the columns are compared, not the CREATE text.
  for (const auto& [name, table] : tables) {
    auto it = known->find(name);
    if (it == known->end()) return foreign("it has a table " + name);
    if (it->second.columns != table.columns) return foreign("its table " + name + " has other columns");
  }
  for (const auto& [name, table] : *known)
    if (!tables.count(name) && (rc = run_sql(db, table.sql, error)) != SQLITE_OK) return setup_failure(rc, error);
  for (std::size_t i = static_cast<std::size_t>(version); i < last; ++i)
    if ((rc = run_sql(db, layout.upgrades[i], error)) != SQLITE_OK) return setup_failure(rc, error);
  // A file already at the last version gets no write here.
  if (static_cast<std::size_t>(version) != last &&
      (rc = run_sql(db, "PRAGMA user_version = " + std::to_string(last), error)) != SQLITE_OK)
    return setup_failure(rc, error);
  return std::nullopt;
}

std::optional<OpenFailure> set_up(sqlite3* db, const Layout& layout) {
  std::string error;
  // IMMEDIATE takes the write lock before the tables are read, so another connection cannot change
  // them between the comparison and the upgrade.
  if (int rc = run_sql(db, "BEGIN IMMEDIATE", error); rc != SQLITE_OK) return sqlite_failure(rc, error);
  std::optional<OpenFailure> failed = bring_to_last(db, layout);
  if (!failed)
    if (int rc = run_sql(db, "COMMIT", error); rc != SQLITE_OK) failed = sqlite_failure(rc, error);
  // Undoes any tables made or upgrades run. Its own result is dropped so that the first failure is
  // the one reported.
  if (failed) (void)run_sql(db, "ROLLBACK", error);
  return failed;
}

// `why` is filled on every failure. On success the caller owns the returned handle.
base::Result<sqlite3*> try_open(const std::filesystem::path& file, const Layout& layout,
                                std::chrono::milliseconds busy_wait, OpenFailure& why) {
  if (base::Status made = make_private_file(file); !made) {
    why = OpenFailure{made.error(), std::nullopt};
    return base::error(why.text);
  }
  sqlite3* opened = nullptr;
  // There is no SQLITE_OPEN_CREATE flag because the file was made above with its mode. FULLMUTEX
  // lets the connection be used from several threads.
  int rc = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Connection db(opened);
  std::string error;
  auto fail = [&](OpenFailure failure) -> base::Result<sqlite3*> {
    why = std::move(failure);
    return base::error(why.text);
  };
  if (rc != SQLITE_OK) return fail(sqlite_failure(rc, db_error(db.get())));
  sqlite3_extended_result_codes(db.get(), 1);
  // Only the open and set_up wait at most OPEN_BUSY_WAIT; the full wait is set once they have
  // succeeded.
  sqlite3_busy_timeout(db.get(), busy_ms(std::min(busy_wait, OPEN_BUSY_WAIT)));
  std::string check;
  // quick_check gives the single row "ok" when it finds nothing, and otherwise one row per
  // problem. Only the first row is kept.
  auto first = [&](sqlite3_stmt* s) {
    if (check.empty()) check = column_text(s, 0);
  };
  if ((rc = run_sql(db.get(), "PRAGMA journal_mode=WAL", error)) != SQLITE_OK ||
      (rc = run_sql(db.get(), "PRAGMA synchronous=FULL", error)) != SQLITE_OK ||
      (rc = run_sql(db.get(), "PRAGMA quick_check", error, first)) != SQLITE_OK)
    return fail(sqlite_failure(rc, error));
  if (check != "ok") return fail(OpenFailure{"failed its check: " + check, Aside::damaged});
  if (auto failed = set_up(db.get(), layout)) return fail(std::move(*failed));
  sqlite3_busy_timeout(db.get(), busy_ms(busy_wait));
  // Ownership passes to the caller, so Connection does not close it.
  return db.release();
}

// Moves the file and its log out of the way.
base::Status move_aside(const std::filesystem::path& file, Aside why, std::filesystem::path& aside) {
  // The main file is moved first, and its -wal and -shm files then follow it under the same new
  // name. A log that does not exist (ENOENT) is no failure.
  auto kept = keep_aside(file, why);
  if (!kept) return base::error(kept.error());
  aside = *kept;
  for (const char* part : {"-wal", "-shm"}) {
    std::filesystem::path from = file, to = aside;
    from += part;
    to += part;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
      return base::error(base::os_error_text(errno));
  }
  return base::Status::success();
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), error_(std::move(other.error_)) {
  // Leaves `other` holding no statement, so its destructor finalizes null, which SQLite ignores.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizes this object's own statement before taking over the other one.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    error_ = std::move(other.error_);
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would bind as NULL.
  sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  sqlite3_bind_int64(stmt_, index, number);
  return *this;
}

base::Status Statement::run() {
  while (next()) {
  }
  // The error is copied because done clears it. Running done resets the statement so that it can
  // be stepped again from the start.
  const std::string failure = error_;
  done();
  if (!failure.empty()) return base::error(failure);
  return base::Status::success();
}

// sqlite3_changes counts the connection's most recent write, not this statement's. It means this
// run only while no other statement runs in between.
int Statement::changes() const { return sqlite3_changes(db_); }

bool Statement::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // The text stays until done clears it, so a loop ended by an error can still read it.
  if (rc != SQLITE_DONE) error_ = db_error(db_);
  return false;
}

std::string Statement::text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  // The byte count is read after the text, so it gives the length of the text form; bytes after an
  // embedded NUL are kept.
  const int size = sqlite3_column_bytes(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::number(int column) const { return sqlite3_column_int64(stmt_, column); }

void Statement::done() {
  sqlite3_reset(stmt_);
  // Every parameter becomes NULL again, so each use must bind all of them.
  sqlite3_clear_bindings(stmt_);
  error_.clear();
}

base::Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                       const Layout& layout,
                                                       std::chrono::milliseconds busy_wait) {
  OpenFailure why;
  auto db = try_open(file, layout, busy_wait, why);
  // Only a failure that blames the file gets a second try, and only one; whatever that try gives
  // is the result.
  if (!db && why.aside) {
    const char* what = *why.aside == Aside::damaged ? "is damaged" : "has a layout this version of Vantrel doesn't know";
    std::filesystem::path aside;
    if (base::Status moved = move_aside(file, *why.aside, aside); !moved) {
      std::fprintf(stderr, "vantrel: the store %s %s (%s) and could not be moved aside: %s\n", file.c_str(),
                   what, why.text.c_str(), moved.error().c_str());
      return base::error(std::string("it ") + what + " (" + why.text + ") and can't be moved aside (" +
                         moved.error() + ")");
    }
    std::fprintf(stderr, "vantrel: the store %s %s (%s); it is kept as %s and a new one started\n", file.c_str(),
                 what, why.text.c_str(), aside.c_str());
    // A fresh file is created in the same place.
    db = try_open(file, layout, busy_wait, why);
  }
  if (!db) return base::error(why.text);
  return std::unique_ptr<Database>(new Database(*db));
}

// close_v2 defers the close until every statement of the connection has been finalized.
Database::~Database() { sqlite3_close_v2(db_); }

void Database::set_busy_wait(std::chrono::milliseconds busy_wait) {
  sqlite3_busy_timeout(db_, busy_ms(busy_wait));
}

base::Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of `sql` is prepared, and the rest of the text is ignored. PERSISTENT
  // tells SQLite the statement is kept for long.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK)
    return base::error(db_error(db_));
  return Statement(db_, stmt);
}

base::Status Database::exec(std::string_view sql) {
  std::string error;
  if (run_sql(db_, sql, error) != SQLITE_OK) return base::error(error);
  return base::Status::success();
}

base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& file, Aside why) {
  for (int tries = 0; tries < 1000; ++tries) {
    std::filesystem::path aside = aside_name(file, why, base::unix_ms_now());
    // RENAME_NOREPLACE fails with EEXIST if something took the name after aside_name checked it;
    // the loop then asks again with a fresh time. This happens at most 1000 times.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return base::error(base::os_error_text(errno));
  }
  return base::error(base::os_error_text(EEXIST));
}

// For "owed.db", damaged, at 5000 ms it gives "owed.db.damaged-5000", then
// "owed.db.damaged-5000-1" if that exists.
std::filesystem::path aside_name(const std::filesystem::path& file, Aside why, std::int64_t unix_ms) {
  const char* kind = why == Aside::damaged ? ".damaged-" : ".foreign-";
  for (int n = 0;; ++n) {
    std::filesystem::path p = file;
    p += kind + std::to_string(unix_ms) + (n ? "-" + std::to_string(n) : "");
    struct stat st {};
    // lstat counts even a dangling symlink as taken.
    if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
  }
}

}  // namespace store
