#pragma once
// Time-synced lyrics of the current track, from the LRCLIB service in the LRC
// text form, kept in a bounded process-wide cache.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/percent.h"
#include "nowplaying/hosts.h"
#include "nowplaying/track.h"

namespace nowplaying {

struct LyricLine {
  std::int64_t t = 0;  // milliseconds from the start of the track
  std::string text;
  bool operator==(const LyricLine&) const = default;
};

inline constexpr std::size_t LYRIC_LINE_LIMIT = 600;
inline constexpr std::size_t LYRIC_TEXT_LIMIT = 300;
inline constexpr std::size_t LYRICS_CACHE_LIMIT = 1000;
// What one LRC text can give, whatever the answer holds: lines (a line with
// many time tags counts once per tag), characters per line, bytes of text.
inline constexpr std::size_t LRC_LINE_CAP = 2000;
inline constexpr std::size_t LRC_TEXT_CAP = 256 * 1024;
// Bytes of the whole cache, texts and keys.
inline constexpr std::size_t LYRICS_CACHE_BYTES = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds LYRICS_TIMEOUT{15};

// The query encoding of the lookup (the program's one percent-encoder).
inline std::string percent_encode(std::string_view text) { return base::url_encode(text); }

// Every timed line of an LRC text, sorted by time; lines without a readable
// time tag are skipped. Numbers are read the same in every locale. Each text
// is cut to LYRIC_TEXT_LIMIT characters; lines beyond LRC_LINE_CAP or
// LRC_TEXT_CAP bytes of text are dropped.
std::vector<LyricLine> parse_lrc(std::string_view text);

// Stable sort by time, ascending.
void sort_lyric_lines(std::vector<LyricLine>& lines);

// The first `limit` lines, negative times as 0, each text cut to its first
// LYRIC_TEXT_LIMIT characters.
std::vector<LyricLine> lyric_lines_for_post(const std::vector<LyricLine>& lines,
                                            std::size_t limit);

// Lower-cased artist "|" lower-cased title "|" whole seconds.
std::string lyrics_cache_key(std::string_view artist, std::string_view title,
                             std::int64_t duration_s);

// The lookup address of a track: base_url + "/api/get?artist_name=...".
std::string lyrics_request_url(std::string_view base_url, const Track& track);

// Parsed lyrics by cache key; the least recently used entries go when it
// holds more than `limit` entries or `byte_limit` bytes.
class LyricsCache {
 public:
  explicit LyricsCache(std::size_t limit = LYRICS_CACHE_LIMIT,
                       std::size_t byte_limit = LYRICS_CACHE_BYTES)
      : limit_(limit), byte_limit_(byte_limit) {}
  std::optional<std::vector<LyricLine>> get(const std::string& key);
  void put(const std::string& key, std::vector<LyricLine> lines);
  std::size_t size();
  std::size_t bytes();

 private:
  using Entry = std::pair<std::string, std::vector<LyricLine>>;
  static std::size_t bytes_of(const Entry& entry);
  void evict();
  std::mutex mutex_;
  std::size_t limit_;
  std::size_t byte_limit_;
  std::size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The cache of the running program.
std::shared_ptr<LyricsCache> shared_lyrics_cache();

struct LyricsLookup {
  std::string base_url = std::string(LRCLIB_BASE_URL);
  std::shared_ptr<LyricsCache> cache = shared_lyrics_cache();
  std::chrono::milliseconds timeout = LYRICS_TIMEOUT;
};

// The track's synced lyrics from the cache or the service; none when the
// track has no synced lyrics or the lookup failed (nothing is cached then).
// Blocks for the lookup, at most `timeout`.
std::optional<std::vector<LyricLine>> lyrics_for_track(const Track& track,
                                                       const LyricsLookup& lookup = {});

}  // namespace nowplaying
