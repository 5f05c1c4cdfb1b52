#include "store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/wall_clock.h"

namespace store {
namespace {

constexpr int BUSY_WAIT_MS = 5000;

std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

bool is_damage(int code) {
  code &= 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Why an open failed, and whether the file itself is at fault.
struct OpenFailure {
  std::string text;
  bool damaged = false;
};

// The file exists with 0600 before SQLite opens it; SQLite gives its -wal and
// -shm files the same mode.
base::Status make_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::error(base::os_error_text(errno));
  const bool ok = ::fchmod(fd, 0600) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) return base::error(base::os_error_text(err));
  return base::Status::success();
}

// Runs SQL that may give rows; the first column of the first row, if any.
int exec_first(sqlite3* db, const char* sql, std::string* first) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  bool have = false;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (first && !have) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      *first = t ? reinterpret_cast<const char*>(t) : "";
      have = true;
    }
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

base::Result<sqlite3*> try_open(const std::filesystem::path& file, std::string_view schema,
                                OpenFailure& why) {
  if (base::Status made = make_private_file(file); !made) {
    why.text = made.error();
    return base::error(why.text);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto fail = [&](int code) -> base::Result<sqlite3*> {
    why.text = db_error(db);
    why.damaged = is_damage(code);
    sqlite3_close(db);
    return base::error(why.text);
  };
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, BUSY_WAIT_MS);
  std::string mode;
  if ((rc = exec_first(db, "PRAGMA journal_mode=WAL", &mode)) != SQLITE_OK) return fail(rc);
  if ((rc = exec_first(db, "PRAGMA synchronous=FULL", nullptr)) != SQLITE_OK) return fail(rc);
  std::string check;
  if ((rc = exec_first(db, "PRAGMA quick_check", &check)) != SQLITE_OK) return fail(rc);
  if (check != "ok") {
    sqlite3_close(db);
    why.text = "failed its check: " + check;
    why.damaged = true;
    return base::error(why.text);
  }
  const std::string sql(schema);
  char* message = nullptr;
  rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    why.text = message ? message : db_error(db);
    sqlite3_free(message);
    why.damaged = is_damage(rc) || (rc & 0xff) == SQLITE_ERROR;
    sqlite3_close(db);
    return base::error(why.text);
  }
  return db;
}

// Moves the damaged database and its log out of the way.
base::Status move_aside(const std::filesystem::path& file, std::filesystem::path& aside) {
  auto kept = keep_aside(file);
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
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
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
  const std::string failure = error_;
  done();
  if (!failure.empty()) return base::error(failure);
  return base::Status::success();
}

int Statement::changes() const { return sqlite3_changes(db_); }

bool Statement::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) error_ = db_error(db_);
  return false;
}

std::string Statement::text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::number(int column) const { return sqlite3_column_int64(stmt_, column); }

void Statement::done() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  error_.clear();
}

base::Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                       std::string_view schema) {
  OpenFailure why;
  auto db = try_open(file, schema, why);
  if (!db && why.damaged) {
    std::filesystem::path aside;
    base::Status moved = move_aside(file, aside);
    if (!moved) {
      std::fprintf(stderr, "vantrel: the store %s is damaged (%s) and could not be moved aside: %s\n",
                   file.c_str(), why.text.c_str(), moved.error().c_str());
      return base::error(why.text);
    }
    std::fprintf(stderr, "vantrel: the store %s was damaged (%s); it is kept as %s and a new one started\n",
                 file.c_str(), why.text.c_str(), aside.c_str());
    why = OpenFailure{};
    db = try_open(file, schema, why);
  }
  if (!db) return base::error("the store " + file.string() + " can't be opened (" + why.text + ")");
  return std::unique_ptr<Database>(new Database(*db));
}

Database::~Database() { sqlite3_close_v2(db_); }

base::Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK)
    return base::error(db_error(db_));
  return Statement(db_, stmt);
}

base::Status Database::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string failure = message ? message : db_error(db_);
    sqlite3_free(message);
    return base::error(failure);
  }
  return base::Status::success();
}

base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& file) {
  for (int tries = 0; tries < 1000; ++tries) {
    std::filesystem::path aside = damaged_name(file, base::unix_ms_now());
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return base::error(base::os_error_text(errno));
  }
  return base::error(base::os_error_text(EEXIST));
}

std::filesystem::path damaged_name(const std::filesystem::path& file, std::int64_t unix_ms) {
  for (int n = 0;; ++n) {
    std::filesystem::path p = file;
    p += ".damaged-" + std::to_string(unix_ms) + (n ? "-" + std::to_string(n) : "");
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
  }
}

}  // namespace store
