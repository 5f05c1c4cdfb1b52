/*
 * Keeps the activity log in the run-time record and mirrors it to a JSON file beside the settings.
 * append_log and clear_automation_log change the record under the run-time lock, take a version
 * number there, and then write or delete the file outside the lock. The file functions skip any
 * version older than the one already on disk. The reader accepts each entry as a 7- or 8-element
 * array or as an object, and rejects the whole file on any bad entry; load_log_if_needed then
 * treats that as an empty log.
 */
#include "automations/activity_log.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "automations/api_call.h"
#include "automations/automations.h"
#include "base/atomic_file.h"
#include "base/utf8.h"

namespace automations {
namespace {

// File writes one at a time, each only when it carries a newer log than the
// last one that reached the disk.
// Versions are handed out under the run-time lock, so their order is the
// order of the log's changes.
std::mutex g_file_mutex;
std::uint64_t g_written_version = 0;
std::atomic<std::uint64_t> g_next_version{1};

void write_log_file(std::uint64_t version, const std::string& text) {
  std::lock_guard<std::mutex> l(g_file_mutex);
  // Versions come from one atomic counter, so no two calls share one; an older one arriving late
  // returns here, and the mark moves only after a successful write.
  if (version < g_written_version) return;
  if (base::write_file_atomic(log_path(), text)) g_written_version = version;
}

void delete_log_file(std::uint64_t version) {
  std::lock_guard<std::mutex> l(g_file_mutex);
  if (version < g_written_version) return;
  std::error_code ec;
  // A failed removal is ignored through the error code, and the mark still moves, so a later write
  // of an older version is refused all the same.
  std::filesystem::remove(log_path(), ec);
  g_written_version = version;
}

base::Result<LogEntry> entry_from_array(const base::Json& a) {
  // Layout: time, automation, kind, what, detail, ok, message, then an optional test flag; a
  // 7-element entry reads as not a test.
  if (a.size() != 7 && a.size() != 8) return base::error("entry of wrong length");
  if (!a[0].is_number_unsigned() || !a[1].is_string() || !a[2].is_string() || !a[3].is_string() ||
      !a[4].is_string() || !a[5].is_boolean() || !a[6].is_string() ||
      (a.size() == 8 && !a[7].is_boolean()))
    return base::error("entry of wrong types");
  LogEntry e;
  e.time = a[0].get<std::uint64_t>();
  e.automation = a[1].get<std::string>();
  e.kind = a[2].get<std::string>();
  e.what = a[3].get<std::string>();
  e.detail = a[4].get<std::string>();
  e.ok = a[5].get<bool>();
  e.message = a[6].get<std::string>();
  e.test = a.size() == 8 && a[7].get<bool>();
  return e;
}

base::Result<LogEntry> entry_from_object(const base::Json& o) {
  auto text = [&](const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  LogEntry e;
  auto time = o.find("time");
  // Only an unsigned JSON integer passes, so a negative or fractional time rejects the entry and
  // with it the whole file.
  if (time == o.end() || !time->is_number_unsigned()) return base::error("bad time");
  e.time = time->get<std::uint64_t>();
  if (!text("automation", e.automation) || !text("kind", e.kind) || !text("what", e.what) ||
      !text("detail", e.detail) || !text("message", e.message))
    return base::error("bad text");
  auto ok = o.find("ok");
  if (ok == o.end() || !ok->is_boolean()) return base::error("bad ok");
  e.ok = ok->get<bool>();
  // An absent "test" leaves the entry's default; only a present non-boolean rejects it.
  auto test = o.find("test");
  if (test != o.end()) {
    if (!test->is_boolean()) return base::error("bad test");
    e.test = test->get<bool>();
  }
  return e;
}

// The text cut to LOG_TEXT_CHARS characters and an ellipsis.
void cut(std::string& text) {
  // The byte size is checked first because a text of at most 300 bytes cannot hold more than 300
  // characters. For example, 300 two-byte letters (600 bytes) are kept, while 301 become the first
  // 300 plus an ellipsis.
  if (text.size() <= LOG_TEXT_CHARS || base::utf8_length(text) <= LOG_TEXT_CHARS) return;
  text = std::string(base::utf8_prefix(text, LOG_TEXT_CHARS)) + "\u2026";
}

}  // namespace

std::filesystem::path log_path() {
  // Beside the settings file, without creating its folder.
  return config::config_path_for(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
             .parent_path() /
         LOG_FILE_NAME;
}

base::Result<std::vector<LogEntry>> parse_log(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed) return base::error(parsed.error());
  if (!parsed->is_array()) return base::error("not an array");
  std::vector<LogEntry> log;
  for (const auto& element : *parsed) {
    base::Result<LogEntry> e = element.is_array()    ? entry_from_array(element)
                               : element.is_object() ? entry_from_object(element)
                                                      : base::Result<LogEntry>(base::error("bad entry"));
    // One bad element fails the whole parse, not just that entry.
    if (!e) return base::error(e.error());
    log.push_back(std::move(*e));
  }
  return log;
}

base::OrderedJson log_entry_to_json(const LogEntry& e) {
  base::OrderedJson j = base::OrderedJson::object();
  j["time"] = e.time;
  j["automation"] = e.automation;
  j["kind"] = e.kind;
  j["what"] = e.what;
  j["detail"] = e.detail;
  j["ok"] = e.ok;
  j["message"] = e.message;
  j["test"] = e.test;
  return j;
}

std::string serialize_log(const std::vector<LogEntry>& log) {
  base::OrderedJson array = base::OrderedJson::array();
  for (const auto& e : log) array.push_back(log_entry_to_json(e));
  // Compact output; invalid UTF-8 is replaced rather than thrown on.
  return array.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
}

void load_log_if_needed(Runtime& runtime) {
  // Once set, even to an empty log after a failed read, the file is not read again in this run.
  if (runtime.activity_log) return;
  // Read as the settings are: a bounded regular file, never a blocking open.
  base::SmallFile file = base::read_small_file(log_path(), LOG_FILE_LIMIT);
  std::vector<LogEntry> log;
  if (!file.failure) {
    // A failed read and a failed parse both leave an empty log, which the next append writes over
    // the file.
    if (auto parsed = parse_log(file.bytes)) log = std::move(*parsed);
  }
  runtime.activity_log = std::move(log);
}

std::vector<LogEntry> collect_log_entries(Runtime& runtime) {
  load_log_if_needed(runtime);
  return *runtime.activity_log;
}

void append_log(state::AppState& state, LogEntry entry) {
  for (std::string* text : {&entry.automation, &entry.kind, &entry.what, &entry.detail, &entry.message})
    cut(*text);
  std::string text;
  std::uint64_t version = 0;
  {
    auto runtime = state.automations_runtime.lock();
    load_log_if_needed(*runtime);
    auto& log = *runtime->activity_log;
    log.insert(log.begin(), std::move(entry));
    // Newest first, so the 61st entry pushes the oldest off the end.
    if (log.size() > LOG_LIMIT) log.resize(LOG_LIMIT);
    text = serialize_log(log);
    // The text and the version are both taken under the lock, so a higher version always carries a
    // later state of the log.
    version = g_next_version++;
  }
  write_log_file(version, text);
}

void clear_automation_log(const state::StatePtr& state) {
  std::uint64_t version = 0;
  {
    auto runtime = state->automations_runtime.lock();
    load_log_if_needed(*runtime);
    // The record stays loaded but empty, so the deleted file is not read back.
    runtime->activity_log->clear();
    version = g_next_version++;
  }
  delete_log_file(version);
}

}  // namespace automations
