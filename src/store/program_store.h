#pragma once
// The program's one store, in its state folder. It is opened at its first use
// (at start-up, on a task of its own) while this process holds the state
// folder (state_folder_lock.h), and stays open until the process ends. A
// caller waits for an open already under way, which waits only briefly for
// another process's write lock, never for a whole statement's busy wait; no
// caller waits for a back-off: until it has passed, a failed open's error
// comes back at once. When the store can't be opened or written, standard
// error hears it once per episode and the user once per run. A failed open is
// tried again by the first call after its back-off, a failed write by the next
// write; and while a when_store_ready take-up waits for the store, a thread of
// its own tries it (STORE_RETRY_FIRST doubling up to STORE_RETRY_MOST) until
// it works. A thread the system refuses is started at the next failure noted.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "store/owed_store.h"

namespace store {

// The wait after a failed open before a call tries again, and between the
// store's own tries: doubled after each failure in a row, up to the most.
inline constexpr std::chrono::seconds STORE_RETRY_FIRST{1};
inline constexpr std::chrono::seconds STORE_RETRY_MOST{30};

// $XDG_STATE_HOME/vantrel when that is an absolute path, else
// $HOME/.local/state/vantrel (the user database's home without HOME).
std::filesystem::path state_folder(const char* xdg_state_home, const char* home);
std::filesystem::path state_folder();

// state_folder(), or where point_owed_store_at said.
std::filesystem::path program_state_folder();

// The program's store in program_state_folder(), taking that folder for this
// process at the first open; the open's error when it can't be opened. Until
// the back-off has passed, a failed open's error comes back at once. An open
// under way on another thread is waited for.
base::Result<std::shared_ptr<OwedStore>> owed_store();

// `tell` hears, once per run and on a task of its own, the first time the
// store can't be opened or written: a short text for the user, naming the
// file and why, to follow a title such as "Vantrel can't write its store".
void on_store_trouble(std::function<void(const std::string& text)> tell);

// `take_up` runs, on a task of its own, every time the store opens or works
// again after trouble, and at once when it is open now: what it owes is
// taken up then, never only at start.
void when_store_ready(std::function<void()> take_up);

// Closes the store once its users let go; the next owed_store() opens the one
// in `folder` (state_folder() when none), its statements waiting `busy_wait`
// for another connection's write (a download's at most DOWNLOAD_BUSY_WAIT),
// its back-off timed by `clock` (the steady
// clock when none). Forgets the back-off, the trouble met and told and the
// when_store_ready take-ups, not on_store_trouble's `tell`. For tests.
void point_owed_store_at(std::optional<std::filesystem::path> folder,
                         std::chrono::milliseconds busy_wait = STORE_BUSY_WAIT,
                         std::function<std::chrono::steady_clock::time_point()> clock = nullptr);

}  // namespace store
