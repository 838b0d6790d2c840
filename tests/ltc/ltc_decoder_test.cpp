#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <utility>

#include "ltc/ltc.hpp"
#include "ltc/ltc_fixtures.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::ltc {
namespace {

using test::LtcFixture;

TEST(LtcLabel, Table) {
  struct Case {
    const char* label;
    bool ltc;
  } cases[] = {{"LTC", true},   {" ltc 2 ", true},  {"Timecode", true}, {"smpte tc", true},
               {"TC", true},    {"tc 2", true},     {"TC1", true},      {"TCODE", false},
               {"", false},     {"Boom", false},    {"  ", false},      {"TC-L", false}};
  for (const auto& c : cases) EXPECT_EQ(is_ltc_label(c.label), c.ltc) << c.label;
}

TEST(LtcCrossings, HysteresisAndSilence) {
  std::vector<double> quiet(100, 5e-5);
  EXPECT_TRUE(ltc_zero_crossings(quiet).empty());
  // Peak 1, threshold 0.2: the wobble at 0.1 never flips the state; the first defined state is
  // not a crossing.
  std::vector<double> s = {0.0, 1.0, 0.1, -0.1, 0.1, -1.0, -0.5, 0.15, 0.5};
  EXPECT_EQ(ltc_zero_crossings(s), (std::vector<uint64_t>{5, 8}));
  EXPECT_EQ(ltc_crossing_intervals(std::vector<uint64_t>{5, 8, 20}), (std::vector<uint64_t>{3, 12}));
}

TEST(LtcClassify, Ratios) {
  auto c = ltc_classify_intervals(std::vector<uint64_t>{10, 14, 15, 27, 28}, 10.0);
  EXPECT_EQ(c, (std::vector<IntervalClass>{IntervalClass::half_bit, IntervalClass::half_bit, IntervalClass::full_bit,
                                           IntervalClass::full_bit, IntervalClass::invalid}));
  std::vector<uint8_t> bits = {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  EXPECT_TRUE(ltc_sync_word_at(bits, 1));
  EXPECT_FALSE(ltc_sync_word_at(bits, 0));
  EXPECT_FALSE(ltc_sync_word_at(bits, 2));
}

TEST(LtcDecodeWindow, NoiseAndSilenceDoNotDecode) {
  std::vector<double> silence(96000, 0.0);
  EXPECT_FALSE(ltc_decode_window(silence));
  std::vector<double> noise(96000);
  uint32_t x = 12345;
  for (auto& v : noise) {
    x = x * 1664525u + 1013904223u;
    v = (static_cast<double>(x >> 8) / 16777216.0) * 2 - 1;
  }
  EXPECT_FALSE(ltc_decode_window(noise));
}

// Evidence of two windows whose frames all imply the same file start.
std::vector<LtcWindowEvidence> evidence_for(double rate, uint32_t nominal, int64_t start_frame, bool df,
                                            uint32_t count = 30) {
  std::vector<LtcWindowEvidence> out;
  for (double window_start : {1.0, 5.0}) {
    LtcWindowEvidence w{0, 1, window_start, {}};
    for (uint32_t k = 0; k < count; ++k) {
      double t = window_start + k / rate;
      auto n = static_cast<int64_t>(std::llround(start_frame + t * rate));
      if (n < 0) n += int64_t{nominal} * 86400;
      LtcFrame f;
      f.position = static_cast<uint64_t>(std::llround((static_cast<double>(n - start_frame) / rate - window_start) * 48000));
      f.frames = static_cast<uint32_t>(n % nominal);
      int64_t secs = n / nominal;
      f.seconds = secs % 60;
      f.minutes = (secs / 60) % 60;
      f.hours = static_cast<uint32_t>((secs / 3600) % 24);
      f.drop_frame = df;
      w.frames.push_back(f);
    }
    out.push_back(w);
  }
  return out;
}

TEST(LtcFileStart, RatesTiesAndWrap) {
  // 25 fps is read at nominal 25 only when frame 24 occurs.
  auto e25 = evidence_for(25.0, 25, 25 * 3600, false);
  auto s = ltc_file_start(e25, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "01:00:00:00");
  EXPECT_EQ(s->nominal_fps, 25u);
  EXPECT_EQ(s->rate, 25.0);
  EXPECT_EQ(ltc_max_frame_number(e25), 24u);

  // Short windows: 23.976 and 24 both stay within a frame; the file rate picks, else the
  // smaller spread, else 23.976.
  auto e24 = evidence_for(24.0, 24, 24 * 60, false, 24);
  ASSERT_TRUE(ltc_file_start(e24, 24.0));
  EXPECT_EQ(ltc_file_start(e24, 24.0)->rate, 24.0);
  auto e23 = evidence_for(24000.0 / 1001.0, 24, 24 * 60, false, 24);
  EXPECT_NEAR(ltc_file_start(e23, std::nullopt)->rate, 23.976, 0.001);

  // A start before midnight wraps to just below 24 hours.
  auto neg = evidence_for(30.0, 30, -45, false);
  auto w = ltc_file_start(neg, 30.0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text, "23:59:58:15");
  EXPECT_LT(w->exact_start_frames, 0);

  // One distinct window, or flags that disagree: no start.
  auto one = e25;
  one[1].window_start = one[0].window_start;
  EXPECT_FALSE(ltc_file_start(one, std::nullopt));
  auto mixed = e25;
  mixed[1].frames[3].drop_frame = true;
  EXPECT_FALSE(ltc_file_start(mixed, std::nullopt));
}

struct RateCase {
  std::string rate;
  std::string start;
  bool df;
  std::string expect;
  double expect_rate;
};

const RateCase k_rates[] = {
    {"23.976", "10:00:00:00", false, "10:00:00:00", 24000.0 / 1001.0},
    {"24", "01:02:03:04", false, "01:02:03:04", 24.0},
    {"25", "00:59:59:00", false, "00:59:59:00", 25.0},
    {"29.97", "01:00:00:00", true, "01:00:00;00", 30000.0 / 1001.0},
    {"30", "12:34:56:10", false, "12:34:56:10", 30.0},
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate; }

class LtcFiles : public ::testing::TestWithParam<RateCase> {
 protected:
  test::TempDir dir;
};

TEST_P(LtcFiles, DetectsChannelAndStart) {
  const auto& c = GetParam();
  auto wav = test::make_ltc_wav(dir.path(), "rec.wav", LtcFixture{c.rate, c.start, 8.0, 1, "tone", c.df});
  ASSERT_FALSE(wav.empty());
  auto d = detect_ltc_channels(wav.string(), true, std::nullopt);
  ASSERT_EQ(d.channels, (std::vector<LtcChannelRef>{{0, 1}}));
  ASSERT_TRUE(d.timecode_start);
  EXPECT_EQ(*d.timecode_start, c.expect);
  EXPECT_EQ(d.rate, c.expect_rate);
  EXPECT_EQ(d.drop_frame, c.df);
  EXPECT_EQ(d.windows, 3u);
  EXPECT_LE(d.spread_frames, 1.0);
}

// Our decoder and libltc's agree frame for frame on the scan's windows (of an 8.35 s file, so no
// window starts exactly on a frame edge, where only libltc would see the first frame).
TEST_P(LtcFiles, AgreesWithLibltc) {
  const auto& c = GetParam();
  auto wav = test::make_ltc_wav(dir.path(), "rec.wav", LtcFixture{c.rate, c.start, 8.35, 1, "tone", c.df});
  ASSERT_FALSE(wav.empty());
  for (double start : {0.835, 4.175, 6.35}) {
    auto window = read_ltc_window(wav.string(), 0, 2, start);
    ASSERT_TRUE(window);
    auto ours = ltc_decode_window((*window)[1]);
    ASSERT_TRUE(ours);
    std::string raw;
    for (double v : (*window)[1]) {
      auto s = static_cast<int16_t>(std::lround(v * 32768));
      raw.append(reinterpret_cast<const char*>(&s), 2);
    }
    test::write_text(dir / "win.raw", raw);
    std::string listing = dir / "peer.txt";
    ASSERT_EQ(test::sh(fmt::format("'{}' '{}' {} > '{}'", test::fixture_program("ltc_peer").string(),
                                   (dir / "win.raw").string(), c.expect_rate, listing)),
              0);
    // A frame that begins right at (or before) the window's first sample has no crossing to
    // start from in our comparator; libltc infers it. Frames from the second bit on must agree.
    constexpr long long k_edge = 50;
    std::istringstream peer(test::read_text(listing));
    std::vector<std::string> theirs, mine;
    std::vector<long long> their_pos, my_pos;
    std::string tc;
    long long pos;
    int dfbit;
    bool first = true;
    while (peer >> tc >> pos >> dfbit) {
      EXPECT_EQ(dfbit != 0, c.df);
      bool was_first = std::exchange(first, false);
      if (pos < k_edge) continue;
      theirs.push_back(tc);
      // libltc places its first frame only roughly: it has no earlier bit timing yet.
      their_pos.push_back(was_first ? -1 : pos);
    }
    for (const auto& f : ours->frames) {
      if (static_cast<long long>(f.position) < k_edge) continue;
      mine.push_back(fmt::format("{:02}:{:02}:{:02}:{:02}", f.hours, f.minutes, f.seconds, f.frames));
      my_pos.push_back(static_cast<long long>(f.position));
    }
    EXPECT_GT(mine.size(), 40u);
    EXPECT_EQ(mine, theirs) << c.rate << " window " << start;
    for (size_t i = 0; i < std::min(my_pos.size(), their_pos.size()); ++i)
      if (their_pos[i] >= 0) {
        EXPECT_NEAR(my_pos[i], their_pos[i], 2) << c.rate << " frame " << mine[i];
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, LtcFiles, ::testing::ValuesIn(k_rates),
                         [](const auto& info) { return "r" + std::to_string(info.index); });

TEST(LtcScan, NoiseMonoAndShortFiles) {
  test::TempDir dir;
  auto noise = test::make_ltc_wav(dir.path(), "noise.wav", LtcFixture{"25", "00:00:00:00", 6.0, -1, "noise"});
  auto d = detect_ltc_channels(noise.string(), true, std::nullopt);
  EXPECT_TRUE(d.channels.empty());
  EXPECT_FALSE(d.timecode_start);

  auto mono = test::make_ltc_wav(dir.path(), "mono.wav", LtcFixture{"25", "01:00:00:00", 4.0, 0, "tone", false, 1});
  EXPECT_TRUE(detect_ltc_channels(mono.string(), true, std::nullopt).channels.empty());
  // The mono probe was still cached for sync extraction.
  EXPECT_EQ(sync::cached_audio_streams(mono.string()), (std::vector<ProbedAudioStream>{{1, true}}));

  // 1.5 s: every window starts at 0, one distinct window, no start.
  auto shortf = test::make_ltc_wav(dir.path(), "short.wav", LtcFixture{"25", "01:00:00:00", 1.5, 1, "tone"});
  auto s = detect_ltc_channels(shortf.string(), true, std::nullopt);
  EXPECT_EQ(s.channels, (std::vector<LtcChannelRef>{{0, 1}}));
  EXPECT_FALSE(s.timecode_start);
}

}  // namespace
}  // namespace tobrel::ltc
