// The report record, its comparison and the tick schedule.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/json.h"
#include "nowplaying/now_playing.h"

namespace {

using namespace std::chrono_literals;
using nowplaying::NowPlaying;

NowPlaying sample() {
  NowPlaying r;
  r.title = "Song";
  r.artist = "Band";
  r.album = "Album";
  r.duration_ms = 200000;
  r.started_at = 1700000000000;
  r.lyrics = std::vector<nowplaying::LyricLine>{{1000, "a"}, {2000, "b"}};
  return r;
}

// The expected text fixes the key order and shows each absent optional written as null. The source
// is written as desktop although neither report sets it.
TEST(NowPlayingJson, WritesEveryKeyInOrderWithNullForAbsentValues) {
  EXPECT_EQ(nowplaying::now_playing_json(sample()),
            R"({"title":"Song","artist":"Band","album":"Album","art_url":null,)"
            R"("duration_ms":200000,"started_at":1700000000000,"paused_at":null,)"
            R"("current_lyric":null,"lyrics":[{"t":1000,"text":"a"},{"t":2000,"text":"b"}],)"
            R"("source":"desktop"})");
  NowPlaying bare;
  bare.title = "T";
  // An engaged but empty lyrics list is written as [], unlike an absent one, which is written as
  // null.
  bare.lyrics = std::vector<nowplaying::LyricLine>{};
  EXPECT_EQ(nowplaying::now_playing_json(bare),
            R"({"title":"T","artist":null,"album":null,"art_url":null,"duration_ms":null,)"
            R"("started_at":null,"paused_at":null,"current_lyric":null,"lyrics":[],)"
            R"("source":"desktop"})");
}

TEST(NowPlayingJson, ReplacesInvalidBytesInsteadOfFailing) {
  NowPlaying r;
  // A byte that cannot occur in valid UTF-8 must still give text that parses, with the byte
  // replaced by the sequence expected below.
  r.title = "bad \xFF byte";
  auto json = base::Json::parse(nowplaying::now_playing_json(r));
  EXPECT_EQ(json["title"], "bad \xEF\xBF\xBD byte");
}

TEST(SameTrack, ComparesEveryFieldButSourceAndStartedAtWithinTheTolerance) {
  struct Case {
    const char* name;
    std::function<void(NowPlaying&)> change;
    bool same;
  } cases[] = {
      {"identical", [](NowPlaying&) {}, true},
      {"source is not compared", [](NowPlaying& r) { r.source = "other"; }, true},
      {"started 1500 ms later", [](NowPlaying& r) { *r.started_at += 1500; }, true},
      {"started 1500 ms earlier", [](NowPlaying& r) { *r.started_at -= 1500; }, true},
      {"started 1501 ms later", [](NowPlaying& r) { *r.started_at += 1501; }, false},
      {"started_at missing", [](NowPlaying& r) { r.started_at.reset(); }, false},
      {"title", [](NowPlaying& r) { r.title = "Other"; }, false},
      {"artist missing", [](NowPlaying& r) { r.artist.reset(); }, false},
      {"album", [](NowPlaying& r) { r.album = "Other"; }, false},
      {"art_url", [](NowPlaying& r) { r.art_url = "x"; }, false},
      {"duration", [](NowPlaying& r) { r.duration_ms = 1; }, false},
      {"paused", [](NowPlaying& r) { r.paused_at = 5; }, false},
      {"current lyric", [](NowPlaying& r) { r.current_lyric = "x"; }, false},
      {"lyrics missing", [](NowPlaying& r) { r.lyrics.reset(); }, false},
      {"a lyric text", [](NowPlaying& r) { (*r.lyrics)[1].text = "c"; }, false},
      {"a lyric time", [](NowPlaying& r) { (*r.lyrics)[1].t = 2001; }, false},
      {"a lyric line more", [](NowPlaying& r) { r.lyrics->push_back({3000, "c"}); }, false},
  };
  // Each case changes one field of a fresh sample and compares it with another fresh sample, so
  // that change is the only difference. The start time tolerates 1500 ms either way: 1500 ms
  // passes and 1501 ms fails.
  for (const auto& c : cases) {
    NowPlaying r = sample();
    c.change(r);
    EXPECT_EQ(nowplaying::same_track(r, sample()), c.same) << c.name;
  }
  // With no earlier report to compare against, a report never counts as the same track.
  EXPECT_FALSE(nowplaying::same_track(sample(), std::nullopt));

  NowPlaying none = sample();
  none.started_at.reset();
  // Two reports that both lack started_at still match, so a missing start only fails when just one
  // side lacks it.
  EXPECT_TRUE(nowplaying::same_track(none, none));
}

TEST(NextTick, KeepsTheGridAndSkipsTicksThatPassed) {
  using T = std::chrono::steady_clock::time_point;
  // The ticks lie on a 250 ms grid from s. After a 600 ms pass, the ticks at 250 and 500 are
  // already over, so the next is 750. A pass of exactly 250 ms counts that tick as over, which
  // gives 500.
  T s{10s};
  struct Case {
    std::chrono::milliseconds pass_took;
    std::chrono::milliseconds next;
  } cases[] = {
      {0ms, 250ms},      // a quick pass: the next point of the grid
      {249ms, 250ms},
      {250ms, 500ms},    // that tick's moment is over: the one after
      {600ms, 750ms},    // two missed ticks skipped, not run back to back
      {5001ms, 5250ms},
  };
  // next_tick takes the grid start and the moment the pass ended. Subtracting s turns the result
  // into an offset on the grid.
  for (const auto& c : cases)
    EXPECT_EQ(nowplaying::next_tick(s, s + c.pass_took) - s, c.next) << c.pass_took.count();
}

}  // namespace
