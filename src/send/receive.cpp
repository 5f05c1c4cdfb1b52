#include "send/receive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "base/step_probe.h"
#include "base/task_pool.h"
#include "base/utf8.h"
#include "notify/notify.h"
#include "send/download_queue.h"
#include "send/file_names.h"
#include "send/jobs.h"
#include "send/received.h"
#include "send/save_folder.h"

namespace sending {
namespace {

struct Planned;

// The downloads waiting or running, by announcement id; at most
// MAX_RUNNING_DOWNLOADS run, the others wait in announcement order. A
// Planned may own a LiveTemp, whose end takes g_running_mutex: none is ever
// destroyed while that lock is held.
struct Running {
  std::shared_ptr<base::CancelToken> token = std::make_shared<base::CancelToken>();
  // Started again while this one still ends (it failed, or another sign-in
  // replaced its own, and the id was announced anew): runs right after it.
  std::optional<PendingDownload> next;
};
std::mutex g_running_mutex;
std::condition_variable g_running_cv;
std::map<std::string, Running> g_running;
std::deque<std::shared_ptr<Planned>> g_waiting;
std::size_t g_started = 0;
bool g_quitting = false;
// The temporary files of the downloads under way, which the clean-up at start
// leaves alone.
std::set<std::string> g_live_temps;
// The temporary files kept by downloads waiting for the service, which the quit
// removes.
std::set<std::string> g_parked_temps;

// Keeps a temporary path in g_live_temps while it lives.
struct LiveTemp {
  explicit LiveTemp(std::string path) : path_(std::move(path)) {
    std::lock_guard<std::mutex> l(g_running_mutex);
    g_live_temps.insert(path_);
  }
  ~LiveTemp() {
    std::lock_guard<std::mutex> l(g_running_mutex);
    g_live_temps.erase(path_);
  }
  LiveTemp(const LiveTemp&) = delete;
  LiveTemp& operator=(const LiveTemp&) = delete;

 private:
  std::string path_;
};

bool quitting() {
  std::lock_guard<std::mutex> l(g_running_mutex);
  return g_quitting;
}

// The download `key` is over; what was announced again meanwhile starts
// once the lock is let go. Under g_running_mutex.
std::optional<PendingDownload> forget_running_locked(const std::string& key) {
  auto it = g_running.find(key);
  if (it == g_running.end()) return std::nullopt;
  std::optional<PendingDownload> next = std::move(it->second.next);
  g_running.erase(it);
  g_running_cv.notify_all();
  return next;
}

void start_next(std::optional<PendingDownload> next) {
  if (next) run_download(std::move(*next));
}

std::shared_ptr<base::CancelToken> token_of(const std::string& key) {
  std::lock_guard<std::mutex> l(g_running_mutex);
  auto it = g_running.find(key);
  return it == g_running.end() ? std::make_shared<base::CancelToken>() : it->second.token;
}

// Waits between attempts; false when the program quits first.
bool wait_before_retry(const ReceiveOptions& o, std::chrono::seconds d) {
  if (o.sleep) {
    o.sleep(d);
    std::lock_guard<std::mutex> l(g_running_mutex);
    return !g_quitting;
  }
  std::unique_lock<std::mutex> l(g_running_mutex);
  return !g_running_cv.wait_for(l, d, [] { return g_quitting; });
}

// A download whose job exists: what the task needs to run it.
struct Planned {
  ReceivedItem item;
  base::Json announcement;
  state::StatePtr state;
  Announced a;
  std::filesystem::path folder;
  std::uint64_t job = 0;
  // What a download that lost the service keeps of its temporary file, so that
  // it goes on from there once the service answers.
  std::uint64_t kept = 0;
  std::shared_ptr<LiveTemp> live;
};

// Reads the announcement, makes the folder and adds the job (waiting); none
// when it ended there.
std::optional<Planned> plan_download(ReceivedItem item, base::Json announcement, state::StatePtr state) {
  Announced a = read_announced(announcement);
  if (a.transfer.empty()) return std::nullopt;
  if (a.size && *a.size > RECEIVE_SIZE_LIMIT) {
    show_receive_failure(announcement, item.id, a.name, item.from, "It's too big.", false);
    return std::nullopt;
  }
  std::filesystem::path folder = effective_save_dir(state->config.copy());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    show_receive_failure(announcement, item.id, a.name, item.from,
                         "The folder " + folder.string() + " can't be used (" +
                             base::os_error_text(ec.value()) + ").",
                         false);
    return std::nullopt;
  }
  const std::string label = a.name + " from " + item.from;
  std::uint64_t job = add_waiting_job(state, "down", label, a.size.value_or(0));
  Planned planned;
  planned.item = std::move(item);
  planned.announcement = std::move(announcement);
  planned.state = std::move(state);
  planned.a = std::move(a);
  planned.folder = std::move(folder);
  planned.job = job;
  return planned;
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// Goes on after the `d.kept` bytes already in the file when it still holds
// exactly those, else starts it over.
bool keep_written(Download& d) {
  struct stat st {};
  if (d.kept == 0 || ::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != d.kept ||
      ::lseek(d.fd, 0, SEEK_END) != static_cast<off_t>(d.kept)) {
    d.kept = 0;
    return ::ftruncate(d.fd, 0) == 0;
  }
  return true;
}

// Opens the temporary file; a lack of descriptors is waited out between the
// attempts and ends, at worst, in a failure that offers "Retry".
Outcome open_temp(const std::filesystem::path& temp, Download& d) {
  for (int attempt = 1;; ++attempt) {
    d.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (d.fd >= 0) {
      if (!keep_written(d)) {
        const int err = errno;
        ::close(d.fd);
        return write_failed(err);
      }
      Outcome opened;
      opened.ok = true;
      return opened;
    }
    const int err = errno;
    if (!out_of_descriptors(err)) return write_failed(err);
    if (attempt >= DOWNLOAD_ATTEMPTS) return failed(saved_failure(err), true);
    if (!wait_before_retry(d.opts, std::chrono::seconds(2 * attempt))) return Download::cancelled();
  }
}

// The saved file listed, with its toast.
void list_saved(ReceivedItem item, const std::filesystem::path& final_path, const std::string& name,
                std::uint64_t received, const std::filesystem::path& folder, const state::StatePtr& state) {
  item.path = final_path.string();
  item.title = final_path.has_filename()
                   ? base::scalars_to_utf8(base::utf8_to_scalars(final_path.filename().string()))
                   : name;
  add_received(state, item);
  show_done(item, final_path, received, folder);
}

// What became of the rename of a finished file.
struct Renamed {
  base::Result<std::filesystem::path> path = base::error("not renamed");
  // The store could not take the name: nothing was renamed.
  bool not_recorded = false;
  // The store knew the id already (saved, or named for another file):
  // nothing was renamed.
  std::optional<store::Naming> earlier;
};

// Renames the finished file to a free name, each name recorded in the store
// (with the download's row) before the rename to it is tried.
Renamed rename_recorded(const std::filesystem::path& temp, const std::filesystem::path& folder,
                        const std::string& name, store::OwedDownload row, bool replace_earlier = false) {
  row.temp_path = temp.string();
  row.file_identity = file_identity(temp);
  Renamed out;
  out.path = rename_to_free_name(temp, folder, name, [&](const std::filesystem::path& to) {
    row.final_path = to.string();
    auto named = download_named(row, replace_earlier);
    if (!named) {
      out.not_recorded = true;
      return false;
    }
    if (named->kind != store::Naming::Kind::named) {
      out.earlier = std::move(named).value();
      return false;
    }
    base::step_reached("download named");
    return true;
  });
  return out;
}

// The waits while the store can't take a finished file's bookkeeping: 1 s,
// doubling, at most a minute.
class StoreWait {
 public:
  // False once the program quits.
  bool operator()(const ReceiveOptions& o) {
    const bool go_on = wait_before_retry(o, next_);
    next_ = std::min(next_ * 2, std::chrono::seconds(60));
    return go_on;
  }

 private:
  std::chrono::seconds next_{1};
};

// Syncs the folder of a renamed file where the system can. A folder it
// can't sync (it can't be opened, or its file system refuses) holds nothing
// back: the file counts as saved, and standard error says so once a folder.
void sync_save_folder(const std::filesystem::path& folder, const ReceiveOptions& o) {
  const base::Status synced = o.sync_folder ? o.sync_folder(folder) : base::sync_dir(folder);
  if (synced) return;
  static std::mutex told_mutex;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> l(told_mutex);
    if (!told.insert(folder.string()).second) return;
  }
  std::fprintf(stderr, "vantrel: the folder %s can't be synced (%s); files saved there count as saved without it\n",
               folder.c_str(), synced.error().c_str());
}

enum class Run { ended, parked };

std::filesystem::path temp_path(const Planned& p) { return p.folder / temp_file_name(p.a.name, p.item.id); }

// Keeps the temporary file of a download that waits for the service; false
// once the program quits, which removes it.
bool park_temp(const std::filesystem::path& temp) {
  std::lock_guard<std::mutex> l(g_running_mutex);
  if (g_quitting) return false;
  g_parked_temps.insert(temp.string());
  return true;
}

void unpark_temp(const std::filesystem::path& temp) {
  std::lock_guard<std::mutex> l(g_running_mutex);
  g_parked_temps.erase(temp.string());
}

// Saves the finished temporary file: the rename once the store has its
// names, then the store told it is saved; each waits for a store that can't
// take it. The final path, or the failure that ends the download. A download
// the store could not check when it started may learn here that its file is
// there already (saved before, or named and renamed by a killed run): the
// copy just fetched goes and that file stands.
Outcome save_finished(Planned& p, const std::filesystem::path& temp, const ReceiveOptions& opts,
                      std::optional<std::filesystem::path>& saved) {
  StoreWait wait;
  bool replace_earlier = false;
  while (!saved) {
    Renamed renamed = rename_recorded(temp, p.folder, p.a.name, owed_row(p.item.id, p.announcement, ""),
                                      replace_earlier);
    if (renamed.path) {
      saved = *renamed.path;
    } else if (renamed.earlier && renamed.earlier->kind == store::Naming::Kind::saved_before) {
      ::unlink(temp.c_str());
      Outcome o;
      o.saved_before = true;
      return o;
    } else if (renamed.earlier) {
      const store::OwedDownload& before = renamed.earlier->before;
      if (file_identity(before.final_path) == before.file_identity) {
        ::unlink(temp.c_str());
        saved = std::filesystem::path(before.final_path);
      } else {
        replace_earlier = true;  // that file is gone: this one takes its place
      }
    } else if (!renamed.not_recorded) {
      return failed("It couldn't be saved (" + renamed.path.error() + ").", true);
    } else if (!wait(opts)) {
      return Download::cancelled();
    }
  }
  base::step_reached("download renamed");
  // Stopped by the quit from here on, the row names the saved file: the
  // next take-up takes it as saved.
  sync_save_folder(saved->parent_path(), opts);
  while (!download_saved(p.item.id))
    if (!wait(opts)) return Download::cancelled();
  base::step_reached("download saved");
  Outcome o;
  o.ok = true;
  return o;
}

// The download ends without a file, shown as failed.
void end_failed(Planned& p, const Outcome& outcome) {
  download_ended(p.item.id);
  finish_job(p.state, p.job, job_failed(outcome.message));
  show_receive_failure(p.announcement, p.item.id, p.a.name, p.item.from, outcome.message,
                       outcome.offer_retry);
}

Run run_planned(Planned& p) {
  start_job(p.state, p.job);
  const Announced& a = p.a;
  ReceivedItem& item = p.item;
  Download d;
  d.state = p.state;
  d.id = item.id;
  d.size = a.size;
  d.opts = receive_options();
  d.token = token_of(item.id);
  d.job = p.job;
  d.kept = p.kept;
  if (a.size && *a.size > PROGRESS_TOAST_MIN_SIZE) show_progress(item, a.name, *a.size);

  const std::filesystem::path temp = temp_path(p);
  if (!p.live) p.live = std::make_shared<LiveTemp>(temp.string());
  unpark_temp(temp);
  d.path = "/transfers/" + percent_encode_part(a.transfer) + "/file";

  Outcome outcome = open_temp(temp, d);
  if (outcome.ok) {
    outcome = d.run([&d](std::chrono::seconds s) { return wait_before_retry(d.opts, s); });
    ::close(d.fd);
  }

  if (outcome.ok) {
    const std::uint64_t received = outcome.received;
    std::optional<std::filesystem::path> saved;
    outcome = save_finished(p, temp, d.opts, saved);
    if (outcome.ok) {
      finish_job(p.state, d.job, job_succeeded(saved->string()));
      list_saved(item, *saved, a.name, received, saved->parent_path(), p.state);
      return Run::ended;
    }
  }
  if (outcome.unreachable && outcome.received > 0 && park_temp(temp)) {
    p.kept = outcome.received;
  } else {
    ::unlink(temp.c_str());
    p.live.reset();
    p.kept = 0;
  }
  // Stopped by the quit: it stays in the store and starts over at the next start.
  if (outcome.cancelled) return Run::ended;
  // Waits for the service, with what it kept.
  if (outcome.unreachable) {
    wait_job(p.state, d.job);
    return Run::parked;
  }
  // Its row went with the sign-in, or it was saved before: no toast, no job.
  if (outcome.other_sign_in || outcome.saved_before) {
    if (outcome.saved_before) (void)download_saved(item.id);
    remove_job(p.state, d.job);
    if (a.size && *a.size > PROGRESS_TOAST_MIN_SIZE) notify::dismiss_toast(item.id);
    return Run::ended;
  }
  end_failed(p, outcome);
  return Run::ended;
}

// Takes waiting downloads while fewer than the limit run, each counted as
// started. Under g_running_mutex.
std::vector<std::shared_ptr<Planned>> take_startable_locked() {
  std::vector<std::shared_ptr<Planned>> ready;
  while (g_started < MAX_RUNNING_DOWNLOADS && !g_waiting.empty()) {
    ++g_started;
    ready.push_back(std::move(g_waiting.front()));
    g_waiting.pop_front();
  }
  return ready;
}

void run_in_slot(const std::shared_ptr<Planned>& p);

// Starts what may start now. The pool may refuse a download a worker: its
// slot goes back, and it ends as failed with "Retry".
void start_waiting() {
  std::vector<std::shared_ptr<Planned>> ready;
  {
    std::lock_guard<std::mutex> l(g_running_mutex);
    ready = take_startable_locked();
  }
  const ReceiveOptions o = receive_options();
  for (const auto& p : ready) {
    auto task = [p] { run_in_slot(p); };
    if (o.spawn ? o.spawn(std::move(task)) : base::TaskPool::downloads().spawn(std::move(task))) continue;
    std::optional<PendingDownload> next;
    {
      std::lock_guard<std::mutex> l(g_running_mutex);
      --g_started;
      next = forget_running_locked(p->item.id);
    }
    ::unlink(temp_path(*p).c_str());
    unpark_temp(temp_path(*p));
    end_failed(*p, failed("It couldn't be saved (background task failed).", true));
    start_next(std::move(next));
  }
}

// Puts the download in line; one that lost the service goes back in line once
// the service answers again.
void enqueue(std::shared_ptr<Planned> p) {
  {
    std::lock_guard<std::mutex> l(g_running_mutex);
    if (g_quitting) return;
    g_waiting.push_back(std::move(p));
  }
  start_waiting();
}

void run_in_slot(const std::shared_ptr<Planned>& p) {
  const Run run = quitting() ? Run::ended : run_planned(*p);
  if (run == Run::parked) {
    p->state->service_reach.lost();
    p->state->service_reach.when_up([p] { enqueue(p); });
  }
  std::optional<PendingDownload> next;
  {
    std::lock_guard<std::mutex> l(g_running_mutex);
    if (run == Run::ended) next = forget_running_locked(p->item.id);
    --g_started;
    g_running_cv.notify_all();
  }
  start_next(std::move(next));
  start_waiting();
}

}  // namespace

void receive_file_task(ReceivedItem item, base::Json announcement, state::StatePtr state) {
  auto planned = plan_download(std::move(item), std::move(announcement), std::move(state));
  if (!planned || run_planned(*planned) == Run::ended || planned->kept == 0) return;
  // Nothing here takes it up again: what it kept goes.
  const std::filesystem::path temp = temp_path(*planned);
  unpark_temp(temp);
  ::unlink(temp.c_str());
}

void start_receive_file(ReceivedItem item, base::Json announcement, state::StatePtr state) {
  keep_download({std::move(item), std::move(announcement), std::move(state), {}});
}

void run_download(PendingDownload d) {
  const std::string key = d.item.id;
  {
    std::lock_guard<std::mutex> l(g_running_mutex);
    if (g_quitting) return;
    // The one under way ended already for this run: this one follows it,
    // never beside it.
    if (auto running = g_running.find(key); running != g_running.end()) {
      running->second.next = std::move(d);
      return;
    }
    g_running.emplace(key, Running{});
  }
  auto planned = plan_download(std::move(d.item), std::move(d.announcement), std::move(d.state));
  if (!planned) {
    download_ended(key);
    std::optional<PendingDownload> next;
    {
      std::lock_guard<std::mutex> l(g_running_mutex);
      next = forget_running_locked(key);
    }
    start_next(std::move(next));
    return;
  }
  auto p = std::make_shared<Planned>(std::move(*planned));
  // Nothing the store holds starts before the service answered in this run.
  p->state->service_reach.when_up([p] { enqueue(p); });
}

Completion complete_named_download(ReceivedItem item, const base::Json& announcement,
                                   const store::OwedDownload& row, const state::StatePtr& state) {
  if (row.file_identity.empty()) return Completion::not_there;
  const std::filesystem::path temp = row.temp_path, final_path = row.final_path;
  const Announced a = read_announced(announcement);
  const std::filesystem::path folder = final_path.parent_path();
  std::optional<std::filesystem::path> saved;
  if (file_identity(temp) == row.file_identity) {
    // Killed before the rename: the whole file is there under its temporary name.
    auto renamed = rename_recorded(temp, folder, a.name, row);
    if (!renamed.path) return Completion::later;
    saved = *renamed.path;
  } else if (file_identity(final_path) == row.file_identity) {
    // Killed after the rename: the file is there, not yet counted as saved.
    saved = final_path;
  } else {
    return Completion::not_there;
  }
  sync_save_folder(folder, receive_options());
  if (!download_saved(item.id)) return Completion::later;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(*saved, ec);
  list_saved(std::move(item), *saved, a.name, ec ? 0 : size, folder, state);
  return Completion::saved;
}

void cancel_downloads(std::chrono::milliseconds wait) {
  // Dropped once the lock is let go: their ends take it.
  std::deque<std::shared_ptr<Planned>> dropped;
  std::unique_lock<std::mutex> l(g_running_mutex);
  g_quitting = true;
  dropped.swap(g_waiting);
  for (const std::string& temp : g_parked_temps) ::unlink(temp.c_str());
  g_parked_temps.clear();
  for (auto& [key, running] : g_running) running.token->cancel();
  g_running_cv.notify_all();
  g_running_cv.wait_for(l, wait, [] { return g_started == 0; });
  l.unlock();
  withdraw_retry_toasts();
}

void remove_leftover_parts(const std::filesystem::path& folder, const std::set<std::string>& kept) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::lock_guard<std::mutex> l(g_running_mutex);
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const std::string path = (folder / name).string();
    if (!is_part_file_name(name) || g_live_temps.count(path) || kept.count(path)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace sending
