#include "store/program_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/user_dirs.h"
#include "store/one_copy.h"

namespace store {
namespace {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Program {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
  std::chrono::milliseconds busy_wait = STORE_BUSY_WAIT;
  Clock clock;
  std::shared_ptr<OwedStore> open;
  std::optional<std::string> failure;
  std::chrono::milliseconds backoff{0};
  std::chrono::steady_clock::time_point retry_at;
};

// Whether the store writes. An episode of trouble starts at a failed open or
// write and ends at the next one that works.
struct Health {
  std::mutex mutex;
  // Counted up by point_owed_store_at: outcomes of a store before it are not heard.
  std::uint64_t generation = 0;
  bool failing = false;
  bool told = false;
  std::function<void(const std::string&)> tell;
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

void note(std::uint64_t generation, const std::filesystem::path& file, const base::Status& outcome) {
  Health& h = health();
  std::function<void(const std::string&)> tell;
  std::string text;
  {
    std::lock_guard<std::mutex> l(h.mutex);
    if (generation != h.generation || h.failing != outcome.ok()) return;
    h.failing = !outcome.ok();
    if (outcome.ok()) {
      std::fprintf(stderr, "vantrel: the store %s works again\n", file.c_str());
      return;
    }
    std::fprintf(stderr, "vantrel: the store %s can't be written (%s); what it should keep waits and it is tried again\n",
                 file.c_str(), outcome.error().c_str());
    if (h.told || !h.tell) return;
    h.told = true;
    tell = h.tell;
    text = file.string() + " (" + outcome.error() + "). What it owes waits and is tried again.";
  }
  tell(text);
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
  options.on_write = [generation, file = folder / STORE_FILE_NAME](const base::Status& outcome) {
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
  std::uint64_t heard = 0;
  base::Result<std::shared_ptr<OwedStore>> opened = base::error("");
  {
    std::lock_guard<std::mutex> l(p.mutex);
    if (p.open) return p.open;
    const auto now = p.clock ? p.clock() : std::chrono::steady_clock::now();
    if (p.failure && now < p.retry_at) return base::error(*p.failure);
    folder = p.folder.value_or(state_folder());
    heard = generation();
    opened = open_store(folder, p.busy_wait, heard);
    if (opened) {
      p.open = *opened;
      p.failure.reset();
      p.backoff = std::chrono::milliseconds(0);
    } else {
      p.failure = opened.error();
      p.backoff = p.backoff.count() == 0 ? std::chrono::milliseconds(STORE_RETRY_FIRST)
                                         : std::min<std::chrono::milliseconds>(2 * p.backoff, STORE_RETRY_MOST);
      p.retry_at = now + p.backoff;
    }
  }
  note(heard, folder / STORE_FILE_NAME,
       opened ? base::Status::success() : base::Status(base::error(opened.error())));
  return opened;
}

void on_store_trouble(std::function<void(const std::string& text)> tell) {
  Health& h = health();
  std::lock_guard<std::mutex> l(h.mutex);
  h.tell = std::move(tell);
}

void point_owed_store_at(std::optional<std::filesystem::path> folder, std::chrono::milliseconds busy_wait,
                         std::function<std::chrono::steady_clock::time_point()> clock) {
  Program& p = program();
  std::lock_guard<std::mutex> l(p.mutex);
  p.folder = std::move(folder);
  p.busy_wait = busy_wait;
  p.clock = std::move(clock);
  p.open.reset();
  p.failure.reset();
  p.backoff = std::chrono::milliseconds(0);
  Health& h = health();
  std::lock_guard<std::mutex> hl(h.mutex);
  ++h.generation;
  h.failing = false;
  h.told = false;
}

}  // namespace store
