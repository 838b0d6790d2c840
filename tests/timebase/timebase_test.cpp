#include "timebase/timebase.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <random>
#include <sstream>

#include "process/process.hpp"

namespace tobrel::timebase {
namespace {

constexpr Rate k_24{24, 1}, k_25{25, 1}, k_50{50, 1}, k_30{30, 1};

struct NamedRate {
  const char* name;
  Rate rate;
  bool drop;
};

// The rates of the table: 23.976, 24, 25, 29.97 NDF and DF, 50, 59.94 DF.
constexpr NamedRate k_rates[] = {
    {"23.976", k_rate_23_976, false}, {"24", k_24, false},       {"25", k_25, false},
    {"29.97 NDF", k_rate_29_97, false}, {"29.97 DF", k_rate_29_97, true}, {"50", k_50, false},
    {"59.94 DF", k_rate_59_94, true},
};

const NamedRate& named(std::string_view name) {
  for (const auto& r : k_rates)
    if (r.name == name) return r;
  throw std::logic_error("no such rate");
}

TEST(TimebaseRates, RecordFiguresAreExactRates) {
  const struct {
    double fps;
    std::optional<Rate> rate;
  } rows[] = {
      {23.976, k_rate_23_976},        {23.98, k_rate_23_976},     {24000.0 / 1001.0, k_rate_23_976},
      {24.0, k_24},                   {25.0, k_25},               {29.97, k_rate_29_97},
      {30000.0 / 1001.0, k_rate_29_97}, {30.0, k_30},             {47.952, Rate{48000, 1001}},
      {50.0, k_50},                   {59.94, k_rate_59_94},      {60000.0 / 1001.0, k_rate_59_94},
      {119.88, Rate{120000, 1001}},   {12.5, Rate{25, 2}},        {0.5, Rate{1, 2}},
      {29.9995, k_30},                {0.49, std::nullopt},       {0.0, std::nullopt},
      {-25.0, std::nullopt},          {std::nan(""), std::nullopt}, {INFINITY, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(rate_of(r.fps), r.rate) << r.fps;
  EXPECT_EQ(rate_of(std::optional<double>{}), std::nullopt);

  EXPECT_EQ(k_rate_23_976.nominal(), 24);
  EXPECT_EQ(k_rate_29_97.nominal(), 30);
  EXPECT_EQ(k_rate_59_94.nominal(), 60);
  EXPECT_EQ((Rate{25, 2}).nominal(), 13);
  EXPECT_TRUE(k_rate_29_97.has_drop_frame() && k_rate_59_94.has_drop_frame());
  EXPECT_FALSE(k_rate_23_976.has_drop_frame() || k_30.has_drop_frame() || (Rate{48000, 1001}).has_drop_frame());
  EXPECT_TRUE(k_rate_23_976.ntsc() && !k_25.ntsc());
  EXPECT_FALSE((Rate{1, 3}).counts_frames());
}

// Each rate's labels at midnight, one hour, 14:00 and the last frame of the day: the frame the
// label counts and where it begins on the day clock, worked out by hand as fractions; and back.
TEST(TimebaseLabels, FramesAndStartsAtEachRate) {
  const struct {
    const char* rate;
    const char* label;
    int64_t frame;
    ExactSecs start;
  } rows[] = {
      {"23.976", "00:00:00:00", 0, {0, 1}},
      {"23.976", "01:00:00:00", 86400, {18018, 5}},
      {"23.976", "14:00:00:00", 1209600, {252252, 5}},
      {"23.976", "23:59:59:23", 2073599, {2075672599, 24000}},
      {"24", "00:00:00:00", 0, {0, 1}},
      {"24", "01:00:00:00", 86400, {3600, 1}},
      {"24", "14:00:00:00", 1209600, {50400, 1}},
      {"24", "23:59:59:23", 2073599, {2073599, 24}},
      {"25", "00:00:00:00", 0, {0, 1}},
      {"25", "01:00:00:00", 90000, {3600, 1}},
      {"25", "14:00:00:00", 1260000, {50400, 1}},
      {"25", "23:59:59:24", 2159999, {2159999, 25}},
      {"29.97 NDF", "00:00:00:00", 0, {0, 1}},
      {"29.97 NDF", "01:00:00:00", 108000, {18018, 5}},
      {"29.97 NDF", "14:00:00:00", 1512000, {252252, 5}},
      {"29.97 NDF", "23:59:59:29", 2591999, {2594590999, 30000}},
      {"29.97 DF", "00:00:00;00", 0, {0, 1}},
      {"29.97 DF", "01:00:00;00", 107892, {8999991, 2500}},
      {"29.97 DF", "14:00:00;00", 1510488, {62999937, 1250}},
      {"29.97 DF", "23:59:59;29", 2589407, {2591996407, 30000}},
      {"50", "00:00:00:00", 0, {0, 1}},
      {"50", "01:00:00:00", 180000, {3600, 1}},
      {"50", "14:00:00:00", 2520000, {50400, 1}},
      {"50", "23:59:59:49", 4319999, {4319999, 50}},
      {"59.94 DF", "00:00:00;00", 0, {0, 1}},
      {"59.94 DF", "01:00:00;00", 215784, {8999991, 2500}},
      {"59.94 DF", "14:00:00;00", 3020976, {62999937, 1250}},
      {"59.94 DF", "23:59:59;59", 5178815, {1036798763, 12000}},
      // Drop frame at the minutes: the skipped numbers, the tenth minute that keeps them.
      {"29.97 DF", "00:00:59;29", 1799, {1799 * 1001, 30000}},
      {"29.97 DF", "00:01:00;02", 1800, {1800 * 1001, 30000}},
      {"29.97 DF", "00:10:00;00", 17982, {17982 * 1001, 30000}},
      {"59.94 DF", "00:01:00;04", 3600, {3600 * 1001, 60000}},
      {"29.97 DF", "14:00:01;02", 1510520, {1510520 * 1001, 30000}},
  };
  for (const auto& r : rows) {
    const NamedRate& rate = named(r.rate);
    const auto label = parse_timecode(r.label, rate.rate);
    ASSERT_TRUE(label) << r.label << " at " << r.rate;
    EXPECT_EQ(label->frame, r.frame) << r.label << " at " << r.rate;
    EXPECT_EQ(label->drop, rate.drop) << r.label;
    EXPECT_EQ(label->start(), r.start) << r.label << " at " << r.rate;
    EXPECT_EQ(label->text(), r.label);
    EXPECT_EQ(timecode_at(r.frame, rate.rate, rate.drop).text(), r.label) << r.frame << " at " << r.rate;
    EXPECT_EQ(MediaStart::of_label(*label).day, r.start);
    // The same four fields as a timecode signal carries them.
    const auto field = [&](size_t at) { return static_cast<uint32_t>(std::stoul(std::string(r.label).substr(at, 2))); };
    EXPECT_EQ(timecode_of_fields(field(0), field(3), field(6), field(9), rate.rate, rate.drop), *label) << r.label;
    // The label of the moment its frame begins is the label itself, held or rounded.
    for (Rounding how : {Rounding::down, Rounding::nearest, Rounding::up}) {
      EXPECT_EQ(timecode_of(r.start, rate.rate, rate.drop, how), *label) << r.label;
    }
  }
}

// Around every minute of the first eleven (drop frame's pattern repeats every ten), each frame's
// label reads back as that frame, and no drop-frame label names a number drop frame skips.
TEST(TimebaseLabels, EveryFrameNearTheMinutesReadsBack) {
  for (const NamedRate& r : k_rates) {
    const int64_t per_minute = r.rate.nominal() * 60;
    for (int64_t minute = 0; minute <= 11; ++minute)
      for (int64_t f = minute * per_minute - 2 * r.rate.nominal(); f < minute * per_minute + 8; ++f) {
        if (f < 0) continue;
        const Timecode tc = timecode_at(f, r.rate, r.drop);
        const std::string text = tc.text();
        const auto back = parse_timecode(text, r.rate);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(back->frame, f) << text << " at " << r.name;
        if (r.drop && text.substr(6, 2) == "00" && text[4] != '0') {
          ASSERT_GE(std::stoi(text.substr(9)), r.rate.nominal() / 15) << text;
        }
      }
  }
}

TEST(TimebaseLabels, TextThatIsNoLabel) {
  for (const char* text : {"01:00:00", "01:00:00:xx", "01:00::00", "01:00:00:00:00", " 01:00:00:00", "01:00:00:1.5",
                           "-1:00:00:00", "+1:00:00:00", ""})
    EXPECT_EQ(parse_timecode(text, k_25), std::nullopt) << text;
  EXPECT_EQ(parse_timecode("01:00:00:00", Rate{}), std::nullopt);
  // ';' is drop frame only where the rate has one; elsewhere it reads as ':'.
  EXPECT_EQ(parse_timecode("01:00:00;12", k_25), (Timecode{90012, k_25, false}));
  EXPECT_EQ(parse_timecode("01;00;00;12", k_rate_29_97), (Timecode{107904, k_rate_29_97, true}));
  EXPECT_EQ(timecode_at(-5, k_rate_29_97, true).text(), "00:00:00;00");
  EXPECT_EQ(timecode_at(5, Rate{}, true).text(), "00:00:00:00");
  EXPECT_EQ(timecode_at(1799, k_rate_29_97, false).text(), "00:00:59:29");
  EXPECT_EQ(timecode_at(90000 * 25, k_25, false).text(), "25:00:00:00");  // hours do not wrap
}

// A stated rule: a log whose FPS column says DF may type its labels with ':'.
TEST(TimebaseLabels, ALabelUnderAStatedRule) {
  EXPECT_EQ(parse_timecode("19:01:34:29", k_rate_29_97, true), parse_timecode("19:01:34;29", k_rate_29_97));
  EXPECT_EQ(parse_timecode("19:01:34;29", k_rate_29_97, false), parse_timecode("19:01:34;29", k_rate_29_97));
  EXPECT_EQ(parse_timecode("01:00:00:00", k_rate_59_94, true), (Timecode{215784, k_rate_59_94, true}));
  // No drop frame at 23.976 or 25, whatever is stated.
  EXPECT_EQ(parse_timecode("01:00:00:00", k_rate_23_976, true), (Timecode{86400, k_rate_23_976, false}));
  EXPECT_EQ(parse_timecode("01:00:00:00", k_25, true), (Timecode{90000, k_25, false}));
  EXPECT_EQ(parse_timecode("01:00:00", k_rate_29_97, true), std::nullopt);
}

TEST(TimebaseRates, RatesAsTheyAreWritten) {
  const struct {
    const char* text;
    std::optional<WrittenRate> rate;
  } rows[] = {
      {"23.976", WrittenRate{k_rate_23_976, std::nullopt, "23.976"}},
      {"23.98 DF", WrittenRate{k_rate_23_976, true, "23.98"}},
      {" 25 fps ", WrittenRate{k_25, std::nullopt, "25"}},
      {"24", WrittenRate{k_24, std::nullopt, "24"}},
      {"29.97 DF", WrittenRate{k_rate_29_97, true, "29.97"}},
      {"29.97DF", WrittenRate{k_rate_29_97, true, "29.97"}},
      {"029.970-DF", WrittenRate{k_rate_29_97, true, "029.970"}},
      {"029.970-ND", WrittenRate{k_rate_29_97, false, "029.970"}},
      {"29.97 NDF", WrittenRate{k_rate_29_97, false, "29.97"}},
      {"59.94 df", WrittenRate{k_rate_59_94, true, "59.94"}},
      {"025.000", WrittenRate{k_25, std::nullopt, "025.000"}},
      {"30 NDF fps", WrittenRate{k_30, false, "30"}},
      {"29.97 DF NDF", std::nullopt},
      {"24p", std::nullopt},
      {"fps", std::nullopt},
      {"", std::nullopt},
      {"0.2", std::nullopt},
      // Past any camera: a slip or a damaged field, not a rate.
      {"1000", WrittenRate{Rate{1000, 1}, std::nullopt, "1000"}},
      {"1000.5", std::nullopt},
      {"999999999999999", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(written_rate_of(r.text), r.rate) << r.text;
}

// A label's count never passes 64 bits: at a rate no camera has, fields that would overflow it
// read as no label, and a signal's fields are held at the largest count.
TEST(TimebaseLabels, CountsPastSixtyFourBitsAreNoLabel) {
  const Rate huge{999'999'999'999'999, 1};
  EXPECT_EQ(frame_rate_of(999'999'999'999'999.0), std::nullopt);
  EXPECT_EQ(frame_rate_of(1000.0), (Rate{1000, 1}));
  EXPECT_EQ(frame_rate_of(0.0), std::nullopt);
  EXPECT_EQ(frame_rate_of(119.88), (Rate{120000, 1001}));
  EXPECT_EQ(parse_timecode("99:00:00:00", huge), std::nullopt);
  EXPECT_EQ(parse_timecode("00:00:09:00", huge), (Timecode{9'000'000'000'000'000 - 9, huge, false}));
  EXPECT_EQ(parse_timecode("1000000000:00:00:00", Rate{1000, 1}), (Timecode{3'600'000'000'000'000, Rate{1000, 1}, false}));
  EXPECT_EQ(timecode_of_fields(99, 0, 0, 0, huge, false).frame, std::numeric_limits<int64_t>::max());
}

// A broadcast WAV's first sample, off every frame grid, at midnight, one hour, 14:00 and the last
// second of the day: the timeline frame of that moment at each rate (a timeline whose first
// frame is midnight), its label, and back within half a frame. Counting the same moment at a
// 1000/1001 rate and reading it back at the whole rate is 0.1% of the time of day off.
TEST(TimebaseDayFigures, SecondsOfDayToTimelineAndBack) {
  const struct {
    const char* rate;
    uint64_t samples;  // at 48 kHz
    int64_t frame;
    const char* label;
  } rows[] = {
      {"23.976", 590, 0, "00:00:00:00"},
      {"24", 590, 0, "00:00:00:00"},
      {"25", 590, 0, "00:00:00:00"},
      {"29.97 NDF", 590, 0, "00:00:00:00"},
      {"29.97 DF", 590, 0, "00:00:00;00"},
      {"50", 590, 1, "00:00:00:01"},
      {"59.94 DF", 590, 1, "00:00:00;01"},
      {"23.976", 172800590, 86314, "00:59:56:10"},
      {"24", 172800590, 86400, "01:00:00:00"},
      {"25", 172800590, 90000, "01:00:00:00"},
      {"29.97 NDF", 172800590, 107892, "00:59:56:12"},
      {"29.97 DF", 172800590, 107892, "01:00:00;00"},
      {"50", 172800590, 180001, "01:00:00:01"},
      {"59.94 DF", 172800590, 215785, "01:00:00;01"},
      {"23.976", 2419200590, 1208392, "13:59:09:16"},
      {"24", 2419200590, 1209600, "14:00:00:00"},
      {"25", 2419200590, 1260000, "14:00:00:00"},
      {"29.97 NDF", 2419200590, 1510490, "13:59:09:20"},
      {"29.97 DF", 2419200590, 1510490, "14:00:00;02"},
      {"50", 2419200590, 2520001, "14:00:00:01"},
      {"59.94 DF", 2419200590, 3020980, "14:00:00;04"},
      {"23.976", 4147152590, 2071505, "23:58:32:17"},
      {"24", 4147152590, 2073576, "23:59:59:00"},
      {"25", 4147152590, 2159975, "23:59:59:00"},
      {"29.97 NDF", 4147152590, 2589381, "23:58:32:21"},
      {"29.97 DF", 4147152590, 2589381, "23:59:59;03"},
      {"50", 4147152590, 4319951, "23:59:59:01"},
      {"59.94 DF", 4147152590, 5178762, "23:59:59;06"},
  };
  for (const auto& r : rows) {
    const NamedRate& rate = named(r.rate);
    const MediaStart first = MediaStart::of_samples(r.samples, 48000);
    EXPECT_EQ(first.day, (ExactSecs{static_cast<int64_t>(r.samples), 48000})) << r.samples;
    // Exactly, and from the measured seconds: one rounding, the same frame.
    EXPECT_EQ(count_at(first.day, rate.rate), r.frame) << r.samples << " at " << r.rate;
    const Timeline midnight{RecSecs{0.0}, rate.rate};
    const TimelinePos at = timeline_pos(midnight, RecSecs{first.day_secs()});
    EXPECT_EQ(at, (TimelinePos{r.frame, rate.rate})) << r.samples << " at " << r.rate;
    const Timecode label = timecode_at(at.frames, rate.rate, rate.drop);
    EXPECT_EQ(label.text(), r.label) << r.samples << " at " << r.rate;
    ASSERT_EQ(parse_timecode(r.label, rate.rate)->frame, r.frame);
    // Back: the frame begins within half a frame of the moment.
    const ExactSecs off = label.start() - first.day;
    const ExactSecs half = secs_of_count(1, Rate{rate.rate.num * 2, rate.rate.den});
    EXPECT_LE(off, half) << r.label;
    EXPECT_GE(off, (ExactSecs{0, 1}) - half) << r.label;
    EXPECT_EQ(timeline_pos(midnight, rec_of(midnight, at)), at);
    if (rate.rate.ntsc() && r.samples > 48000 * 3600) {
      // The frames read back at the whole rate (30 for 30000/1001): early by a thousandth.
      const ExactSecs misread = secs_of_count(r.frame, Rate{rate.rate.nominal(), 1});
      EXPECT_GT(first.day - misread, (ExactSecs{static_cast<int64_t>(r.samples / 48000 / 1001) - 1, 1})) << r.rate;
    }
  }
}

// One word through the clocks: heard 6.9 s into a recorder whose first sample is 14:00:00 plus
// 590 samples and which sync placed 2.5 s into its group, onto a timeline that starts at the
// group's sync zero, at each rate, and back.
TEST(TimebaseClocks, AWordFromTheRecorderToTheTimelineAndBack) {
  const FileClocks recorder{MediaStart::of_samples(2419200590, 48000), RecSecs{2.5}};
  const DaySecs said = day_of(recorder.start, MediaSecs{6.9});
  EXPECT_NEAR(said.secs, 2419200590.0 / 48000.0 + 6.9, 1e-6);
  const RecSecs rec = rec_of(recorder, said);
  EXPECT_NEAR(rec.secs, 9.4, 1e-9);
  EXPECT_NEAR(day_of(recorder, rec).secs, said.secs, 1e-9);
  EXPECT_NEAR(media_of(recorder, rec).secs, 6.9, 1e-9);
  const struct {
    const char* rate;
    int64_t frame;  // round(9.4 x rate), none of them near a half
  } rows[] = {{"23.976", 225}, {"24", 226}, {"25", 235}, {"29.97 DF", 282}, {"50", 470}, {"59.94 DF", 563}};
  for (const auto& r : rows) {
    const Timeline t{RecSecs{0.0}, named(r.rate).rate};
    const TimelinePos at = timeline_pos(t, rec);
    EXPECT_EQ(at.frames, r.frame) << r.rate;
    EXPECT_LE(std::fabs(media_of(recorder, rec_of(t, at)).secs - 6.9), 0.5 / t.rate.fps() + 1e-9) << r.rate;
  }
}

TEST(TimebaseRounding, RescaleAndCountsRoundOnceByTheRule) {
  const struct {
    int64_t count;
    Rate from, to;
    Rounding how;
    int64_t want;
  } rows[] = {
      {1948, k_rate_29_97, k_25, Rounding::nearest, 1625},  // 1624.95
      {1948, k_rate_29_97, k_25, Rounding::down, 1624},
      {1948, k_rate_29_97, k_25, Rounding::up, 1625},
      {1, k_rate_29_97, Rate{48000, 1}, Rounding::nearest, 1602},  // 1601.6 samples
      {1, Rate{2, 1}, Rate{1, 1}, Rounding::nearest, 1},           // a half: away from zero
      {-1, Rate{2, 1}, Rate{1, 1}, Rounding::nearest, -1},
      {-3, Rate{2, 1}, Rate{1, 1}, Rounding::down, -2},
      {-3, Rate{2, 1}, Rate{1, 1}, Rounding::up, -1},
      {1510488, k_rate_29_97, k_rate_59_94, Rounding::nearest, 3020976},
      {86400, k_24, k_rate_23_976, Rounding::nearest, 86314},  // 86313.686
      {5, k_25, Rate{}, Rounding::nearest, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(rescale(r.count, r.from, r.to, r.how), r.want) << r.count;
  EXPECT_EQ(rescale((TimelinePos{1948, k_rate_29_97}), k_25), (TimelinePos{1625, k_25}));

  EXPECT_EQ(count_at(ExactSecs{1, 50}, k_25), 1);  // half a frame, away from zero
  EXPECT_EQ(count_at(ExactSecs{-1, 50}, k_25), -1);
  EXPECT_EQ(count_at(ExactSecs{1, 50}, k_25, Rounding::down), 0);
  EXPECT_EQ(frames_at(0.02, k_25), 1);
  EXPECT_EQ(frames_at(1948.88 / 25.0, k_25), 1949);
  EXPECT_EQ(frames_at(1948.88 / 25.0, k_25, Rounding::down), 1948);
  EXPECT_EQ(frames_at(std::nan(""), k_25), 0);
  EXPECT_EQ(frames_at(1.0, 0.0), 0);
  // A record's 29.97 and ffprobe's 30000/1001 count the same frames of one time of day.
  EXPECT_EQ(frames_at(50400.0123, 29.97), frames_at(50400.0123, 30000.0 / 1001.0));
  EXPECT_EQ(frames_at(50400.0123, 29.97), 1510490);
}

TEST(TimebaseExactSecs, ArithmeticAndOrder) {
  const ExactSecs recorder = MediaStart::of_samples(2419200590, 48000).day;
  const ExactSecs label = parse_timecode("14:00:00:00", k_25)->start();
  EXPECT_EQ(recorder - label, (ExactSecs{59, 4800}));  // 590 samples
  EXPECT_EQ(label + (ExactSecs{59, 4800}), recorder);
  EXPECT_LT(label, recorder);
  EXPECT_EQ((ExactSecs{2, 4}), (ExactSecs{1, 2}));
  EXPECT_EQ(MediaStart::of_samples(5, 0).day, (ExactSecs{0, 1}));
}

TEST(TimebaseExactSecs, MeasuredSecondsComeBackAsTheirCounts) {
  struct Case {
    ExactSecs exact;  // a count of frames or samples, measured as a double and held again
  };
  const Case cases[] = {
      {secs_of_count(906294, k_rate_23_976)},           // 10:30 at 23.976
      {secs_of_count(2052796, k_rate_29_97)},           // 19:01:35;00 at 29.97
      {secs_of_count(5178757, k_rate_59_94)},           // 23:59:59 at 59.94
      {secs_of_count(2159999, Rate{25, 1})},            // the last frame of a day at 25
      {MediaStart::of_samples(2419200590, 48000).day},  // a time reference, 590 samples past 14:00
      {MediaStart::of_samples(3287758663, 48000).day},
      {MediaStart::of_samples(1, 44100).day},
      {ExactSecs{-1001, 24000}},                        // a frame before the clock's zero
      {ExactSecs{0, 1}},
  };
  for (const auto& c : cases) {
    const auto back = exact_of(c.exact.secs());
    ASSERT_TRUE(back) << c.exact.num << "/" << c.exact.den;
    EXPECT_EQ(*back, c.exact) << c.exact.num << "/" << c.exact.den;
  }
  // What is no whole count keeps its nearest flick; what is no number, or past 64 bits of
  // flicks, is none.
  EXPECT_EQ(exact_of(0.0123), (ExactSecs{8678880, 705600000}));
  EXPECT_FALSE(exact_of(std::nan("")));
  EXPECT_FALSE(exact_of(INFINITY));
  EXPECT_FALSE(exact_of(1.4e10));
  EXPECT_TRUE(exact_of(-86400.0 * 365 * 400));
}

// --- the readings the records' double rates use --------------------------------------------------

// Python's exact rational reading of frames over the exact rate, rounded once to a double.
constexpr const char* k_reference = R"PY(
import sys
from fractions import Fraction
for arg in sys.argv[1:]:
    frames, num, den = arg.split(':')
    print(repr(float(Fraction(int(frames)) * Fraction(int(den), int(num)))))
)PY";

TEST(TimebaseLabelReadings, MatchExactDivisionAcrossADay) {
  struct Case {
    uint64_t frames;
    double fps;
    Rate rate;
    std::string text;
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(38);
  for (const auto& [fps, rate] : {std::pair{23.976, k_rate_23_976}, {25.0, k_25}, {29.97, k_rate_29_97},
                                  {59.94, k_rate_59_94}, {30000.0 / 1001.0, k_rate_29_97}}) {
    const auto whole = static_cast<uint64_t>(rate.nominal());
    const uint64_t day = whole * 86400;
    std::vector<uint64_t> frames{0, 1, whole - 1, whole, whole * 3600 + 12, day - 1};
    std::uniform_int_distribution<uint64_t> pick(0, day - 1);
    for (int i = 0; i < 60; ++i) frames.push_back(pick(rng));
    for (uint64_t f : frames)
      cases.push_back({f, fps, rate,
                       fmt::format("{:02}:{:02}:{:02}:{:02}", f / (whole * 3600), f / (whole * 60) % 60, f / whole % 60,
                                   f % whole)});
  }
  process::Invocation job{.program = "/usr/bin/python3", .args = {"-c", k_reference}};
  for (const auto& c : cases) job.args.push_back(fmt::format("{}:{}:{}", c.frames, c.rate.num, c.rate.den));
  auto out = process::run(job);
  ASSERT_TRUE(out.ok()) << out.describe() << out.err_text();
  std::istringstream lines(out.out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const double want = std::strtod(line.c_str(), nullptr);
    const auto got = timecode_frames_to_secs(c.text, c.fps);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want)) << c.text << " at " << c.fps << ": " << line;
  }
}

TEST(TimebaseLabelReadings, ReadingsAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* text;
    double fps;
    std::optional<double> secs;
  } rows[] = {
      {"01:00:00;12", 29.97, (107892.0 + 12) * 1001.0 / 30000.0},
      {"01:00:00;12", 25.0, (25.0 * 3600 + 12) / 25.0},  // ';' means drop frame only where there is one
      {"01:00:00:00", 23.976, 24.0 * 3600 * 1001.0 / 24000.0},
      {"00:00:01:12.5", 25.0, 37.5 / 25.0},
      {"01:00:00", 29.97, std::nullopt},
      {"01:00:00:xx", 29.97, std::nullopt},
      {"01:00::00", 29.97, std::nullopt},
      {"01:00:00:00:00", 29.97, std::nullopt},
      {" 01:00:00:00", 29.97, std::nullopt},  // callers trim
      {"01:00:00:00", 0.0, std::nullopt},      // rates that count no frames
      {"01:00:00:00", 0.49, std::nullopt},
      {"01:00:00:00", -25.0, std::nullopt},
      {"01:00:00:00", nan, std::nullopt},
      {"01:00:00:00", INFINITY, std::nullopt},
      {"00:00:01:00", 0.5, 1.0 / 0.5},
  };
  for (const auto& r : rows) EXPECT_EQ(timecode_frames_to_secs(r.text, r.fps), r.secs) << r.text << " at " << r.fps;
  EXPECT_TRUE(is_drop_frame_label("14:00:01;02", 29.97));
  EXPECT_FALSE(is_drop_frame_label("14:00:01;02", 25.0));
  EXPECT_FALSE(is_drop_frame_label("14:00:01:02", 29.97));
  EXPECT_TRUE(is_drop_frame_rate(59.94) && is_drop_frame_rate(30000.0 / 1001.0));
  EXPECT_FALSE(is_drop_frame_rate(23.976) || is_drop_frame_rate(30.0) || is_drop_frame_rate(nan));
  EXPECT_EQ(frame_label(1510520, 29.97, true), "14:00:01;02");
  EXPECT_EQ(frame_label(1510520, 30000.0 / 1001.0, false), "13:59:10:20");
  EXPECT_EQ(frame_label(5, 0.0, true), "00:00:00:00");
}

TEST(TimebaseLabelFigures, SeparatorsFieldsAndSpaces) {
  const struct {
    const char* text;
    double rate;
    std::optional<double> secs;
  } rows[] = {
      {"01:00:00:12", 24, 3600.5}, {"01;00:00:12", 24, 3600.5}, {"01:00;00:12", 24, 3600.5},
      {"01:00:00;12", 24, 3600.5}, {"01;00;00;12", 24, 3600.5}, {"1:2:3:4", 25, 3723 + 4 / 25.0},
      {"01:00:00", 24, std::nullopt}, {"01:00:00:00:12", 24, std::nullopt}, {" 01:00:00:12", 24, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(timecode_to_secs(r.text, r.rate), r.secs) << r.text;
}


// A clip's length is the distance between its two ends, each rounded once: at 25 fps a clip from
// half a frame to 1.3 frames is no frame (both ends round to frame 1), where rounding its length
// in seconds made one frame that began before the clip did.
TEST(TimebaseFrameRanges, EndsRoundOnceAndTheLengthIsTheirDistance) {
  struct Case {
    double in_frames, out_frames;
    Rate rate;
    FrameRange range;
  };
  const Case cases[] = {
      {0.5, 1.3, k_25, {1, 1}},
      {0.4, 1.4, k_25, {0, 1}},
      {0.4, 1.6, k_25, {0, 2}},
      {10.0, 34.0, k_rate_23_976, {10, 34}},
      {10.49, 34.51, k_rate_29_97, {10, 35}},
      {5.0, 3.0, k_25, {5, 5}},  // out before in: nothing, at the in frame
      {-1.5, 2.0, k_50, {-2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} .. {} frames at {}/{}", c.in_frames, c.out_frames, c.rate.num, c.rate.den));
    const double f = c.rate.fps();
    const FrameRange r = frame_range(c.in_frames / f, c.out_frames / f, c.rate);
    EXPECT_EQ(r, c.range);
    EXPECT_EQ(r.start + r.length(), r.end);
    EXPECT_EQ(r.empty(), c.range.start == c.range.end);
    EXPECT_EQ(frame_range(c.in_frames / f, c.out_frames / f, f), c.range);
  }
  EXPECT_TRUE(frame_range(0.0, 10.0, 0.2).empty());
  EXPECT_TRUE(frame_range(0.0, std::nan(""), k_25).empty());
}

// Clips laid end to end by their lengths land where each one's own start rounds to: a string-out
// and the markers counted along it never drift from the media, however the cut points fall.
TEST(TimebaseFrameRanges, LengthsLaidEndToEndMeetEachStart) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> step(0.01, 3.0);
  for (const auto& named : k_rates) {
    SCOPED_TRACE(named.name);
    double at = 36000.0 + step(gen);
    int64_t position = frame_range(0.0, at, named.rate).end;
    for (int i = 0; i < 2000; ++i) {
      const double next = at + step(gen);
      position += frame_range(at, next, named.rate).length();
      at = next;
    }
    EXPECT_EQ(position, frames_at(at, named.rate));
  }
}

// Held inside its media, a range keeps only frames that show it: the first begins at or after the
// media's first sample, the last ends at or before its last, with a bound that lies on a frame
// edge in exact terms counted as on it whatever the double says.
TEST(TimebaseFrameRanges, ClippedToTheMedia) {
  struct Case {
    const char* what;
    FrameRange range;
    double first_frames, end_frames;  // the media's bounds, in frames of the rate
    FrameRange kept;
  };
  const Case cases[] = {
      {"inside", {10, 20}, 5.0, 30.0, {10, 20}},
      {"tail half a frame past", {10, 20}, 5.0, 19.5, {10, 19}},
      {"head a hair before", {10, 20}, 10.2, 30.0, {11, 20}},
      {"both", {10, 20}, 10.2, 19.9, {11, 19}},
      {"bounds on frame edges", {10, 20}, 10.0, 20.0, {10, 20}},
      {"media after the range", {10, 20}, 25.0, 40.0, {20, 20}},
      {"media before the range", {10, 20}, 0.0, 4.0, {10, 10}},
  };
  for (const auto& named : k_rates) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} at {}", c.what, named.name));
      const double f = named.rate.fps();
      const FrameRange kept = clip_to_media(c.range, c.first_frames / f, c.end_frames / f, named.rate);
      EXPECT_EQ(kept, c.kept);
      EXPECT_LE(c.range.start, kept.start);
      EXPECT_LE(kept.end, c.range.end);
    }
  }
  // A file of a whole number of frames, its length measured through its day-clock start at ten
  // in the morning: the sum lands a hair past or short of the edge, and the last frame stays.
  const double start = secs_of_count(863136, k_rate_23_976).secs();
  const double length = secs_of_count(240, k_rate_23_976).secs();
  const FrameRange whole = frame_range(start, start + length, k_rate_23_976);
  EXPECT_EQ(clip_to_media(whole, start, start + length, k_rate_23_976), whole);
  EXPECT_EQ(whole.length(), 240);
}

// Where a file starts, at every rate a camera writes: a picture's label at its own rate, a sound
// file's (no rate of its own) at the rate of the camera beside it, so both labelled 10:00:00:00
// start at one moment; a time reference wins over any label; no label, or text that is none, is
// no start. Each start is worked out by hand as a fraction.
TEST(TimebaseMediaStart, OneReaderAtEachRate) {
  const struct {
    const char* name;
    double fps;
    const char* label;
    ExactSecs start;
  } rows[] = {
      {"23.976", 23.976, "10:00:00:00", {36036, 1}},
      {"24", 24.0, "10:00:00:00", {36000, 1}},
      {"25", 25.0, "10:00:00:00", {36000, 1}},
      {"29.97 NDF", 29.97, "10:00:00:00", {36036, 1}},
      {"29.97 DF", 29.97, "10:00:00;00", {int64_t{1078920} * 1001, 30000}},
      {"47.952", 47.952, "10:00:00:00", {36036, 1}},
      {"50", 50.0, "10:00:00:00", {36000, 1}},
      {"59.94 DF", 59.94, "10:00:00;00", {int64_t{2157840} * 1001, 60000}},
      {"119.88", 119.88, "10:00:00:00", {36036, 1}},
      {"23.976, frames", 23.976, "10:00:00:12", {int64_t{864012} * 1001, 24000}},
      {"119.88, frames", 119.88, "10:00:00:119", {int64_t{4320119} * 1001, 120000}},
  };
  for (const auto& r : rows) {
    const Rate beside = label_rate_beside(r.fps);
    const auto camera = media_start_of({r.label, r.fps}, k_rate_59_94);  // its own rate, not the one beside
    ASSERT_TRUE(camera) << r.name;
    EXPECT_EQ(camera->day, r.start) << r.name;
    const auto sound = media_start_of({r.label, std::nullopt}, beside);
    EXPECT_EQ(sound, camera) << r.name;
    // The label an editor is shown for that moment is the label itself.
    EXPECT_EQ(label_of_secs(camera->day_secs(), beside, std::string_view(r.label).find(';') != std::string_view::npos),
              r.label)
        << r.name;
    // A broadcast WAV starts at its time reference, whatever its label says.
    const auto wav = media_start_of({r.label, std::nullopt, 1728000590, 48000}, beside);
    EXPECT_EQ(wav->day, (ExactSecs{1728000590, 48000})) << r.name;
  }
  EXPECT_EQ(label_rate_beside(std::nullopt), k_default_rate);
  EXPECT_EQ(label_rate_beside(0.0), k_default_rate);
  // Beside no camera, a sound file's 10:00:00:00 counts at the default rate.
  EXPECT_EQ(media_start_of({"10:00:00:00", std::nullopt}, label_rate_beside(std::nullopt))->day, (ExactSecs{36036, 1}));
  EXPECT_EQ(media_start_of({std::nullopt, 25.0, 1728000590, 48000}, k_rate_23_976), std::nullopt);
  EXPECT_EQ(media_start_of({"not a label", 25.0}, k_rate_23_976), std::nullopt);
  EXPECT_EQ(media_start_of({"", 25.0}, k_rate_23_976), std::nullopt);
  EXPECT_EQ(media_start_of({"00:00:00:00", 25.0}, k_rate_23_976)->day, (ExactSecs{0, 1}));  // midnight is a start
}

// A label past its rate is named, with why; one within it, or text that is no label, is not.
TEST(TimebaseLabels, FieldsPastTheirRate) {
  const Rate k_47_952{48000, 1001}, k_119_88{120000, 1001};
  const struct {
    const char* label;
    Rate rate;
    bool drop;
    std::optional<std::string> fault;
  } rows[] = {
      {"00:00:00:30", k_25, false, "its frames field 30 is past the 25 frames of a second"},
      {"00:00:00:24", k_rate_23_976, false, "its frames field 24 is past the 24 frames of a second"},
      {"00:00:00:23", k_rate_23_976, false, std::nullopt},
      {"00:00:00:29", k_rate_29_97, false, std::nullopt},
      {"00:00:00:47", k_47_952, false, std::nullopt},
      {"00:00:00:48", k_47_952, false, "its frames field 48 is past the 48 frames of a second"},
      {"01:00:00:119", k_119_88, false, std::nullopt},
      {"01:00:00:120", k_119_88, false, "its frames field 120 is past the 120 frames of a second"},
      {"00:00:60:00", k_25, false, "its seconds field 60 is past 59"},
      {"00:60:00:00", k_25, false, "its minutes field 60 is past 59"},
      {"24:00:00:00", k_25, false, "its hours field 24 is past 23"},
      {"23:59:59:24", k_25, false, std::nullopt},
      {"00:00:00;00", k_25, false, "its ';' marks drop frame, which 25 fps does not have"},
      {"00:00:00;00", k_rate_23_976, false, "its ';' marks drop frame, which 23.98 fps does not have"},
      {"00:00:00;00", k_rate_29_97, false, std::nullopt},
      // Drop frame skips 00 and 01 (00 to 03 at 59.94) each minute but every tenth.
      {"00:01:00;00", k_rate_29_97, false, "its frame number 00 is one drop frame skips"},
      {"00:01:00;01", k_rate_29_97, false, "its frame number 01 is one drop frame skips"},
      {"00:01:00;02", k_rate_29_97, false, std::nullopt},
      {"00:10:00;00", k_rate_29_97, false, std::nullopt},
      {"00:01:00:00", k_rate_29_97, true, "its frame number 00 is one drop frame skips"},
      {"00:01:00:00", k_rate_29_97, false, std::nullopt},
      {"00:01:00;03", k_rate_59_94, false, "its frame number 03 is one drop frame skips"},
      {"00:01:00;04", k_rate_59_94, false, std::nullopt},
      {"23:59:59;29", k_rate_29_97, false, std::nullopt},
      {"not a label", k_25, false, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(label_fault(r.label, r.rate, r.drop), r.fault) << r.label;
}

}  // namespace
}  // namespace tobrel::timebase
