#include "actions/app_processes.h"

#include "actions/actions.h"
#include "base/utf8.h"

namespace actions {
namespace {

std::string_view after_last_separator(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The last path component without its extension (the text after its last
// "." unless that is its first character).
std::string_view file_stem(std::string_view path) {
  std::string_view file = after_last_separator(path);
  auto dot = file.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
}

}  // namespace

std::optional<std::uint64_t> json_whole_number(const base::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::string strip_exe(const platform::ProcessInfo& process) {
  std::string_view name = process.name;
  if (name.size() >= 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
  return std::string(name);
}

std::vector<std::string> process_names(const platform::ProcessInfo& process) {
  std::vector<std::string> all;
  all.push_back(normalize_app_name(process.name));
  if (process.exe_path) all.push_back(normalize_app_name(file_stem(*process.exe_path)));
  if (!process.command_line.empty())
    all.push_back(normalize_app_name(after_last_separator(process.command_line.front())));
  std::vector<std::string> names;
  for (auto& n : all)
    if (!n.empty() && (names.empty() || names.back() != n)) names.push_back(std::move(n));
  return names;
}

AppParams read_app_params(const base::Json& params) {
  AppParams out;
  if (!params.is_object()) return out;
  if (auto it = params.find("apps"); it != params.end() && it->is_array())
    for (const auto& element : *it) {
      if (!element.is_string()) continue;
      std::string_view text = base::trim_unicode(element.get_ref<const std::string&>());
      if (!normalize_app_name(text).empty()) out.apps.emplace_back(text);
    }
  if (auto it = params.find("any"); it != params.end()) out.any = it->is_boolean() && it->get<bool>();
  return out;
}

std::vector<std::uint8_t> read_levels(const base::Json& params) {
  std::vector<std::uint8_t> levels;
  if (!params.is_object()) return levels;
  auto it = params.find("levels");
  if (it == params.end() || !it->is_array()) return levels;
  for (const auto& element : *it) {
    if (auto value = json_whole_number(element); value && *value >= 1 && *value <= 99)
      levels.push_back(static_cast<std::uint8_t>(*value));
  }
  return levels;
}

bool name_equals_any_app(const std::vector<std::string>& apps, std::string_view name) {
  std::string wanted = normalize_app_name(name);
  for (const auto& app : apps)
    if (normalize_app_name(app) == wanted) return true;
  return false;
}

bool name_contains_any_app(const std::vector<std::string>& apps, std::string_view name) {
  std::string normal = normalize_app_name(name);
  for (const auto& app : apps)
    if (normal.find(normalize_app_name(app)) != std::string::npos) return true;
  return false;
}

std::optional<bool> foreground_process(platform::ScreenLock& lock) { return lock.is_locked(); }

}  // namespace actions
