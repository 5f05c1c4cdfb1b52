#include "send/download_queue.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <map>
#include <set>
#include <thread>

#include <pthread.h>

#include "base/atomic_file.h"
#include "base/step_probe.h"
#include "base/task_pool.h"
#include "base/wall_clock.h"
#include "config/config.h"
#include "send/receive.h"
#include "send/received.h"
#include "send/save_folder.h"
#include "service/sign_in_account.h"
#include "store/database.h"
#include "store/program_store.h"

namespace sending {
namespace {

constexpr const char* DOWNLOADS_KEY = "downloads";

// The ids this run queued or saved, and the downloads of this run that the
// store does not hold yet and that have not ended. Store writes of downloads
// and changes of these happen under one lock, so that the take-up at start
// and a page's batch never both start one id.
std::mutex g_mutex;
std::set<std::string> g_known;
std::map<std::string, store::OwedDownload> g_unkept;

thread_local std::vector<PendingDownload>* t_batch = nullptr;

void log_failure(const char* what, const std::string& error) {
  std::fprintf(stderr, "vantrel: %s: %s\n", what, error.c_str());
}

bool is_file_announcement(const base::Json& a) {
  if (!a.is_object() || !announcement_id(a)) return false;
  auto kind = a.find("kind");
  return kind != a.end() && kind->is_string() && *kind == "file";
}

std::string json_text(const base::Json& j) {
  return j.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

store::OwedDownload row_of(const PendingDownload& d) { return owed_row(d.item.id, d.announcement, d.account); }

// Keeps the downloads this run does not know yet, with those earlier calls
// could not keep, in one transaction, and starts those new to the store.
// Without a store, the new ones start all the same and wait to be kept.
base::Status keep_all(std::vector<PendingDownload> list) {
  std::vector<PendingDownload> start;
  base::Status kept;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<PendingDownload> fresh;
    std::set<std::string> seen;
    for (PendingDownload& d : list)
      if (!g_known.count(d.item.id) && seen.insert(d.item.id).second) fresh.push_back(std::move(d));
    if (fresh.empty() && g_unkept.empty()) return base::Status::success();
    std::vector<store::OwedDownload> rows;
    for (const auto& [id, row] : g_unkept) rows.push_back(row);
    for (const PendingDownload& d : fresh) rows.push_back(row_of(d));
    auto owed = store::owed_store();
    auto added = owed.ok() ? (*owed)->add_downloads(rows)
                           : base::Result<std::vector<std::string>>(base::error(owed.error()));
    if (added.ok()) {
      // Each row is owed now, or was saved already.
      g_unkept.clear();
      const std::set<std::string> ids(added->begin(), added->end());
      for (PendingDownload& d : fresh)
        if (ids.count(d.item.id)) start.push_back(std::move(d));
    } else {
      for (PendingDownload& d : fresh) g_unkept.emplace(d.item.id, row_of(d));
      kept = base::error(added.error());
      start = std::move(fresh);
    }
    for (const PendingDownload& d : start) g_known.insert(d.item.id);
  }
  base::step_reached("download queued");
  for (PendingDownload& d : start) run_download(std::move(d));
  return kept;
}

// Starts every download the store owes that this run does not know.
void start_owed(const state::StatePtr& state) {
  std::vector<PendingDownload> start;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    auto owed = store::owed_store();
    if (!owed) return;
    auto rows = (*owed)->downloads();
    if (!rows) {
      log_failure("couldn't read the downloads", rows.error());
      return;
    }
    const std::string account = service::sign_in_account(state->config.lock()->refresh_token);
    for (const store::OwedDownload& row : *rows) {
      if (g_known.count(row.id)) continue;
      // Rows of another sign-in are never fetched with this one's token.
      const bool other_account = !row.account.empty() && row.account != account;
      if (other_account && account.empty()) continue;
      auto announcement = base::parse_json_value(row.announcement);
      if (other_account || !announcement || !is_file_announcement(*announcement)) {
        (void)(*owed)->remove_download(row.id);
        continue;
      }
      g_known.insert(row.id);
      start.push_back({file_item(row.id, *announcement), std::move(announcement).value(), state, row.account});
    }
  }
  for (PendingDownload& d : start) run_download(std::move(d));
}

// Completes the downloads a kill stopped after their final name was recorded.
void complete_named(const state::StatePtr& state, store::OwedStore& owed) {
  auto rows = owed.downloads();
  if (!rows) return log_failure("couldn't read the downloads", rows.error());
  for (const store::OwedDownload& row : *rows) {
    if (row.final_path.empty()) continue;
    auto announcement = base::parse_json_value(row.announcement);
    if (!announcement) continue;
    complete_named_download(file_item(row.id, *announcement), *announcement, row, state);
  }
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

store::OwedDownload owed_row(const std::string& id, const base::Json& announcement, const std::string& account) {
  store::OwedDownload row;
  row.id = id;
  row.announcement = json_text(announcement);
  row.account = account;
  return row;
}

void keep_download(PendingDownload download) {
  download.account = service::sign_in_account(download.state->config.lock()->refresh_token);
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

base::Status download_named(const store::OwedDownload& row) {
  std::lock_guard<std::mutex> l(g_mutex);
  auto owed = store::owed_store();
  if (!owed) return base::error(owed.error());
  base::Status named = (*owed)->set_download_names(row);
  if (named) g_unkept.erase(row.id);
  return named;
}

base::Status download_saved(const std::string& id) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_known.insert(id);
  auto owed = store::owed_store();
  if (!owed) return base::error(owed.error());
  return (*owed)->download_saved(id, base::unix_ms_now());
}

void download_ended(const std::string& id) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_known.erase(id);
  g_unkept.erase(id);
  auto owed = store::owed_store();
  if (!owed) return;
  if (base::Status s = (*owed)->remove_download(id); !s)
    log_failure("couldn't remove a download", s.error());
}

void take_up_owed_downloads(const state::StatePtr& state) {
  std::thread t([state] {
    auto owed = store::owed_store();
    if (owed) {
      if (base::Status s = take_in_old_queue(**owed, old_queue_path()); !s)
        log_failure("couldn't take in downloads.json", s.error());
      complete_named(state, **owed);
    }
    remove_leftover_parts(effective_save_dir(state->config.copy()));
    state->service_reach.when_up(
        [state] { base::TaskPool::shared().spawn([state] { start_owed(state); }); });
  });
  pthread_setname_np(t.native_handle(), "owed-downloads");
  t.detach();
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
  g_known.clear();
  g_unkept.clear();
}

}  // namespace sending
