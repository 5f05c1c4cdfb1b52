// The lyrics lookup against a fake LRCLIB (the fake service's "/api/get").

#include <gtest/gtest.h>

#include "fake_service.h"
#include "nowplaying/lyrics.h"

namespace {

using namespace std::chrono_literals;
using nowplaying::LyricLine;
using Lines = std::vector<LyricLine>;

// Gtest builds a new fixture for each test, so each test gets its own fake service and a lookup
// holding a fresh cache; a hit in one test cannot answer for another.
class LyricsLookupTest : public ::testing::Test {
 protected:
  // Every call passes the same lookup_, so calls within one test share its cache.
  std::optional<Lines> lookup(const nowplaying::Track& t) {
    return nowplaying::lyrics_for_track(t, lookup_);
  }
  // Counts only the requests recorded at /api/get; comparing it across two lookups tells a cache
  // hit (count unchanged) from a new request.
  std::size_t asked() { return service_.requests_to("/api/get").size(); }

  fake::FakeService service_;
  nowplaying::LyricsLookup lookup_{service_.url(), std::make_shared<nowplaying::LyricsCache>(),
                                   nowplaying::LYRICS_TIMEOUT};
  // The 212999 here is sent as duration=212 in the query checked below, so the value is cut down
  // to whole seconds, not rounded to 213.
  nowplaying::Track track_{"Song", "Band", std::nullopt, std::nullopt, 212999, 0, true, "VLC"};
};

TEST_F(LyricsLookupTest, AsksOnceThenAnswersFromTheCache) {
  // The synced lines arrive out of time order, and plainLyrics is present but must not be used.
  service_.set_default("GET", "/api/get",
                       fake::Answer::json(200, {{"id", 1},
                                                {"plainLyrics", "ignored"},
                                                {"syncedLyrics", "[00:02]b\n[00:01]a"}}));
  // Each [mm:ss] tag becomes milliseconds (00:01 → 1000), and the lines come back sorted by time,
  // so "a" comes before "b".
  EXPECT_EQ(lookup(track_), (Lines{{1000, "a"}, {2000, "b"}}));
  ASSERT_EQ(asked(), 1u);
  auto req = service_.requests_to("/api/get")[0];
  EXPECT_EQ(req.method, "GET");
  // The parameters come in a fixed order, and with no album set album_name is present but empty.
  EXPECT_EQ(req.query, "artist_name=Band&track_name=Song&album_name=&duration=212");
  EXPECT_EQ(req.header("User-Agent"), std::string(nowplaying::LYRICS_USER_AGENT));
  EXPECT_FALSE(req.header("Authorization"));

  // The key is lower-cased: another spelling of the same track is a hit.
  nowplaying::Track shouting = track_;
  shouting.title = "SONG";
  shouting.artist = "BAND";
  EXPECT_EQ(lookup(shouting), (Lines{{1000, "a"}, {2000, "b"}}));
  // The count is still 1: the upper-case title and artist were answered from the cache.
  EXPECT_EQ(asked(), 1u);
}

// A text with no time tags gives an empty list, and unlike a failure that empty result is cached:
// two lookups, one request.
TEST_F(LyricsLookupTest, TextWithoutTimeTagsIsCachedAsNoLines) {
  service_.set_default("GET", "/api/get",
                       fake::Answer::json(200, {{"syncedLyrics", "plain words only"}}));
  EXPECT_EQ(lookup(track_), Lines{});
  EXPECT_EQ(lookup(track_), Lines{});
  EXPECT_EQ(asked(), 1u);
}

TEST_F(LyricsLookupTest, AFailedLookupGivesNoneAndIsAskedAgain) {
  struct Case {
    const char* name;
    fake::Answer answer;
  } cases[] = {
      {"404", fake::Answer::json(404, {{"message", "not found"}})},
      {"500", fake::Answer::text(500, "oops")},
      {"synced lyrics null", fake::Answer::json(200, {{"syncedLyrics", nullptr}})},
      {"synced lyrics missing", fake::Answer::json(200, {{"plainLyrics", "x"}})},
      {"synced lyrics a number", fake::Answer::json(200, {{"syncedLyrics", 3}})},
      {"not JSON", fake::Answer::text(200, "[00:01]a")},
      {"dropped", fake::Answer::dropped()},
  };
  std::size_t before = 0;
  // before carries the running total, so each case must add exactly two requests, one per lookup.
  for (const auto& c : cases) {
    service_.set_default("GET", "/api/get", c.answer);
    EXPECT_EQ(lookup(track_), std::nullopt) << c.name;
    EXPECT_EQ(lookup(track_), std::nullopt) << c.name;
    EXPECT_EQ(asked(), before + 2) << c.name << ": a failure must not be cached";
    before = asked();
  }
}

TEST_F(LyricsLookupTest, ASlowServiceEndsAtTheTimeOut) {
  // The answer is held back 5s against a 300ms limit; nullopt shows the lookup gave up instead of
  // waiting for it.
  lookup_.timeout = 300ms;
  service_.set_default("GET", "/api/get",
                       fake::Answer::json(200, {{"syncedLyrics", "[00:01]a"}}).after(5s));
  EXPECT_EQ(lookup(track_), std::nullopt);
}

}  // namespace
