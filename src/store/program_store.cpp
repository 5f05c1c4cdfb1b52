#include "store/program_store.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include "base/task_pool.h"
#include "base/user_dirs.h"
#include "store/state_folder_lock.h"

namespace store {
namespace {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Program {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
  std::chrono::milliseconds busy_wait = STORE_BUSY_WAIT;
  Clock clock;
  std::shared_ptr<OwedStore> open;
  // A thread is opening it: other callers wait for its end, which comes
  // soon (Database's OPEN_BUSY_WAIT).
  bool opening = false;
  std::condition_variable opened;
  std::optional<std::string> failure;
  std::chrono::milliseconds backoff{0};
  std::chrono::steady_clock::time_point retry_at;
};

// Whether the store writes. An episode of trouble starts at a failed open,
// write or read, and ends at the next open or write that works.
struct Health {
  std::mutex mutex;
  // Counted up by point_owed_store_at: outcomes of a store before it are not heard.
  std::uint64_t generation = 0;
  bool failing = false;
  bool told = false;
  std::function<void(const std::string&)> tell;
  std::vector<std::function<void()>> ready;
  // A thread tries the store again while it fails and someone waits for it.
  bool watching = false;
  std::condition_variable watch_cv;
};

// Never destroyed: threads may still use the store while the process exits.
Program& program() {
  static Program* p = new Program();
  return *p;
}

Health& health() {
  static Health* h = new Health();
  return *h;
}

std::uint64_t generation() {
  Health& h = health();
  std::lock_guard<std::mutex> l(h.mutex);
  return h.generation;
}

// Runs `fn` on a task of its own: callers may hold their own locks.
void off_this_thread(std::function<void()> fn) {
  if (!base::TaskPool::shared().spawn(std::move(fn)))
    std::fprintf(stderr, "vantrel: the store's news could not be passed on (background task failed)\n");
}

void announce_ready_locked(Health& h) {
  for (const auto& ready : h.ready) off_this_thread(ready);
}

void watch_while_failing_locked(Health& h);

void note(std::uint64_t generation, const std::filesystem::path& file, const base::Status& outcome,
          bool opened = false) {
  Health& h = health();
  std::function<void(const std::string&)> tell;
  std::string text;
  {
    std::lock_guard<std::mutex> l(h.mutex);
    if (generation != h.generation) return;
    if (opened) announce_ready_locked(h);
    if (!outcome.ok()) watch_while_failing_locked(h);
    if (h.failing != outcome.ok()) return;
    h.failing = !outcome.ok();
    if (outcome.ok()) {
      std::fprintf(stderr, "vantrel: the store %s works again\n", file.c_str());
      if (!opened) announce_ready_locked(h);
      return;
    }
    std::fprintf(stderr, "vantrel: the store %s can't be written (%s); what it should keep waits and it is tried again\n",
                 file.c_str(), outcome.error().c_str());
    if (h.told || !h.tell) return;
    h.told = true;
    tell = h.tell;
    text = file.string() + " (" + outcome.error() + "). What it owes waits and is tried again.";
  }
  off_this_thread([tell = std::move(tell), text = std::move(text)] { tell(text); });
}

// Tries the store again, 1 s doubling to STORE_RETRY_MOST, until it works, so
// that what waits for it goes on even when nothing else writes.
void watch_while_failing_locked(Health& h) {
  if (h.watching || h.ready.empty()) return;
  const std::uint64_t watched = h.generation;
  std::thread t;
  try {
    t = std::thread([watched] {
      Health& h = health();
      std::chrono::milliseconds wait = STORE_RETRY_FIRST;
      for (;;) {
        {
          std::unique_lock<std::mutex> l(h.mutex);
          h.watch_cv.wait_for(l, wait, [&] { return h.generation != watched; });
          if (h.generation != watched || !h.failing) {
            if (h.generation == watched) h.watching = false;
            return;
          }
        }
        wait = std::min<std::chrono::milliseconds>(2 * wait, STORE_RETRY_MOST);
        if (auto owed = owed_store()) (void)(*owed)->check_writes();
      }
    });
  } catch (const std::system_error& e) {
    // Tried again at the next failure noted.
    std::fprintf(stderr, "vantrel: the store can't be watched (%s)\n", e.what());
    return;
  }
  h.watching = true;
  pthread_setname_np(t.native_handle(), "store-retry");
  t.detach();
}

base::Result<std::shared_ptr<OwedStore>> open_store(const std::filesystem::path& folder,
                                                    std::chrono::milliseconds busy_wait,
                                                    std::uint64_t generation) {
  Holding holding = hold_state_folder(folder);
  if (!holding.held) {
    if (!holding.error.empty()) return base::error(holding.error);
    return base::error("it is in use by another copy of Vantrel (process " + std::to_string(holding.other_pid) + ")");
  }
  StoreOptions options;
  options.busy_wait = busy_wait;
  options.on_outcome = [generation, file = folder / STORE_FILE_NAME](const base::Status& outcome) {
    note(generation, file, outcome);
  };
  auto opened = OwedStore::open(folder, std::move(options));
  if (!opened) return base::error(opened.error());
  return std::shared_ptr<OwedStore>(std::move(opened).value());
}

}  // namespace

std::filesystem::path state_folder(const char* xdg_state_home, const char* home) {
  return base::state_home(xdg_state_home, home).value_or(".") / "vantrel";
}

std::filesystem::path state_folder() {
  return state_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::filesystem::path program_state_folder() {
  Program& p = program();
  std::lock_guard<std::mutex> l(p.mutex);
  return p.folder.value_or(state_folder());
}

base::Result<std::shared_ptr<OwedStore>> owed_store() {
  Program& p = program();
  std::filesystem::path folder;
  std::chrono::milliseconds busy_wait;
  std::uint64_t heard = 0;
  {
    std::unique_lock<std::mutex> l(p.mutex);
    if (p.open) return p.open;
    if (p.opening) {
      p.opened.wait(l, [&] { return !p.opening; });
      if (p.open) return p.open;
      return base::error(p.failure.value_or("it could not be opened"));
    }
    const auto now = p.clock ? p.clock() : std::chrono::steady_clock::now();
    if (p.failure && now < p.retry_at) return base::error(*p.failure);
    p.opening = true;
    folder = p.folder.value_or(state_folder());
    busy_wait = p.busy_wait;
    heard = generation();
  }
  // Opened outside the lock: the open may wait for another connection's write.
  auto opened = open_store(folder, busy_wait, heard);
  {
    std::lock_guard<std::mutex> l(p.mutex);
    if (heard != generation()) return opened;  // pointed elsewhere meanwhile
    p.opening = false;
    p.opened.notify_all();
    if (opened) {
      p.open = *opened;
      p.failure.reset();
      p.backoff = std::chrono::milliseconds(0);
    } else {
      const auto now = p.clock ? p.clock() : std::chrono::steady_clock::now();
      p.failure = opened.error();
      p.backoff = p.backoff.count() == 0 ? std::chrono::milliseconds(STORE_RETRY_FIRST)
                                         : std::min<std::chrono::milliseconds>(2 * p.backoff, STORE_RETRY_MOST);
      p.retry_at = now + p.backoff;
    }
  }
  note(heard, folder / STORE_FILE_NAME,
       opened ? base::Status::success() : base::Status(base::error(opened.error())), opened.ok());
  return opened;
}

void on_store_trouble(std::function<void(const std::string& text)> tell) {
  Health& h = health();
  std::lock_guard<std::mutex> l(h.mutex);
  h.tell = std::move(tell);
}

void when_store_ready(std::function<void()> take_up) {
  // Both locks, so that an open that ends meanwhile can't pass it by.
  Program& p = program();
  std::lock_guard<std::mutex> pl(p.mutex);
  Health& h = health();
  std::lock_guard<std::mutex> l(h.mutex);
  h.ready.push_back(take_up);
  if (p.open && !h.failing) off_this_thread(std::move(take_up));
  // Not opened yet: tried now, and the take-up follows its open.
  if (!p.open && !p.opening && !p.failure) off_this_thread([] { (void)owed_store(); });
  if (h.failing || (!p.open && p.failure)) watch_while_failing_locked(h);
}

void point_owed_store_at(std::optional<std::filesystem::path> folder, std::chrono::milliseconds busy_wait,
                         std::function<std::chrono::steady_clock::time_point()> clock) {
  Program& p = program();
  std::lock_guard<std::mutex> l(p.mutex);
  p.folder = std::move(folder);
  p.busy_wait = busy_wait;
  p.clock = std::move(clock);
  p.open.reset();
  p.opening = false;
  p.opened.notify_all();
  p.failure.reset();
  p.backoff = std::chrono::milliseconds(0);
  Health& h = health();
  std::lock_guard<std::mutex> hl(h.mutex);
  ++h.generation;
  h.failing = false;
  h.told = false;
  h.ready.clear();
  h.watching = false;
  h.watch_cv.notify_all();
}

}  // namespace store
