#pragma once
// The program's one store, in its state folder. It is opened at its first use
// (at start-up, on a thread of its own) and stays open until the process ends.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.h"
#include "store/owed_store.h"

namespace store {

// $XDG_STATE_HOME/vantrel when that is an absolute path, else
// $HOME/.local/state/vantrel (the user database's home without HOME).
std::filesystem::path state_folder(const char* xdg_state_home, const char* home);
std::filesystem::path state_folder();

// The program's store, opened on first use in state_folder() (or where
// point_owed_store_at said); the open's error when it can't be opened. A
// failed open is not tried again until the store is pointed elsewhere.
base::Result<std::shared_ptr<OwedStore>> owed_store();

// Closes the store once its users let go; the next owed_store() opens the one
// in `folder` (state_folder() when none). For tests.
void point_owed_store_at(std::optional<std::filesystem::path> folder);

}  // namespace store
