#pragma once
// One SQLite database file: opened with WAL and full sync, checked, and moved
// aside when it is damaged. Statements are prepared once and bound, never built
// from outside text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

class Database {
 public:
  // Opens (or creates) the file and runs `schema`. A file that is no database
  // or fails its check is moved aside (damaged_name) and a fresh one started.
  static base::Result<std::unique_ptr<Database>> open(const std::filesystem::path& file,
                                                      std::string_view schema);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  base::Result<Statement> prepare(std::string_view sql);
  // Runs fixed SQL text of the program (never outside text).
  base::Status exec(std::string_view sql);

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The first "<file>.damaged-<unix ms>[-<n>]" that does not exist yet.
std::filesystem::path damaged_name(const std::filesystem::path& file, std::int64_t unix_ms);

// Moves a damaged file to damaged_name(file, now), never over another file;
// the name it got.
base::Result<std::filesystem::path> keep_aside(const std::filesystem::path& file);

}  // namespace store
