#pragma once
// What a test reads of a program's store: the ids of the downloads it owes.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

}  // namespace testing_owed
