#pragma once
// One SQLite database file: opened with WAL and full sync, checked, brought to
// the program's layout, and moved aside when it is damaged or of a layout this
// version doesn't know. Statements are prepared once and bound, never built
// from outside text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// A prepared statement; reset and cleared after each use.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter `index` (1-based).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);

  // Runs a statement that gives no rows.
  base::Status run();
  // Rows changed by the last run.
  int changes() const;
  // Steps to the next row; false at the end (and on an error, kept in error()).
  bool next();
  std::string text(int column) const;
  std::int64_t number(int column) const;
  // The error of the last step, empty when none.
  const std::string& error() const { return error_; }
  // Resets the statement for its next use.
  void done();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};

// The tables of a database and how they grew. `create` makes the first layout
// (version 0: the file's user_version before it was recorded); upgrades[i]
// turns version i into version i + 1. The last version is the program's own.
// What a version's tables are is read from what this SQL creates.
struct Layout {
  std::string_view create;
  std::span<const std::string_view> upgrades;
};

inline constexpr std::chrono::milliseconds OPEN_BUSY_WAIT{250};

class Database {
 public:
  // Opens (or creates) the file and brings it to the last version of
  // `layout` in one transaction, creating the tables it lacks. A file that is
  // no database or fails its check is moved aside as damaged, one of another
  // version or with other tables as foreign, and a fresh one started. When the
  // program's own SQL fails, the file is left as it is. The open itself waits
  // at most OPEN_BUSY_WAIT for another connection's write lock, so that no
  // caller waits long behind an open that fails; every later statement waits
  // up to `busy_wait`.
  static base::Result<std::unique_ptr<Database>> open(const std::filesystem::path& file,
                                                      const Layout& layout,
                                                      std::chrono::milliseconds busy_wait);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // How long the statements from now on wait for another connection's write.
  void set_busy_wait(std::chrono::milliseconds busy_wait);

  base::Result<Statement> prepare(std::string_view sql);
  // Runs fixed SQL text of the program (never outside text).
  base::Status exec(std::string_view sql);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Why a file is kept aside: it names the file it becomes.
enum class Aside { damaged, foreign };

// The first "<file>.<damaged|foreign>-<unix ms>[-<n>]" that does not exist yet.
std::filesystem::path aside_name(const std::filesystem::path& file, Aside why, std::int64_t unix_ms);

// Moves the file to aside_name(file, why, now), never over another file; the
// name it got.
base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& file, Aside why = Aside::damaged);

}  // namespace store
