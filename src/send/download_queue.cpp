#include "send/download_queue.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <mutex>
#include <map>
#include <set>

#include "base/atomic_file.h"
#include "base/step_probe.h"
#include "base/task_pool.h"
#include "base/wall_clock.h"
#include "config/config.h"
#include "send/receive.h"
#include "send/received.h"
#include "send/save_folder.h"
#include "service/sign_in_digest.h"
#include "store/database.h"
#include "store/program_store.h"

namespace sending {
namespace {

constexpr const char* DOWNLOADS_KEY = "downloads";

// What this run knows of each download it queued, runs or saved, by
// announcement id. A record and the download's row in the store change
// together, under g_mutex: every decision about a download (keep, take over,
// start, end, release) is made and acted on in one hold of it, so that a
// take-up and a page never both start one id, and a download is ended for
// another sign-in or given to it, never both.
struct Tracked {
  enum class Phase { under_way, saved };
  Phase phase = Phase::under_way;
  // The sign-in that owes it (service::sign_in_digest); empty: any.
  std::string owner;
  // Its row while the store hasn't taken it: every later page tries again.
  std::optional<store::OwedDownload> unkept;
};
std::mutex g_mutex;
std::map<std::string, Tracked> g_downloads;
// Whether any record may hold a row the store hasn't taken: false spares a
// page's batch the walk over every record.
bool g_maybe_unkept = false;
// Partial files of killed runs are removed once a run, at its first take-up.
std::atomic<bool> g_leftovers_removed{false};

thread_local std::vector<PendingDownload>* t_batch = nullptr;

bool is_file_announcement(const base::Json& a) {
  if (!a.is_object() || !announcement_id(a)) return false;
  auto kind = a.find("kind");
  return kind != a.end() && kind->is_string() && *kind == "file";
}

std::string json_text(const base::Json& j) {
  return j.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

store::OwedDownload row_of(const PendingDownload& d) { return owed_row(d.item.id, d.announcement, d.owner); }

// A repeated announcement of a download under way: one of another sign-in
// is given to the sign-in that announced it again. Under g_mutex.
bool adopt_locked(const PendingDownload& d) {
  auto it = g_downloads.find(d.item.id);
  if (it == g_downloads.end() || it->second.phase != Tracked::Phase::under_way || d.owner.empty() ||
      it->second.owner == d.owner)
    return false;
  it->second.owner = d.owner;
  if (it->second.unkept) it->second.unkept->owner = d.owner;
  return true;
}

// The download is over for this run: its record and its row go, and a later
// announcement may fetch it again. A store that fails says so itself; the
// row is then taken up again. Under g_mutex.
void end_locked(std::map<std::string, Tracked>::iterator it) {
  const std::string id = it->first;
  g_downloads.erase(it);
  if (auto owed = store::owed_store()) (void)(*owed)->remove_download(id);
}

// Keeps the downloads this run does not know yet, with those earlier calls
// could not keep and those given to a new sign-in, in one transaction, and
// starts those new to the store. Without a store, the new ones start all the
// same and wait to be kept.
base::Status keep_all(std::vector<PendingDownload> list) {
  std::vector<PendingDownload> start;
  base::Status kept;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<PendingDownload> fresh;
    std::vector<store::OwedDownload> rows;
    std::set<std::string> seen, adopted;
    for (PendingDownload& d : list) {
      if (!seen.insert(d.item.id).second) continue;
      if (!g_downloads.count(d.item.id))
        fresh.push_back(std::move(d));
      else if (adopt_locked(d) && adopted.insert(d.item.id).second)
        rows.push_back(row_of(d));
    }
    if (g_maybe_unkept)
      for (const auto& [id, t] : g_downloads)
        if (t.unkept && !adopted.count(id)) rows.push_back(*t.unkept);
    if (fresh.empty() && rows.empty()) return base::Status::success();
    for (const PendingDownload& d : fresh) rows.push_back(row_of(d));
    auto owed = store::owed_store();
    auto added = owed.ok() ? (*owed)->add_downloads(rows)
                           : base::Result<std::vector<std::string>>(base::error(owed.error()));
    if (added.ok()) {
      // Each row is owed now, or was saved already.
      if (g_maybe_unkept)
        for (auto& [id, t] : g_downloads) t.unkept.reset();
      g_maybe_unkept = false;
      const std::set<std::string> ids(added->begin(), added->end());
      for (PendingDownload& d : fresh)
        if (ids.count(d.item.id)) start.push_back(std::move(d));
    } else {
      for (const store::OwedDownload& row : rows)
        if (auto it = g_downloads.find(row.id); it != g_downloads.end()) it->second.unkept = row;
      kept = base::error(added.error());
      g_maybe_unkept = true;
      start = std::move(fresh);
    }
    for (const PendingDownload& d : start) {
      Tracked& t = g_downloads[d.item.id];
      t.owner = d.owner;
      if (!added.ok()) t.unkept = row_of(d);
    }
  }
  base::step_reached("download queued");
  for (PendingDownload& d : start) run_download(std::move(d));
  return kept;
}

// The owed rows this run doesn't know, now this run's: nothing else starts
// them meanwhile, and a new announcement of one gives it to its sign-in.
// None when the store can't be read.
std::optional<std::vector<store::OwedDownload>> claim_unknown_rows() {
  std::lock_guard<std::mutex> l(g_mutex);
  auto owed = store::owed_store();
  if (!owed) return std::nullopt;
  auto rows = (*owed)->downloads();
  if (!rows) return std::nullopt;
  std::vector<store::OwedDownload> claimed;
  for (store::OwedDownload& row : *rows) {
    if (!g_downloads.emplace(row.id, Tracked{Tracked::Phase::under_way, row.owner, std::nullopt}).second) continue;
    claimed.push_back(std::move(row));
  }
  return claimed;
}

// The row is no longer this run's: a later take-up claims it again.
void release(const std::string& id) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_downloads.erase(id);
}

// Completes the claimed rows whose file was renamed, or finished and named,
// before a kill; the rest are given back. Parts that wait for the store are
// added to `kept_parts`.
std::vector<store::OwedDownload> complete_named(const state::StatePtr& state,
                                                std::vector<store::OwedDownload> rows,
                                                std::set<std::string>& kept_parts) {
  std::vector<store::OwedDownload> left;
  for (store::OwedDownload& row : rows) {
    auto announcement = base::parse_json_value(row.announcement);
    if (row.final_path.empty() || !announcement) {
      left.push_back(std::move(row));
      continue;
    }
    switch (complete_named_download(file_item(row.id, *announcement), *announcement, row, state)) {
      case Completion::saved:
        break;
      case Completion::later:
        kept_parts.insert(row.temp_path);
        release(row.id);
        break;
      case Completion::not_there:
        left.push_back(std::move(row));
        break;
    }
  }
  return left;
}

// Whether a claimed row starts now, decided under g_mutex with its effect:
// a row saved or ended meanwhile is left alone; one of another sign-in is
// never fetched with this one's token: ended once a sign-in is in place (a
// page of that sign-in that announces it again fetches it anew), given back
// while signed out. A row taken over by this sign-in's page meanwhile starts.
bool claimed_row_starts(const state::StatePtr& state, const store::OwedDownload& row, bool readable,
                        std::string& owner) {
  std::lock_guard<std::mutex> l(g_mutex);
  auto it = g_downloads.find(row.id);
  if (it == g_downloads.end() || it->second.phase != Tracked::Phase::under_way) return false;
  const std::string signed_in = service::sign_in_digest(state->config.lock()->refresh_token);
  owner = it->second.owner;
  const bool other = !owner.empty() && owner != signed_in;
  if (other && signed_in.empty())
    g_downloads.erase(it);
  else if (other || !readable)
    end_locked(it);
  else
    return true;
  return false;
}

// Starts the claimed rows once the service answered, each for the sign-in
// that owes it now.
void start_claimed(const state::StatePtr& state, const std::vector<store::OwedDownload>& rows) {
  for (const store::OwedDownload& row : rows) {
    auto announcement = base::parse_json_value(row.announcement);
    const bool readable = announcement && is_file_announcement(*announcement);
    std::string owner;
    if (!claimed_row_starts(state, row, readable, owner)) continue;
    run_download({file_item(row.id, *announcement), std::move(announcement).value(), state, owner});
  }
}

// Takes up what the store owes: the old queue file, rows a kill left named,
// the partial files of killed runs, and once the service answers the
// downloads this run doesn't know. Runs whenever the store opens or works
// again; one at a time.
void take_up(const state::StatePtr& state) {
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> serial(one_at_a_time);
  auto owed = store::owed_store();
  if (!owed) return;
  if (base::Status s = take_in_old_queue(**owed, old_queue_path()); !s)
    std::fprintf(stderr, "vantrel: couldn't take in downloads.json: %s\n", s.error().c_str());
  auto claimed = claim_unknown_rows();
  if (!claimed) return;
  std::set<std::string> kept_parts;
  auto left = complete_named(state, std::move(claimed).value(), kept_parts);
  if (!g_leftovers_removed.exchange(true))
    remove_leftover_parts(effective_save_dir(state->config.copy()), kept_parts);
  if (left.empty()) return;
  state->service_reach.when_up([state, left = std::move(left)] {
    if (!base::TaskPool::shared().spawn([state, left] { start_claimed(state, left); }))
      for (const auto& row : left) release(row.id);
  });
}

// The end of the whole elements of the array that starts at `at` ("[" ...),
// each as its text; stops at the first element that is cut short.
std::vector<std::string_view> whole_elements(std::string_view text, std::size_t at) {
  std::vector<std::string_view> out;
  std::size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c != '{') break;
    int depth = 0;
    bool in_string = false;
    std::size_t j = i;
    for (; j < text.size(); ++j) {
      const char d = text[j];
      if (in_string) {
        if (d == '\\') ++j;
        else if (d == '"') in_string = false;
      } else if (d == '"') {
        in_string = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) break;
      }
    }
    if (j >= text.size()) break;
    out.push_back(text.substr(i, j + 1 - i));
    i = j + 1;
  }
  return out;
}

// The elements of "downloads" as far as they can be read.
std::vector<base::Json> readable_elements(std::string_view text) {
  std::vector<base::Json> out;
  if (auto parsed = base::parse_json_value(text); parsed && parsed->is_object()) {
    auto it = parsed->find(DOWNLOADS_KEY);
    if (it != parsed->end() && it->is_array())
      for (const base::Json& a : *it) out.push_back(a);
    return out;
  }
  const std::string_view opening = "{\"downloads\":";
  if (text.substr(0, opening.size()) != opening || text.size() <= opening.size() ||
      text[opening.size()] != '[')
    return out;
  for (std::string_view element : whole_elements(text, opening.size()))
    if (auto a = base::parse_json_value(element)) out.push_back(std::move(a).value());
  return out;
}

}  // namespace

store::OwedDownload owed_row(const std::string& id, const base::Json& announcement, const std::string& owner) {
  store::OwedDownload row;
  row.id = id;
  row.announcement = json_text(announcement);
  row.owner = owner;
  return row;
}

void keep_download(PendingDownload download) {
  download.owner = service::sign_in_digest(download.state->config.lock()->refresh_token);
  if (t_batch) {
    t_batch->push_back(std::move(download));
    return;
  }
  std::vector<PendingDownload> one;
  one.push_back(std::move(download));
  (void)keep_all(std::move(one));
}

base::Status with_download_queue_batch(const std::function<void()>& route) {
  if (t_batch) {
    route();
    return base::Status::success();
  }
  std::vector<PendingDownload> batch;
  {
    // Cleared however `route` ends, so no later keep_download writes here.
    struct Batching {
      explicit Batching(std::vector<PendingDownload>* b) { t_batch = b; }
      ~Batching() { t_batch = nullptr; }
    } batching(&batch);
    route();
  }
  return keep_all(std::move(batch));
}

bool ended_for_another_sign_in(const std::string& id, const std::string& signed_in) {
  std::lock_guard<std::mutex> l(g_mutex);
  auto it = g_downloads.find(id);
  if (it == g_downloads.end() || it->second.phase != Tracked::Phase::under_way || it->second.owner.empty() ||
      signed_in.empty() || it->second.owner == signed_in)
    return false;
  end_locked(it);
  return true;
}

base::Result<store::Naming> download_named(store::OwedDownload row, bool replace_earlier) {
  std::lock_guard<std::mutex> l(g_mutex);
  auto it = g_downloads.find(row.id);
  if (it != g_downloads.end()) row.owner = it->second.owner;
  auto owed = store::owed_store();
  if (!owed) return base::error(owed.error());
  base::Result<store::Naming> named = store::Naming{};
  if (!replace_earlier)
    named = (*owed)->name_download(row);
  else if (base::Status forced = (*owed)->set_download_names(row); !forced)
    named = base::error(forced.error());
  if (named && named->kind == store::Naming::Kind::named && it != g_downloads.end()) it->second.unkept.reset();
  return named;
}

base::Status download_saved(const std::string& id) {
  std::lock_guard<std::mutex> l(g_mutex);
  Tracked& t = g_downloads[id];
  auto owed = store::owed_store();
  if (!owed) return base::error(owed.error());
  base::Status saved = (*owed)->download_saved(id, base::unix_ms_now());
  if (saved) t = Tracked{Tracked::Phase::saved, "", std::nullopt};
  return saved;
}

void download_ended(const std::string& id) {
  std::lock_guard<std::mutex> l(g_mutex);
  if (auto it = g_downloads.find(id); it != g_downloads.end())
    end_locked(it);
  else if (auto owed = store::owed_store())
    (void)(*owed)->remove_download(id);
}

void take_up_owed_downloads(const state::StatePtr& state) {
  store::when_store_ready([state] { take_up(state); });
}

std::filesystem::path old_queue_path() {
  return config::config_path().parent_path() / OLD_QUEUE_FILE_NAME;
}

ParsedQueue parse_download_queue(std::string_view text) {
  ParsedQueue out;
  auto whole = base::parse_json_value(text);
  out.complete = whole && whole->is_object() && whole->contains(DOWNLOADS_KEY) &&
                 (*whole)[DOWNLOADS_KEY].is_array();
  std::set<std::string> ids;
  for (base::Json& a : readable_elements(text)) {
    if (!is_file_announcement(a) || !ids.insert(*announcement_id(a)).second) {
      out.complete = false;
      continue;
    }
    out.announcements.push_back(std::move(a));
  }
  return out;
}

base::Status take_in_old_queue(store::OwedStore& owed, const std::filesystem::path& file) {
  base::SmallFile read = base::read_small_file(file, OLD_QUEUE_FILE_LIMIT);
  if (read.failure == base::ReadFailure::missing) return base::Status::success();
  ParsedQueue parsed;
  if (read.failure)
    parsed.complete = false;
  else
    parsed = parse_download_queue(read.bytes);
  std::vector<store::OwedDownload> rows;
  for (const base::Json& a : parsed.announcements) rows.push_back(owed_row(*announcement_id(a), a, ""));
  if (auto added = owed.add_downloads(rows); !added) return base::error(added.error());
  if (parsed.complete) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return base::error(ec.message());
    return base::Status::success();
  }
  auto aside = store::keep_aside(file);
  if (!aside) return base::error(aside.error());
  std::fprintf(stderr, "vantrel: downloads.json was not readable as a whole; %zu downloads were taken, and it is kept as %s\n",
               parsed.announcements.size(), aside->c_str());
  return base::Status::success();
}

void reset_download_queue() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_downloads.clear();
  g_maybe_unkept = false;
  g_leftovers_removed = false;
}

}  // namespace sending
