#pragma once
// The activity log: the last LOG_LIMIT things the engine did, newest first,
// kept in the run-time record and in "automations-log.json" beside the
// settings file. Loaded lazily once per run (a file the strict reader rejects
// reads as empty); every change rewrites the whole file atomically, and a
// later state of the log is never overwritten by an earlier one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::size_t LOG_LIMIT = 60;
inline constexpr const char* LOG_FILE_NAME = "automations-log.json";
// Each text of an entry keeps at most this many characters (and an ellipsis).
inline constexpr std::size_t LOG_TEXT_CHARS = 300;
// A larger file is not read.
inline constexpr std::size_t LOG_FILE_LIMIT = 1 << 20;

std::filesystem::path log_path();

// The strict reader of the file's text.
base::Result<std::vector<LogEntry>> parse_log(std::string_view text);
// The compact array text, eight keys per entry in their order.
std::string serialize_log(const std::vector<LogEntry>& log);
base::OrderedJson log_entry_to_json(const LogEntry& entry);

// Loads the log into the record when it is absent; the caller holds the lock.
void load_log_if_needed(Runtime& runtime);

// Puts the entry at the front, keeps LOG_LIMIT, and rewrites the file.
void append_log(state::AppState& state, LogEntry entry);

// A copy of the log, newest first; the caller holds the lock.
std::vector<LogEntry> collect_log_entries(Runtime& runtime);

}  // namespace automations
