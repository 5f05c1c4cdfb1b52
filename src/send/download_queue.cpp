#include "send/download_queue.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "base/atomic_file.h"
#include "config/config.h"
#include "send/received.h"
#include "send/send.h"

namespace sending {
namespace {

constexpr const char* DOWNLOADS_KEY = "downloads";

// The queue in memory; every change takes a new version.
std::mutex g_mutex;
std::vector<base::Json> g_queue;
std::uint64_t g_version = 0;
thread_local int t_batch_depth = 0;

// File writes one at a time. A change is on disk once a write of its version
// or a later one succeeded: one write carries every change made while the
// previous one ran.
std::mutex g_write_mutex;
std::uint64_t g_written_version = 0;

bool is_file_announcement(const base::Json& a) {
  if (!a.is_object() || !announcement_id(a)) return false;
  auto kind = a.find("kind");
  return kind != a.end() && kind->is_string() && *kind == "file";
}

// Under g_mutex.
std::vector<base::Json>::iterator find_id(const std::string& id) {
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it)
    if (announcement_id(*it) == id) return it;
  return g_queue.end();
}

// Writes the newest queue unless `version` is on disk already.
base::Status write_up_to(std::uint64_t version) {
  std::lock_guard<std::mutex> w(g_write_mutex);
  if (g_written_version >= version) return base::Status::success();
  std::string text;
  std::uint64_t newest = 0;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    text = download_queue_text(g_queue);
    newest = g_version;
  }
  base::Status written = base::write_file_atomic(download_queue_path(), text);
  if (written)
    g_written_version = newest;
  else
    std::fprintf(stderr, "vantrel: couldn't keep the download queue: %s\n", written.error().c_str());
  return written;
}

// Keeps what the reader could not take whole beside it, out of the way of the
// next write.
void keep_aside(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  bad += ".bad";
  std::error_code ec;
  std::filesystem::rename(path, bad, ec);
  std::fprintf(stderr, "vantrel: the download queue was not readable as a whole%s\n",
               ec ? "" : "; it is kept as downloads.json.bad");
}

}  // namespace

std::filesystem::path download_queue_path() {
  return config::config_path().parent_path() / DOWNLOAD_QUEUE_FILE_NAME;
}

ParsedQueue parse_download_queue(std::string_view text) {
  ParsedQueue out;
  auto parsed = base::parse_json_value(text);
  const base::Json* list = nullptr;
  if (parsed && parsed->is_object()) {
    auto it = parsed->find(DOWNLOADS_KEY);
    if (it != parsed->end() && it->is_array()) list = &*it;
  }
  if (!list) {
    out.complete = false;
    return out;
  }
  std::set<std::string> ids;
  for (const base::Json& a : *list) {
    if (!is_file_announcement(a) || !ids.insert(*announcement_id(a)).second) {
      out.complete = false;
      continue;
    }
    out.announcements.push_back(a);
  }
  return out;
}

std::string download_queue_text(const std::vector<base::Json>& announcements) {
  base::Json file = base::Json::object();
  file[DOWNLOADS_KEY] = announcements;
  return file.dump(-1, ' ', false, base::Json::error_handler_t::replace) + "\n";
}

base::Status queue_download(const std::string& id, const base::Json& announcement) {
  std::uint64_t version = 0;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    auto it = find_id(id);
    if (it != g_queue.end()) {
      if (*it == announcement) return base::Status::success();
      g_queue.erase(it);
    }
    g_queue.push_back(announcement);
    version = ++g_version;
  }
  if (t_batch_depth > 0) return base::Status::success();
  return write_up_to(version);
}

void with_download_queue_batch(const std::function<void()>& route) {
  std::uint64_t before = 0;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    before = g_version;
  }
  ++t_batch_depth;
  route();
  --t_batch_depth;
  std::uint64_t after = 0;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    after = g_version;
  }
  if (t_batch_depth == 0 && after != before) (void)write_up_to(after);
}

base::Status unqueue_download(const std::string& id) {
  std::uint64_t version = 0;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    auto it = find_id(id);
    if (it == g_queue.end()) return base::Status::success();
    g_queue.erase(it);
    version = ++g_version;
  }
  return write_up_to(version);
}

std::vector<base::Json> load_download_queue() {
  const std::filesystem::path path = download_queue_path();
  base::SmallFile file = base::read_small_file(path, DOWNLOAD_QUEUE_FILE_LIMIT);
  if (file.failure == base::ReadFailure::missing) return {};
  ParsedQueue parsed;
  if (file.failure)
    parsed.complete = false;
  else
    parsed = parse_download_queue(file.bytes);

  std::vector<base::Json> queue;
  std::uint64_t version = 0;
  {
    std::lock_guard<std::mutex> l(g_mutex);
    for (base::Json& a : parsed.announcements)
      if (find_id(*announcement_id(a)) == g_queue.end()) g_queue.push_back(std::move(a));
    queue = g_queue;
    version = ++g_version;
  }
  if (!parsed.complete) {
    keep_aside(path);
    (void)write_up_to(version);
  }
  return queue;
}

void resume_saved_downloads(const state::StatePtr& state) {
  for (base::Json& announcement : load_download_queue()) handle_send_event(state, std::move(announcement));
}

void reset_download_queue() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_queue.clear();
  ++g_version;
}

}  // namespace sending
