#pragma once
// What a test reads of a program's store: the ids of the downloads it owes,
// and what the store says on standard error.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "file_checks.h"
#include "store/owed_store.h"

namespace testing_owed {

// The ids of the downloads the store owes, oldest first; "(unreadable)" when
// it can't be read.
inline std::vector<std::string> download_ids(store::OwedStore& owed) {
  auto rows = owed.downloads();
  if (!rows) return {"(unreadable)"};
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(row.id);
  return out;
}

// The same of the store in `folder` (<XDG_STATE_HOME>/vantrel), as a set;
// "(no store)" when it can't be opened.
inline std::set<std::string> owed_download_ids(const std::filesystem::path& folder) {
  auto owed = store::OwedStore::open(folder);
  if (!owed) return {"(no store)"};
  const auto ids = download_ids(**owed);
  return {ids.begin(), ids.end()};
}

// A connection of its own to a store file, as another copy of the program
// would have (link SQLite to use it).
class StoreFile {
 public:
  explicit StoreFile(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) == SQLITE_OK) sqlite3_busy_timeout(db_, 10000);
  }
  ~StoreFile() { sqlite3_close(db_); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Runs SQL; the error, empty when none.
  std::string exec(const std::string& sql) {
    char* message = nullptr;
    std::string error;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return error;
  }

  // The first column of each row `sql` gives, as text; "(error: ...)" when it fails.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto row = [](void* into, int, char** values, char**) {
      static_cast<std::vector<std::string>*>(into)->push_back(values[0] ? values[0] : "NULL");
      return 0;
    };
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), row, &out, &message) != SQLITE_OK)
      out = {std::string("(error: ") + (message ? message : sqlite3_errmsg(db_)) + ")"};
    sqlite3_free(message);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Standard error goes to a file while this lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // The lines written so far that hold `part`.
  std::vector<std::string> lines_with(std::string_view part) const {
    std::fflush(stderr);
    std::istringstream in(testing_files::read(file_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  testing_files::TempDir dir_{"vantrel-stderr"};
  std::filesystem::path file_ = dir_.path() / "stderr";
  int saved_ = -1;
};

}  // namespace testing_owed
