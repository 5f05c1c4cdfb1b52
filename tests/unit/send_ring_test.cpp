// Ringing this computer: the tone's bytes, the ring state over time with a
// timer moved by hand, the tone file in the private folder, and a ring without
// sound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include "base/atomic_file.h"
#include "send/ring.h"
#include "send/ring_tone.h"
#include "receive_fixture.h"

namespace {

using namespace std::chrono_literals;

// Reads four little-endian bytes. The top byte is widened to uint32 before the shift by 24, since
// an unsigned char is promoted to int and a byte of 128 or more moved into bit 31 would overflow
// int.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Reads two little-endian bytes; shifting by 8 fits in int, so no widening is needed.
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// The standard 44-byte PCM header. The tone is 50274 samples of 2 bytes, so data is 100548 bytes,
// the file is 100548 + 44 = 100592, and the RIFF size leaves out the first 8 bytes: 100584. The
// format is PCM (1), mono, 22050 Hz, with a byte rate of 22050 × 2 = 44100 and a block align of 2
// at 16 bits.
TEST(RingTone, WavHeaderIsByteExact) {
  const std::string wav = sending::ring_wav_bytes();
  ASSERT_EQ(wav.size(), 100592u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 100584u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1);
  EXPECT_EQ(le16(wav, 22), 1);
  EXPECT_EQ(le32(wav, 24), 22050u);
  EXPECT_EQ(le32(wav, 28), 44100u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), 100548u);
}

// The samples against the tone's formula, worked in single precision in the
// order it is written; another sin() may move a sample by one step, no more.
TEST(RingTone, SamplesFollowTheFormula) {
  const std::string wav = sending::ring_wav_bytes();
  struct Segment {
    std::size_t n;
    double f;
  };
  // At 22050 samples a second, 2646 samples are 0.12 s and 882 are 0.04 s. Four rounds of 1320 Hz,
  // a gap, 990 Hz and a gap, then 22050 samples (1 s) of silence, make 50274 samples.
  std::vector<Segment> segments;
  for (int i = 0; i < 4; ++i) {
    segments.push_back({2646, 1320});
    segments.push_back({882, 0});
    segments.push_back({2646, 990});
    segments.push_back({882, 0});
  }
  segments.push_back({22050, 0});
  // Samples start right after the 44-byte header.
  std::size_t at = 44;
  int loudest = 0;
  for (const Segment& s : segments) {
    for (std::size_t i = 0; i < s.n; ++i, at += 2) {
      const auto got = static_cast<std::int16_t>(le16(wav, at));
      double want = 0;
      if (s.f != 0) {
        // Time restarts at zero in each segment.
        const float t = static_cast<float>(i) / 22050.0f;
        // The envelope rises and falls linearly over 110.25 samples (5 ms) at each end and holds
        // at 1 between, so the first sample of each tone is 0.
        const float env = std::min(static_cast<float>(std::min(i, s.n - i)) / 110.25f, 1.0f);
        const float x = t * static_cast<float>(s.f);
        // 80% of the tone plus 20% of its third harmonic, scaled to 0.9; 6.2831855f is 2π in
        // single precision, written as the formula writes it.
        const float v = (0.8f * sinf(x * 6.2831855f) + 0.2f * sinf(x * 3.0f * 6.2831855f)) * env * 0.9f;
        // Scaled to 16 bits, clamped to the int16 range, then cut toward zero.
        want = std::trunc(std::clamp(static_cast<double>(v * 32767.0f), -32768.0, 32767.0));
      }
      ASSERT_LE(std::abs(got - want), 1.0) << "sample " << (at - 44) / 2;
      // The first sample of each tone and every gap sample must be exactly zero, with no
      // tolerance.
      if (i == 0 || s.f == 0) {
        ASSERT_EQ(got, 0);
      }
      loudest = std::max(loudest, std::abs(static_cast<int>(got)));
    }
  }
  EXPECT_EQ(at, wav.size());
  // The peak must show the 0.9 scale and the harmonic mix took effect, and nothing clipped.
  EXPECT_GT(loudest, 20000);
  EXPECT_LT(loudest, 22000);
}

// A timer moved by hand: due functions run on the test's thread.
class HandTimer {
 public:
  void schedule(std::chrono::seconds delay, std::function<void()> fn) {
    // The due time is relative to the hand clock, not to the wall clock.
    pending_.push_back({now_ + delay, std::move(fn)});
  }
  // Moves the clock, then runs each due function in list order until none is left. A function may
  // schedule another, which runs in this same call if it is already due.
  void advance(std::chrono::seconds by) {
    now_ += by;
    for (;;) {
      auto due = std::find_if(pending_.begin(), pending_.end(),
                              [&](const Pending& p) { return p.at <= now_; });
      if (due == pending_.end()) return;
      auto fn = std::move(due->fn);
      // The entry is erased before the call, because a schedule() inside fn may grow pending_ and
      // invalidate the due iterator.
      pending_.erase(due);
      fn();
    }
  }

 private:
  struct Pending {
    std::chrono::seconds at;
    std::function<void()> fn;
  };
  std::chrono::seconds now_{0};
  std::vector<Pending> pending_;
};

class RingTest : public send_test::SendFixture {
 protected:
  // Stops any ring left over from another test and puts the hand timer in place of the real one.
  // It then records the fixture's counters so the helpers below report only what this test caused.
  void SetUp() override {
    SendFixture::SetUp();
    sending::stop_ring();
    sending::set_ring_timer([this](std::chrono::seconds d, std::function<void()> fn) {
      timer_.schedule(d, std::move(fn));
    });
    reveals_ = p().window_reveals;
    refreshes_ = p().tray_refreshes;
    closed_ = p().notices->closed().size();
    plays_ = p().sound->plays().size();
  }
  // The timer lambda captures this, so it is cleared before the fixture goes; a later ring would
  // otherwise call into a destroyed timer_.
  void TearDown() override {
    sending::stop_ring();
    sending::set_ring_timer({});
    SendFixture::TearDown();
  }
  int refreshes() { return p().tray_refreshes - refreshes_; }
  std::size_t dismissals() { return p().notices->closed().size() - closed_; }
  std::size_t plays() { return p().sound->plays().size() - plays_; }

  HandTimer timer_;
  int reveals_ = 0, refreshes_ = 0;
  std::size_t closed_ = 0, plays_ = 0;
};

// Each step happens at a moment (seconds since the first) and the table says
// whether the computer rings right after it.
TEST_F(RingTest, RingStateOverTime) {
  enum class Step { ring, stop, timed_stop, wait };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, int>> steps;  // step and seconds waited before it
    std::vector<bool> ringing_after;
  };
  // In the second row, the first ring's time-out at 120 s does not end the ring restarted at 100
  // s, which stops at 220 s. In the third row, the stale time-out at 120 s passes while the ring
  // started at 1 s goes on until 121 s. In the last row, the timed stop set at 0 s still fires at
  // 30 s, after the ring started at 10 s.
  const std::vector<Case> cases = {
      {"times out 120 s after the start", {{Step::ring, 0}, {Step::wait, 119}, {Step::wait, 1}},
       {true, true, false}},
      {"a second ring 100 s later restarts the time-out",
       {{Step::ring, 0}, {Step::ring, 100}, {Step::wait, 20}, {Step::wait, 99}, {Step::wait, 1}},
       {true, true, true, true, false}},
      {"the first ring's time-out spares a ring started after a stop",
       {{Step::ring, 0}, {Step::stop, 0}, {Step::ring, 1}, {Step::wait, 119}, {Step::wait, 1}},
       {true, false, true, true, false}},
      {"a timed stop of 30 s ends the ring even after a later ring",
       {{Step::ring, 0}, {Step::timed_stop, 0}, {Step::ring, 10}, {Step::wait, 20}},
       {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sending::stop_ring();
    // A fresh timer, so time-outs left from the previous row never fire.
    timer_ = HandTimer();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      auto [step, wait] = c.steps[i];
      // Time moves before the step, so any time-out due by then runs first.
      timer_.advance(std::chrono::seconds(wait));
      switch (step) {
        case Step::ring: sending::start_ringing("Phone"); break;
        case Step::stop: sending::stop_ring(); break;
        case Step::timed_stop:
          sending::stop_ring_after(30);
          break;
        case Step::wait: break;
      }
      EXPECT_EQ(sending::is_ringing(), c.ringing_after[i]) << "after step " << i;
    }
  }
}

TEST_F(RingTest, StartShowsToastRevealsWindowAndPlaysOnce) {
  sending::start_ringing("Pixel");
  // Each start reveals the window again, which is why reveals count 2 while plays and refreshes
  // count 1.
  sending::start_ringing("Pixel");  // a second start leaves the sound alone
  EXPECT_TRUE(sending::is_ringing());
  EXPECT_EQ(plays(), 1u);
  EXPECT_TRUE(p().sound->playing());
  EXPECT_EQ(refreshes(), 1);  // only the change from silent to ringing
  EXPECT_EQ(p().window_reveals - reveals_, 2);
  auto n = last_notice();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "Ringing");
  EXPECT_EQ(n->body, "Pixel is ringing this computer.");
  ASSERT_EQ(n->buttons.size(), 1u);
  EXPECT_EQ(n->buttons[0].label, "Stop");
  auto stop = click_last("a0");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, notify::ToastCommand::Kind::StopRinging);
  auto click = click_last("default");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->kind, notify::ToastCommand::Kind::StopRinging);

  // stop_ring returns true only when it ended a ring; it stops the sound, refreshes the tray and
  // closes the ring toast.
  EXPECT_TRUE(sending::stop_ring());
  EXPECT_FALSE(p().sound->playing());
  EXPECT_EQ(refreshes(), 2);
  EXPECT_EQ(dismissals(), 1u);  // the toast tagged vantrel-ring went
}

// A timed stop of an earlier ring must not end a ring started after it.
TEST_F(RingTest, ATimedStopEndsOnlyTheRingItBelongsTo) {
  // Each start returns its own ring number, and stop_ring_if_current acts only on the newest.
  std::uint64_t first = sending::start_ringing("Phone");
  std::uint64_t second = sending::start_ringing("Laptop");
  EXPECT_FALSE(sending::stop_ring_if_current(first));
  EXPECT_TRUE(sending::is_ringing());
  EXPECT_TRUE(sending::stop_ring_if_current(second));
  EXPECT_FALSE(sending::is_ringing());
}

// A start whose time-out could not be armed (no thread left) threw out of
// the caller and left the computer ringing with nothing to end it.
TEST_F(RingTest, ARingWhoseTimeOutCantBeArmedDoesNotStart) {
  // Throws the same error a failed thread start gives, so arming the time-out fails inside
  // start_ringing.
  const sending::RingTimer refusing = [](std::chrono::seconds, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  sending::set_ring_timer(refusing);
  const std::size_t shown = notices().size();
  testing::internal::CaptureStderr();
  // Preset to non-zero so the check below shows start_ringing really returned 0.
  std::uint64_t ring = 1;
  EXPECT_NO_THROW(ring = sending::start_ringing("Phone"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ring, 0u);
  EXPECT_FALSE(sending::is_ringing());
  EXPECT_FALSE(p().sound->playing());
  EXPECT_EQ(notices().size(), shown) << "no ring toast for a ring that isn't";
  EXPECT_NE(err.find("ring: couldn't arm the time-out"), std::string::npos) << err;

  // A ring already sounding is not left without its time-out either.
  sending::set_ring_timer([this](std::chrono::seconds d, std::function<void()> fn) {
    timer_.schedule(d, std::move(fn));
  });
  // The hand timer is back, so this ring starts and sounds.
  ASSERT_NE(sending::start_ringing("Phone"), 0u);
  sending::set_ring_timer(refusing);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(ring = sending::start_ringing("Laptop"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ring, 0u);
  // The failed second start also ends the ring already sounding, so no ring is left without a
  // time-out.
  EXPECT_FALSE(sending::is_ringing());
  EXPECT_FALSE(p().sound->playing());
}

TEST_F(RingTest, StopWhileSilentChangesNothing) {
  // Stopping while silent returns false and touches neither the tray nor the toasts.
  EXPECT_FALSE(sending::stop_ring());
  EXPECT_EQ(refreshes(), 0);
  EXPECT_EQ(dismissals(), 0u);
}

TEST_F(RingTest, ToneFileIsWrittenPrivatelyAndRewrittenUnlessExact) {
  // The tone file lives in a private folder under the fixture's directory.
  const auto path = dir_ / "private" / "vantrel-ring.wav";
  sending::start_ring_tone();
  sending::stop_ring();
  auto written = base::read_file(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, sending::ring_wav_bytes());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "private").c_str(), &st), 0);
  // The folder is readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An exact file is used as it is: same inode.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const ino_t first = st.st_ino;
  sending::start_ring_tone();
  sending::stop_ring();
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The same inode shows the file was left untouched, not written again with the same bytes.
  EXPECT_EQ(st.st_ino, first);

  // Anything else there is replaced by the tone.
  ASSERT_TRUE(base::write_file_atomic(path, "not a tone"));
  sending::start_ring_tone();
  sending::stop_ring();
  EXPECT_EQ(*base::read_file(path), sending::ring_wav_bytes());
  // The tone is played from that same path.
  EXPECT_EQ(p().sound->plays().back(), path);
}

TEST_F(RingTest, WithoutSoundTheRingStillWorksAndSaysWhyOnce) {
  // Every play fails with this reason while the ring starts.
  p().sound->fail_plays("no sound server: Connection refused");
  testing::internal::CaptureStderr();
  sending::start_ringing("Laptop");
  const std::string err = testing::internal::GetCapturedStderr();
  p().sound->fail_plays(std::nullopt);
  EXPECT_TRUE(sending::is_ringing());
  // The ring starts anyway and logs one line giving the play failure as its reason.
  EXPECT_EQ(err, "ring: no sound plays: no sound server: Connection refused\n");
  ASSERT_TRUE(last_notice());
  EXPECT_EQ(last_notice()->title, "Ringing");
}

}  // namespace
