#pragma once
// What a test reads of a program's store: the ids of the downloads it owes.

#include <filesystem>
#include <set>
#include <string>

#include "store/owed_store.h"

namespace testing_owed {

// The ids owed in the store in `folder` (<XDG_STATE_HOME>/vantrel);
// "(no store)" or "(unreadable)" when it can't be read.
inline std::set<std::string> owed_download_ids(const std::filesystem::path& folder) {
  auto owed = store::OwedStore::open(folder);
  if (!owed) return {"(no store)"};
  auto rows = (*owed)->downloads();
  if (!rows) return {"(unreadable)"};
  std::set<std::string> out;
  for (const auto& row : *rows) out.insert(row.id);
  return out;
}

}  // namespace testing_owed
