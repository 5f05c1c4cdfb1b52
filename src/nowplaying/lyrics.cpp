/*
 * Turns LRC lyric text into sorted, capped timed lines, builds a track's cache key and lookup
 * address, and keeps parsed results in a mutex-guarded cache bounded by entry count and bytes.
 * lyrics_for_track ties these together: it tries the cache under the track's key, else sends a GET
 * with a capped body and a timeout, takes the "syncedLyrics" string from a JSON object answer,
 * parses it and stores the result. parse_lrc splits the text into lines and hands each to
 * parse_line, which reads the leading time tags through read_number and to_milliseconds. Every
 * call for one text shares one LrcOutput, so the line and byte caps hold across the whole text.
 */
#include "nowplaying/lyrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/http_client.h"
#include "base/json.h"
#include "base/utf8.h"
#include "service/service_url.h"

namespace nowplaying {
namespace {

// Bounds what a misbehaving service can make us hold in memory.
constexpr std::uint64_t kMaxLyricsBody = 4 * 1024 * 1024;

// Only a's capital ASCII letters are folded, so b must already be lower case, as every literal
// passed here is: "INF" matches "inf", but "inf" would not match "INF".
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (x != y) return false;
  }
  return true;
}

// A decimal number with optional sign, fraction and exponent, or inf,
// infinity, nan in any letter case; the whole text must be the number.
std::optional<double> read_number(std::string_view s) {
  bool negative = false;
  // Only one sign is taken off: "-1.5" reads as 1.5 negated, while "--1" leaves "-1", which the
  // first-character check below rejects.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (iequals_ascii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Only digits, one point and an exponent from here on: from_chars would also
  // take "nan(...)" and other forms.
  if (!((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Text left after the number, as in "1.5x", rejects the whole tag rather than reading its start.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small gives 0, too large gives infinity.
    auto e = s.find_first_of("eE");
    // A minus right after the exponent marks an underflow: "1e-400" gives 0, while "1e400" gives
    // infinity.
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign goes on last, so "-0" gives -0.0 and "-1e400" gives minus infinity.
  return negative ? -value : value;
}

// Worked example: minutes 1 and seconds 2.5 give (60 + 2.5) * 1000 = 62500. NaN from either part
// gives 0, and infinities saturate instead of being converted.
std::int64_t to_milliseconds(double minutes, double seconds) {
  double ms = (minutes * 60.0 + seconds) * 1000.0;
  if (std::isnan(ms)) return 0;
  // Doubles at or above 2^63 have no int64 value, so they clamp; -2^63 itself is int64's minimum,
  // so the lower bound clamps to exactly that.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);  // truncates toward zero
}

// Drops only leading space and keeps the original end; text that is all space gives an empty view.
// This relies on trim_unicode returning a view into s.
std::string_view trim_start(std::string_view s) {
  std::string_view trimmed = base::trim_unicode(s);
  if (trimmed.empty()) return {};
  return s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}

// The lines parsed so far and the bytes of their texts.
struct LrcOutput {
  std::vector<LyricLine> lines;
  std::size_t text_bytes = 0;
  bool full() const { return lines.size() >= LRC_LINE_CAP; }
};

// "[00:12.5][01:00]Hello" gives two lines, at 12500 and 60000 ms, both with the text "Hello". A
// tag such as "[ar:Someone]" has a colon, but "ar" is no number, so it adds no time and is still
// consumed.
void parse_line(std::string_view rest, LrcOutput& out) {
  // Trailing space goes once here, not again after every tag.
  std::string_view trimmed = base::trim_unicode(rest);
  rest = rest.substr(0, static_cast<std::size_t>(trimmed.data() - rest.data()) + trimmed.size());
  std::vector<std::int64_t> times;
  while (rest.starts_with('[')) {
    auto close = rest.find(']');
    // An unclosed "[" ends tag reading; whatever remains becomes the text of the times read so
    // far.
    if (close == std::string_view::npos) break;
    std::string_view tag = rest.substr(1, close - 1);
    if (auto colon = tag.find(':'); colon != std::string_view::npos) {
      auto minutes = read_number(base::trim_unicode(tag.substr(0, colon)));
      auto seconds = read_number(base::trim_unicode(tag.substr(colon + 1)));
      // Pending times count against the cap too, so the total can never pass LRC_LINE_CAP.
      if (minutes && seconds && out.lines.size() + times.size() < LRC_LINE_CAP)
        times.push_back(to_milliseconds(*minutes, *seconds));
    }
    rest = trim_start(rest.substr(close + 1));
  }
  std::string_view text = base::utf8_prefix(base::trim_unicode(rest), LYRIC_TEXT_LIMIT);
  for (std::int64_t t : times) {
    // A copy that would push the byte total past LRC_TEXT_CAP ends this line, dropping its
    // remaining times; later lines with shorter or empty text can still fit.
    if (out.text_bytes + text.size() > LRC_TEXT_CAP) return;
    out.text_bytes += text.size();
    out.lines.push_back(LyricLine{t, std::string(text)});
  }
}

}  // namespace

std::vector<LyricLine> parse_lrc(std::string_view text) {
  LrcOutput out;
  while (!text.empty() && !out.full()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A CRLF ending loses its CR; the final line has no LF, so its CR is not removed here.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    parse_line(line, out);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  // The sort is stable, so lines with equal times keep their order in the text.
  sort_lyric_lines(out.lines);
  return std::move(out.lines);
}

void sort_lyric_lines(std::vector<LyricLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const LyricLine& a, const LyricLine& b) { return a.t < b.t; });
}

// Negative times become 0, and texts are cut again so the limit holds for any input vector, not
// just parse_lrc output.
std::vector<LyricLine> lyric_lines_for_post(const std::vector<LyricLine>& lines,
                                            std::size_t limit) {
  std::vector<LyricLine> out;
  out.reserve(std::min(limit, lines.size()));
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i)
    out.push_back(LyricLine{std::max<std::int64_t>(lines[i].t, 0),
                            std::string(base::utf8_prefix(lines[i].text, LYRIC_TEXT_LIMIT))});
  return out;
}

// "Artist", "Song", 167 give "artist|song|167".
std::string lyrics_cache_key(std::string_view artist, std::string_view title,
                             std::int64_t duration_s) {
  return base::to_lower_unicode(artist) + "|" + base::to_lower_unicode(title) + "|" +
         std::to_string(duration_s);
}

namespace {
// Truncates: 167900 ms gives 167; an unknown duration gives 0.
std::int64_t whole_seconds(const Track& t) { return t.duration_ms ? *t.duration_ms / 1000 : 0; }
}  // namespace

// A missing artist or album is sent as an empty parameter, not left out.
std::string lyrics_request_url(std::string_view base_url, const Track& t) {
  std::string url = service::join_api_path(base_url, "/api/get?artist_name=");
  url += percent_encode(t.artist.value_or(""));
  url += "&track_name=" + percent_encode(t.title);
  url += "&album_name=" + percent_encode(t.album.value_or(""));
  url += "&duration=" + std::to_string(whole_seconds(t));
  return url;
}

std::optional<std::vector<LyricLine>> LyricsCache::get(const std::string& key) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing moves the hit to the front without invalidating iterators, so index_ stays correct.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

// An estimate: key bytes, one LyricLine per line, plus text bytes. A 20-byte key with texts of 10
// and 5 bytes counts 20 + 2 * sizeof(LyricLine) + 15.
std::size_t LyricsCache::bytes_of(const Entry& entry) {
  std::size_t n = entry.first.size() + entry.second.size() * sizeof(LyricLine);
  for (const LyricLine& line : entry.second) n += line.text.size();
  return n;
}

void LyricsCache::put(const std::string& key, std::vector<LyricLine> lines) {
  std::lock_guard<std::mutex> l(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    // The old size comes off before the replacement, keeping bytes_ equal to the sum over all
    // entries.
    bytes_ -= bytes_of(*it->second);
    it->second->second = std::move(lines);
    bytes_ += bytes_of(*it->second);
    entries_.splice(entries_.begin(), entries_, it->second);
  } else {
    entries_.emplace_front(key, std::move(lines));
    index_[key] = entries_.begin();
    bytes_ += bytes_of(entries_.front());
  }
  // The new entry sits at the front, but if it alone exceeds byte_limit_, eviction empties the
  // whole cache, including it.
  evict();
}

void LyricsCache::evict() {
  while (!entries_.empty() && (entries_.size() > limit_ || bytes_ > byte_limit_)) {
    bytes_ -= bytes_of(entries_.back());
    // The index entry goes first because its key refers to the string that pop_back destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

std::size_t LyricsCache::size() {
  std::lock_guard<std::mutex> l(mutex_);
  return entries_.size();
}

std::size_t LyricsCache::bytes() {
  std::lock_guard<std::mutex> l(mutex_);
  return bytes_;
}

// A function-local static: built once, even when first called from several threads at once, and
// shared by every caller.
std::shared_ptr<LyricsCache> shared_lyrics_cache() {
  static auto cache = std::make_shared<LyricsCache>();
  return cache;
}

std::optional<std::vector<LyricLine>> lyrics_for_track(const Track& track,
                                                       const LyricsLookup& lookup) {
  std::string key =
      lyrics_cache_key(track.artist.value_or(""), track.title, whole_seconds(track));
  if (lookup.cache)
    if (auto hit = lookup.cache->get(key)) return hit;

  base::HttpRequest req;
  req.method = "GET";
  req.url = lyrics_request_url(lookup.base_url, track);
  req.headers.push_back({"User-Agent", std::string(LYRICS_USER_AGENT)});
  req.total_timeout = lookup.timeout;
  req.max_body = kMaxLyricsBody;
  base::HttpClient client;
  base::HttpResult res = client.perform(req);
  // A transport failure or any non-2xx status gives none without caching, so the next call asks
  // again.
  if (!res.ok() || res->status < 200 || res->status > 299) return std::nullopt;

  auto json = base::parse_json_strict(res->body);
  if (!json.ok() || !json->is_object()) return std::nullopt;
  auto it = json->find("syncedLyrics");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  auto lines = parse_lrc(it->get_ref<const std::string&>());
  // Text without any time tags parses to an empty list, which is still cached and returned as an
  // empty list, not none.
  if (lookup.cache) lookup.cache->put(key, lines);
  return lines;
}

}  // namespace nowplaying
