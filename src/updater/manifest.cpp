/*
 * Parses and checks an update manifest from JSON into an UpdateManifest, then picks this build's
 * entry and decides whether its version counts as an update. The manifest holds either one flat
 * entry or a map keyed by platform. read_manifest rejects any present field with the wrong type or
 * form, even fields it doesn't keep. choose_entry relies on read_manifest having set either
 * `single` or `platforms`.
 */
#include "updater/manifest.h"

#include "updater/settings.h"

namespace updater {
namespace {

base::Error invalid(std::string why) { return base::error("invalid update manifest: " + why); }

// A string or null or absent; an error for any other type.
base::Result<std::optional<std::string>> optional_text(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid(std::string("`") + key + "` must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Unlike optional_text, an absent key is an error here, and so is null, since null is not a
// string.
base::Result<std::string> required_text(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return invalid(std::string("missing field `") + key + "`");
  if (!it->is_string()) return invalid(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

base::Result<std::string> required_url(const base::Json& object) {
  auto url = required_text(object, "url");
  if (!url) return url;
  if (!is_absolute_url(*url)) return invalid("`url` is not an absolute URL");
  return url;
}

// Each entry needs an absolute url and a signature string; other keys are ignored.
base::Result<PlatformEntry> read_entry(const base::Json& value) {
  if (!value.is_object()) return invalid("a platform entry must be an object");
  auto url = required_url(value);
  if (!url) return base::error(url.error());
  auto signature = required_text(value, "signature");
  if (!signature) return base::error(signature.error());
  return PlatformEntry{*url, *signature};
}

// This reads exactly `n` digits at `at`; for example, "12:07" read at 3 for 2 gives 7. `out` is
// meaningful only when it returns true.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The caller has already checked that `month` is 1 to 12; leap years follow the Gregorian rule.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// The most specific key, "<target>-<arch>-<bundle type>", comes before "<target>-<arch>", so
// choose_entry prefers it.
std::vector<std::string> platform_keys() {
  const std::string base = std::string(TARGET) + "-" + std::string(ARCH);
  return {base + "-" + std::string(BUNDLE_TYPE), base};
}

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length of at least 20 guarantees that s[19] below exists, because a seconds field without
  // a fraction or an offset is already 19 characters.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  // A second of 60 is accepted for a leap second.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  std::size_t i = 19;
  // A fraction needs at least one digit after the point.
  if (s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // A "Z" must be the last character.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int oh, om;
  // Otherwise the string must end in exactly "+hh:mm" or "-hh:mm"; for example, a string that is
  // 25 characters long has its offset at 19.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, oh) &&
         s[i + 3] == ':' && digits(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

base::Result<UpdateManifest> read_manifest(const base::Json& value) {
  if (!value.is_object()) return invalid("not an object");
  UpdateManifest m;

  // Exactly one of `version` and `name` must be present, and either one is read the same way.
  const bool has_version = value.contains("version"), has_name = value.contains("name");
  if (has_version && has_name) return invalid("both `version` and `name`");
  if (!has_version && !has_name) return invalid("missing field `version`");
  auto version_text = required_text(value, has_version ? "version" : "name");
  if (!version_text) return base::error(version_text.error());
  // A leading "v" is dropped, so "v1.2.3" parses as 1.2.3.
  auto version = parse_version(strip_leading_v(*version_text));
  if (!version) return invalid(version.error());
  m.version = *version;

  auto notes = optional_text(value, "notes");
  if (!notes) return base::error(notes.error());
  m.notes = *notes;
  auto date = optional_text(value, "pub_date");
  if (!date) return base::error(date.error());
  if (*date && !is_rfc3339(**date)) return invalid("`pub_date` is not an RFC 3339 date-time");
  m.pub_date = *date;

  auto platforms = value.find("platforms");
  // When `platforms` is absent or null, the manifest is read in its flat form, with url and
  // signature at the top level.
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid("`platforms` must be an object");
    m.platforms.emplace();
    for (const auto& [key, entry_value] : platforms->items()) {
      auto entry = read_entry(entry_value);
      if (!entry) return base::error(entry.error());
      m.platforms->emplace(key, *entry);
    }
    // Unused here, but checked when present.
    if (value.contains("url")) {
      if (auto url = required_url(value); !url) return base::error(url.error());
    }
    if (value.contains("signature")) {
      if (auto sig = required_text(value, "signature"); !sig) return base::error(sig.error());
    }
  } else {
    auto entry = read_entry(value);
    if (!entry) return base::error(entry.error());
    m.single = *entry;
  }
  return m;
}

base::Result<PlatformEntry> choose_entry(const UpdateManifest& manifest,
                                         const std::vector<std::string>& keys) {
  // A flat entry serves every platform; otherwise `platforms` was set by read_manifest, so
  // dereferencing it is valid here.
  if (manifest.single) return *manifest.single;
  for (const auto& key : keys) {
    auto it = manifest.platforms->find(key);
    if (it != manifest.platforms->end()) return it->second;
  }
  // `keys` must not be empty; the error names the most specific key.
  return base::error("the update manifest has no entry for " + keys.front());
}

bool counts_as_update(const Version& offered, const Version& running, bool allow_downgrades) {
  // With downgrades allowed, any different version counts, including an older one; otherwise only
  // a strictly newer one does. For example, 1.2.0 offered while 1.3.0 runs counts only with
  // downgrades allowed.
  if (allow_downgrades) return !(offered == running);
  return compare_versions(offered, running) > 0;
}

}  // namespace updater
