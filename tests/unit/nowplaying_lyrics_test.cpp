// The LRC parser, the trimming of lines for a report, the lookup address and
// the lyrics cache.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "nowplaying/lyrics.h"

namespace {

using nowplaying::LyricLine;
using Lines = std::vector<LyricLine>;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(ParseLrc, ReadsTimeTagsAsTheLinesRules) {
  struct Case {
    const char* name;
    std::string text;
    Lines expected;
  } cases[] = {
      {"one tag", "[00:12.34]Hello", {{12340, "Hello"}}},
      {"repeated tags share the text, blanks trimmed",
       "[00:01.00][00:05.00] Hey ",
       {{1000, "Hey"}, {5000, "Hey"}}},
      // The product is computed in double precision and truncated.
      {"fraction truncated", "[0:1.005]x", {{1004, "x"}}},
      {"negative minutes", "[-1:05]x", {{-55000, "x"}}},
      {"negative fraction truncates toward zero", "[0:-0.0015]x", {{-1, "x"}}},
      {"plus signs", "[+1:+05]x", {{65000, "x"}}},
      {"two signs are not a number", "[1:+-5]x", {}},
      {"exponent", "[1e1:0]x", {{600000, "x"}}},
      {"leading and trailing point", "[.5:1.]x", {{31000, "x"}}},
      {"blanks around the parts", "[ 01 :\t02 ]x", {{62000, "x"}}},
      {"NaN gives 0", "[nan:05]x", {{0, "x"}}},
      {"NaN in any case", "[00:NaN]x", {{0, "x"}}},
      {"infinity saturates", "[inf:0]x", {{kMax, "x"}}},
      {"negative infinity saturates", "[-Infinity:0]x", {{kMin, "x"}}},
      {"overflowing literal saturates", "[1e400:0]x", {{kMax, "x"}}},
      {"underflowing literal is 0", "[0:1e-400]x", {{0, "x"}}},
      {"beyond 64 bits saturates", "[1e17:0]x", {{kMax, "x"}}},
      {"NaN with a payload is not a number", "[nan(1):0]x", {}},
      {"hexadecimal is not a number", "[0x10:0]x", {}},
      {"metadata tags emit nothing", "[ar:Someone]\n[offset:+500]\n[length:03:15]", {}},
      {"a line without tags emits nothing", "just words", {}},
      {"an unclosed tag stops the scan", "[00:01 words", {}},
      {"a tag after words is text", "[00:03]x [00:04]y", {{3000, "x [00:04]y"}}},
      {"a tagged line without words", "[00:01]", {{1000, ""}}},
      {"metadata then time on one line", "[by:me][00:02]x", {{2000, "x"}}},
      {"CRLF lines, sorted by time", "[00:02]b\r\n[00:01]a\r\n", {{1000, "a"}, {2000, "b"}}},
      {"equal times keep file order, then tag order",
       "[00:01]first\n[00:00][00:01]second\n[00:01]third",
       {{0, "second"}, {1000, "first"}, {1000, "second"}, {1000, "third"}}},
      {"empty pieces between line feeds", "\n[00:01]a\n\n", {{1000, "a"}}},
      {"a carriage return not before a line feed is trimmed as blank", "[00:01]a\r", {{1000, "a"}}},
      {"Unicode blanks are trimmed", "[00:01]\xC2\xA0word\xE2\x80\x83", {{1000, "word"}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nowplaying::parse_lrc(c.text), c.expected) << c.name;
}

TEST(ParseLrc, SortsManyLinesStably) {
  // Above twenty lines another sort takes over; the order must stay stable.
  std::string text;
  Lines expected;
  for (int i = 0; i < 30; ++i) text += "[00:" + std::to_string(30 - i) + "]late" + std::to_string(i) + "\n";
  for (int i = 0; i < 30; ++i) text += "[00:05]same" + std::to_string(i) + "\n";
  auto lines = nowplaying::parse_lrc(text);
  ASSERT_EQ(lines.size(), 60u);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].t, lines[i].t);
  std::vector<std::string> same;
  for (const auto& l : lines)
    if (l.text.starts_with("same")) same.push_back(l.text);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(same[i], "same" + std::to_string(i));
}

TEST(LyricLinesForPost, CapsLinesTextAndNegativeTimes) {
  Lines lines;
  for (int i = 0; i < 800; ++i) lines.push_back({i - 1, "line"});
  // 400 characters of two bytes each: the cut counts characters, not bytes.
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\xC3\xA9";
  lines[5].text = long_text;

  auto out = nowplaying::lyric_lines_for_post(lines, nowplaying::LYRIC_LINE_LIMIT);
  ASSERT_EQ(out.size(), 600u);
  EXPECT_EQ(out[0].t, 0);  // -1 is sent as 0
  EXPECT_EQ(out[1].t, 0);
  EXPECT_EQ(out[599].t, 598);
  EXPECT_EQ(out[5].text.size(), 600u);  // 300 characters
  EXPECT_EQ(out[5].text, long_text.substr(0, 600));

  EXPECT_EQ(nowplaying::lyric_lines_for_post({{7, "a"}}, 600), (Lines{{7, "a"}}));
}

TEST(LyricsRequest, BuildsTheKeyAndTheAddressFromTheTrack) {
  nowplaying::Track t;
  t.title = "Song";
  t.artist = "Band";
  t.duration_ms = 212999;  // 3 minutes 32.999 seconds: 212 whole seconds
  EXPECT_EQ(nowplaying::lyrics_cache_key(*t.artist, t.title, 212), "band|song|212");
  EXPECT_EQ(nowplaying::lyrics_request_url("https://lyrics.test/", t),
            "https://lyrics.test/api/get?artist_name=Band&track_name=Song&album_name=&duration=212");

  t.artist = "AC & DC";
  t.title = "Caf\xC3\xA9";
  t.album = "x/y";
  t.duration_ms.reset();
  EXPECT_EQ(nowplaying::lyrics_request_url("https://lyrics.test", t),
            "https://lyrics.test/api/get?artist_name=AC%20%26%20DC&track_name=Caf%C3%A9"
            "&album_name=x%2Fy&duration=0");
  // Full Unicode lower-casing in the key.
  EXPECT_EQ(nowplaying::lyrics_cache_key("\xC3\x89MILE", "Caf\xC3\x89", 0),
            "\xC3\xA9mile|caf\xC3\xA9|0");
}

TEST(LyricsCache, KeepsTheMostRecentlyUsedUpToItsLimit) {
  nowplaying::LyricsCache cache(3);
  cache.put("a", {{1, "a"}});
  cache.put("b", {{2, "b"}});
  cache.put("c", {});
  EXPECT_TRUE(cache.get("a"));  // a is now the most recent
  cache.put("d", {{4, "d"}});   // b goes
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.get("a"), (Lines{{1, "a"}}));
  EXPECT_EQ(cache.get("c"), Lines{});  // an empty list is a hit, not a miss
  cache.put("a", {{9, "new"}});        // replacing does not grow
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("a"), (Lines{{9, "new"}}));
}

TEST(LyricsCache, TheSharedCacheHoldsAThousandEntries) {
  nowplaying::LyricsCache cache;  // the default bound
  for (int i = 0; i < 1001; ++i) cache.put(std::to_string(i), {});
  EXPECT_EQ(cache.size(), nowplaying::LYRICS_CACHE_LIMIT);
  EXPECT_FALSE(cache.get("0"));
  EXPECT_TRUE(cache.get("1000"));
}

// One public database entry can carry any LRC text: what it gives is bounded
// in lines, characters per line and bytes, however the text is made.
TEST(ParseLrc, BoundsWhatAHostileTextGives) {
  auto tags = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "[00:0" + std::to_string(i % 10) + "]";
    return out;
  };
  std::string many_lines;
  for (int i = 0; i < 5000; ++i) many_lines += "[00:01]" + std::string(400, 'x') + "\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"one line, many tags, long text", tags(5000) + std::string(5000, 'w')},
      {"many tags then much space", tags(5000) + "x" + std::string(300'000, ' ')},
      {"many long lines", many_lines},
      {"multi-byte text", tags(3000) + [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "\xE2\x82\xAC";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = nowplaying::parse_lrc(c.text);
    EXPECT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), nowplaying::LRC_LINE_CAP);
    std::size_t bytes = 0;
    for (const auto& l : lines) {
      EXPECT_LE(base::utf8_length(l.text), nowplaying::LYRIC_TEXT_LIMIT);
      EXPECT_TRUE(base::is_valid_utf8(l.text));
      bytes += l.text.size();
    }
    EXPECT_LE(bytes, nowplaying::LRC_TEXT_CAP);
  }
  // Ordinary lyrics are untouched by the bounds.
  EXPECT_EQ(nowplaying::parse_lrc("[00:02]b\n[00:01][00:03]a"),
            (Lines{{1000, "a"}, {2000, "b"}, {3000, "a"}}));
}

// A player changing tracks fast with large lyrics each time: the cache stays
// within its bytes whatever comes in, and keeps the most recent.
TEST(LyricsCache, IsBoundedInBytesAsWellAsEntries) {
  const std::size_t byte_limit = 1024 * 1024;
  nowplaying::LyricsCache cache(1000, byte_limit);
  Lines big(400, nowplaying::LyricLine{0, std::string(1000, 'x')});  // ~400 KB
  for (int i = 0; i < 50; ++i) {
    cache.put("track" + std::to_string(i), big);
    EXPECT_LE(cache.bytes(), byte_limit);
  }
  EXPECT_TRUE(cache.get("track49"));
  EXPECT_FALSE(cache.get("track0"));
  EXPECT_GE(cache.size(), 2u);
  cache.put("track49", {});  // replacing gives its bytes back
  EXPECT_LT(cache.bytes(), byte_limit / 2);

  // The default cache fed the largest lyrics one answer can give.
  nowplaying::LyricsCache shared;
  std::string worst;
  for (std::size_t i = 0; i < nowplaying::LRC_LINE_CAP; ++i)
    worst += "[00:01]" + std::string(nowplaying::LYRIC_TEXT_LIMIT, 'y') + "\n";
  Lines parsed = nowplaying::parse_lrc(worst);
  for (int i = 0; i < 100; ++i) shared.put(std::to_string(i), parsed);
  EXPECT_LE(shared.bytes(), nowplaying::LYRICS_CACHE_BYTES);
  EXPECT_TRUE(shared.get("99"));
}

}  // namespace
