/*
 * Checks the two passes that move an interview's stored times onto the clock its rolls are placed
 * on, and the helpers they rest on. One pass corrects groups with timecode by the difference
 * between the stored start and the roll's real media start; the other maps back-to-back clips
 * without timecode onto their sync placements. Both change groups and cards in place and report on
 * standard error, so the tests build small groups, keep a copy, run the pass through logged() and
 * compare times and text. Cards follow the group named in their entries.
 */
#include "export/passes/timecode_passes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <limits>

#include "export/records/export_records_json.hpp"
#include "export/records/export_request_records_json.hpp"
#include "timebase/timebase.hpp"
#include "json/record.hpp"

namespace tobrel::export_ {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The rate and the timecode are optional because many cases turn on one being absent. Messages
// name a file by `filename`, placements find it by `path`, and the two differ here so that a
// mix-up shows.
ExportFile file(std::string path, std::string type, std::optional<std::string> tc, std::optional<double> rate,
                double duration = 600.0, std::string lane = "") {
  ExportFile f;
  f.filename = path + ".x";
  f.path = "/media/" + path;
  f.file_type = std::move(type);
  f.timecode_start = std::move(tc);
  f.frame_rate = rate;
  f.duration_secs = duration;
  f.lane_id = std::move(lane);
  return f;
}

// Placements are stored in milliseconds, while the passes and their expected values work in
// seconds.
ExportFileOffset placed(const ExportFile& f, double offset_ms, bool excluded = false,
                        PlacementMethod method = PlacementMethod::audio_match) {
  ExportFileOffset o;
  o.file_path = f.path;
  o.offset_ms = offset_ms;
  o.excluded = excluded;
  o.placement_method = method;
  return o;
}

TranscriptLine line(double start, double end) {
  TranscriptLine l;
  l.start_secs = start;
  l.end_secs = end;
  // One word spans the whole line, so a pass that moves lines but forgets their words is caught by
  // comparing the first word.
  l.words.push_back({"w", start, end});
  return l;
}

ExportCard card_for(const std::string& group_id, double start, double end) {
  CardEntry e;
  e.group_id = group_id;
  e.soundbite_start = start;
  e.soundbite_end = end;
  // The bite lies a second after the soundbite, so the two cannot be confused: a card for 100 to
  // 110 has its bite at 101 to 111.
  e.bite_start = start + 1;
  e.bite_end = end + 1;  // select stays (0, 0): unset
  ExportCard c;
  c.id = "card-" + group_id;
  c.entries.push_back(e);
  return c;
}

// Seconds by counting frames, not by reading the label's figures: 01:00:00:00 at 23.976 is 86400
// frames of 1001/24000 s, which is 3603.6 and not 3600. The text must be a readable timecode,
// since the result is used unchecked.
double frames(const std::string& tc, double rate) { return *timebase::timecode_frames_to_secs(tc, rate); }

// Byte for byte as the request carries them: a time that is not a number reads as null, and
// `tc_corrections`, which no request carries, beside them.
template <class T>
std::string as_text(const std::vector<T>& records) {
  // Groups built by interview() hold a value that is not a number, which never equals itself, so a
  // plain comparison would tell even an untouched copy apart. Text makes the two equal.
  std::string out = json::write_compact(records);
  // The branch is settled at compile time because cards go through here too and have no such
  // member.
  if constexpr (std::is_same_v<T, ExportGroup>)
    for (const auto& g : records)
      for (const auto& [path, secs] : g.tc_corrections) out += fmt::format(" {}={}", path, secs);
  return out;
}

// Runs a pass and hands back what it wrote on standard error.
template <class F>
std::string logged(F&& pass) {
  ::testing::internal::CaptureStderr();
  // The pass has to run between the two capture calls. Googletest allows one capture of standard
  // error at a time, so calls to logged() must not be nested.
  pass();
  return ::testing::internal::GetCapturedStderr();
}

// --- timecode text and roll spans --------------------------------------------------------

TEST(RollSpans, StartTimecodeOfAFile) {
  // No label, an empty one and 00:00:00:00 count as no start timecode, but the same zero written
  // with ';' counts as one. file_media_start below does read 00:00:00:00 as 0 s, so the two
  // functions do not answer the same question.
  EXPECT_FALSE(file_has_start_tc(file("a", "audio", std::nullopt, 25)));
  EXPECT_FALSE(file_has_start_tc(file("a", "audio", "", 25)));
  EXPECT_FALSE(file_has_start_tc(file("a", "audio", "00:00:00:00", 25)));
  EXPECT_TRUE(file_has_start_tc(file("a", "audio", "00:00:00;00", 25)));

  constexpr timebase::Rate k_25{25, 1};
  // Starts are exact fractions, so no tolerance is needed. A file's own rate comes before the
  // label rate: the first row counts at 25 and gives 3600. Without one, the label rate of 23.976
  // gives 18018/5 = 3603.6, and twelve frames at 25 give 90012/25 = 3600.48.
  const struct {
    ExportFile f;
    timebase::Rate label_rate;
    std::optional<timebase::ExactSecs> start;
  } rows[] = {
      {file("a", "video", "01:00:00:00", 25), timebase::k_rate_23_976, timebase::ExactSecs{3600, 1}},
      {file("a", "audio", "01:00:00:00", std::nullopt), timebase::k_rate_23_976, timebase::ExactSecs{18018, 5}},
      {file("a", "audio", "01:00:00:12", std::nullopt), k_25, timebase::ExactSecs{90012, 25}},
      // A rate that counts no frames is no rate: the label rate reads it.
      {file("a", "audio", "01:00:00:00", 0.0), k_25, timebase::ExactSecs{3600, 1}},
      {file("a", "audio", "01:00:00:00", std::numeric_limits<double>::quiet_NaN()), k_25, timebase::ExactSecs{3600, 1}},
      // No start is none, not midnight.
      {file("a", "audio", "not a timecode", 25), k_25, std::nullopt},
      {file("a", "audio", std::nullopt, 25), k_25, std::nullopt},
      {file("a", "audio", "00:00:00:00", 25), k_25, timebase::ExactSecs{0, 1}},
  };
  for (const auto& r : rows) {
    const auto start = file_media_start(r.f, r.label_rate);
    EXPECT_EQ(start.has_value(), r.start.has_value()) << r.f.timecode_start.value_or("-");
    // Values are compared when both sides have one; a start on one side only has already failed
    // the check above.
    if (start && r.start) {
      EXPECT_EQ(start->day, *r.start) << r.f.timecode_start.value_or("-");
    }
  }
}

// A file without a rate of its own counts its label at the group's first timecoded camera's
// rate, the speed its recorder was jammed to; with no such camera, at the default rate.
TEST(RollSpans, TheRateASoundLabelCountsAt) {
  // In the third row c0 is passed over although it is a camera with a rate, because it has no
  // timecode; c1 then decides and c2 no longer counts.
  const struct {
    const char* name;
    std::vector<ExportFile> files;
    timebase::Rate rate;
  } rows[] = {
      {"camera at 25", {file("snd", "audio", "10:00:00:00", std::nullopt), file("cam", "video", "10:00:00:00", 25)},
       timebase::Rate{25, 1}},
      {"camera at 23.976",
       {file("snd", "audio", "10:00:00:00", std::nullopt), file("cam", "video", "10:00:00:00", 23.976)},
       timebase::k_rate_23_976},
      {"the first timecoded camera",
       {file("c0", "video", std::nullopt, 50), file("c1", "video", "10:00:00:00", 29.97),
        file("c2", "video", "10:00:00:00", 25)},
       timebase::k_rate_29_97},
      {"a camera without a rate", {file("cam", "video", "10:00:00:00", std::nullopt)}, timebase::k_default_rate},
      {"sound only", {file("snd", "audio", "10:00:00:00", std::nullopt)}, timebase::k_default_rate},
  };
  for (const auto& r : rows) {
    ExportGroup g;
    g.files = r.files;
    EXPECT_EQ(group_label_rate(g), r.rate) << r.name;
  }
  // Beside a 23.976 camera both labelled 10:00:00:00, the sound starts where the camera does.
  ExportGroup g;
  g.files = rows[1].files;
  // Counted at 25 the sound would start at 36000 s and the camera at 36036, 36 s apart although
  // their labels are the same.
  EXPECT_EQ(file_media_start(g.files[0], group_label_rate(g)), file_media_start(g.files[1], group_label_rate(g)));
}

// A file's start label past the rate it counts at is named in the export's notes, once per file.
TEST(RollSpans, LabelsPastTheirRateAreNoted) {
  ExportGroup g;
  g.subject_name = "Ana";
  // Frame 30 at 25 fps is one second and 5 frames, hence 01:00:01:05. The sound file has no rate
  // and is held to the camera's 25, so 27 becomes one second and 2 frames. Frame 24 is the last
  // valid one and gets no note, and a file without a label has nothing to report.
  g.files = {file("cam", "video", "01:00:00:30", 25), file("snd", "audio", "01:00:00:27", std::nullopt),
             file("ok", "audio", "01:00:00:24", std::nullopt), file("df", "video", "01:00:00;00", 25),
             file("none", "audio", std::nullopt, std::nullopt)};
  std::vector<std::string> notes;
  note_labels_past_rate({g}, notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "TIMECODE — cam.x (Ana): its start timecode 01:00:00:30 is past its rate (its frames field 30 "
                       "is past the 25 frames of a second); it was read as 01:00:01:05.",
                       "TIMECODE — snd.x (Ana): its start timecode 01:00:00:27 is past its rate (its frames field 27 "
                       "is past the 25 frames of a second); it was read as 01:00:01:02.",
                       "TIMECODE — df.x (Ana): its start timecode 01:00:00;00 is past its rate (its ';' marks drop "
                       "frame, which 25 fps does not have); it was read as 01:00:00:00.",
                   }));
}

TEST(RollSpans, PlacementOfANamedFile) {
  const auto a = file("a", "audio", std::nullopt, 25);
  const auto b = file("b", "audio", std::nullopt, 25);
  const std::vector<ExportFileOffset> never_placed{placed(a, 5000, false, PlacementMethod::unknown),
                                                   placed(b, 7000, false, PlacementMethod::unknown)};
  // An offset whose method is unknown is no placement, even with a figure in it. An excluded file,
  // a path not in the list and an empty list give no answer either, which callers must keep apart
  // from an offset of 0.
  EXPECT_EQ(named_offset_secs(never_placed, a.path), std::nullopt);
  const std::vector<ExportFileOffset> offsets{placed(a, 1500), placed(b, 7000, true)};
  EXPECT_EQ(named_offset_secs(offsets, a.path), 1.5);
  EXPECT_EQ(named_offset_secs(offsets, b.path), std::nullopt);
  EXPECT_EQ(named_offset_secs(offsets, "/media/c"), std::nullopt);
  EXPECT_EQ(named_offset_secs({}, a.path), std::nullopt);
}

TEST(RollSpans, ClocksDisagreeOnlyWhereRollsOverlap) {
  // A span is the roll's timecode start, then its start and end on the timeline; the first less
  // the second is its clock offset. 3600 against 3630 is tolerated, 3600 against 3661 is not. In
  // the third row the offsets are 3600, 3600 and 8001, and the last roll overlaps the first by one
  // second, which is enough.
  const struct {
    std::vector<RollSpan> spans;
    bool disagree;
  } rows[] = {
      {{{3600, 0, 600}, {3630, 0, 600}}, false},
      {{{3600, 0, 600}, {3661, 0, 600}}, true},
      {{{3600, 0, 600}, {3700, 100, 700}, {8600, 599, 900}}, true},  // only the third roll is off
      {{{3600, 0, 600}, {90000, 600, 1200}}, false},                      // touching is not overlapping
      {{{3600, 0, 600}}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(spans_offsets_disagree(r.spans), r.disagree) << r.spans.size();
}

TEST(RollSpans, RateTheGroupTimecodeCountsIn) {
  ExportGroup g;
  g.files = {file("snd", "audio", "01:00:00:00", std::nullopt), file("cam", "video", "01:00:00:00", 25)};
  EXPECT_EQ(group_timecode_rate(g, 23.976), 25.0);
  // A camera that has timecode but no usable rate gives no answer at all; the fallback is not used
  // in its place. The steps below keep editing the same group, so their order matters.
  g.files[1].frame_rate = std::nullopt;
  EXPECT_EQ(group_timecode_rate(g, 23.976), std::nullopt);
  g.files[1].frame_rate = 0.2;
  EXPECT_EQ(group_timecode_rate(g, 23.976), std::nullopt);
  // Rolls placed a minute and more away from what their timecodes say: the fallback.
  g.file_offsets = {placed(g.files[0], 0), placed(g.files[1], 100'000)};
  // Both files carry the same timecode but sit 100 s apart, so their clocks disagree and the
  // camera is no longer asked: its rate is still 0.2, yet the fallback comes back.
  EXPECT_EQ(group_timecode_rate(g, 23.976), 23.976);
  // No camera with timecode, or no timecode at all.
  g.file_offsets.clear();
  g.files[1].timecode_start = "00:00:00:00";
  EXPECT_EQ(group_timecode_rate(g, 23.976), 23.976);
  g.files[0].timecode_start = std::nullopt;
  EXPECT_EQ(group_timecode_rate(g, std::nullopt), std::nullopt);
}

// --- correction of interview rolls -------------------------------------------------------

// An interview with a time in every place the correction moves, and one it must not.
ExportGroup interview(const std::string& id) {
  // The group has no files yet. A test has to add them, and one left without files serves as the
  // interview that must stay as it is.
  ExportGroup g;
  g.id = id;
  g.subject_name = "Subject " + id;
  g.transcript = ExportTranscript{"complete", {line(10, 12), line(3000, 3010)}};
  g.speech_map_entries = {{10, 12, "subject_speech"}};
  AnnotatedRegion r;
  r.kind = "silence";
  r.start_secs = 20;
  r.end_secs = 25;
  // The region has just its cut start and the decision just its cut end, so both sides check that
  // a set edge moves and an absent one stays absent.
  r.cut_start_secs = 21;
  g.regions = {r};
  RegionDecision d;
  d.kind = "silence";
  d.start_secs = 20;
  d.end_secs = 25;
  d.cut_end_secs = 24;
  g.region_kept = {d};
  AnalysisSegment with_start, not_a_number, without;
  with_start.content_start_secs = 30;
  // A start that is not a number and a missing start must both come through the correction
  // unchanged.
  not_a_number.content_start_secs = std::numeric_limits<double>::quiet_NaN();
  g.analysis = ExportAnalysis{"complete", AnalysisRaw{{with_start, not_a_number, without}}};
  return g;
}

// Every stored time of `after` is its time in `before` moved by `shift(t)`.
template <class F>
void expect_moved(const ExportGroup& before, const ExportGroup& after, F&& shift) {
  // The shift depends on the old time, so one check serves a constant correction and one that
  // changes from roll to roll. Both groups must be filled the way interview() does it, because the
  // first region, decision and word and three segments are read without asking.
  auto near = [&](double was, double now) { EXPECT_NEAR(now, was + shift(was), 1e-9) << "time " << was; };
  for (size_t i = 0; i < before.transcript->lines.size(); ++i) {
    const auto &b = before.transcript->lines[i], &a = after.transcript->lines[i];
    near(b.start_secs, a.start_secs);
    near(b.end_secs, a.end_secs);
    near(b.words[0].start_secs, a.words[0].start_secs);
    near(b.words[0].end_secs, a.words[0].end_secs);
  }
  near(before.speech_map_entries[0].start_secs, after.speech_map_entries[0].start_secs);
  near(before.speech_map_entries[0].end_secs, after.speech_map_entries[0].end_secs);
  near(before.regions[0].start_secs, after.regions[0].start_secs);
  near(before.regions[0].end_secs, after.regions[0].end_secs);
  near(*before.regions[0].cut_start_secs, *after.regions[0].cut_start_secs);
  EXPECT_FALSE(after.regions[0].cut_end_secs);
  near(before.region_kept[0].end_secs, after.region_kept[0].end_secs);
  near(*before.region_kept[0].cut_end_secs, *after.region_kept[0].cut_end_secs);
  EXPECT_FALSE(after.region_kept[0].cut_start_secs);
  const auto& segs = after.analysis->raw->segments;
  near(30, *segs[0].content_start_secs);
  EXPECT_TRUE(std::isnan(*segs[1].content_start_secs));
  EXPECT_FALSE(segs[2].content_start_secs);
}

TEST(TimecodeCorrection, RollAt23976MovesEveryTimeByTheFrameCountDrift) {
  ExportGroup g = interview("a");
  g.files = {file("cam", "video", "01:00:00:00", 23.976), file("snd", "audio", "01:00:00:00", std::nullopt)};
  ExportGroup other = interview("b");
  // The vector holds copies, so `g` and `other` keep the old times for the comparison.
  std::vector<ExportGroup> groups{g, other};
  std::vector<ExportCard> cards{card_for("a", 100, 110), card_for("b", 100, 110)};
  const auto before_cards = cards;

  const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
  // Stored on the label's figures (3600), placed at its 86400 frames of 24000/1001 (3603.6).
  const double delta = frames("01:00:00:00", 23.976) - 3600.0;
  ASSERT_NEAR(delta, 3.6, 1e-9);
  EXPECT_THAT(log, HasSubstr("[EXPORT] TC correction for Subject a: 3.600s (interview TC 01:00:00:00)\n"));
  expect_moved(g, groups[0], [&](double) { return delta; });
  // Every file is placed at its own media start, which is where the times now are.
  EXPECT_TRUE(groups[0].tc_corrections.empty());

  const auto& e = cards[0].entries[0];
  EXPECT_NEAR(e.soundbite_start, 100 + delta, 1e-9);
  EXPECT_NEAR(e.bite_end, 111 + delta, 1e-9);
  // The unset select pair must stay (0, 0); moved along with the rest it would become 3.6 and pass
  // for a real selection.
  EXPECT_EQ(e.select_start, 0.0);
  EXPECT_EQ(e.select_end, 0.0);
  // Interview b has no files and so no correction, and its card must not pick up the one that
  // belongs to a.
  EXPECT_EQ(cards[1], before_cards[1]);
  EXPECT_EQ(as_text(std::vector{groups[1]}), as_text(std::vector{other}));  // no timecode at all
}

TEST(TimecodeCorrection, ARollIsReadAtItsOwnRateAsTheTimelinesPlaceIt) {
  // A sound roll at 25 inside a group whose camera counts 23.976: its label's figures are its
  // media start, so nothing moves.
  ExportGroup g = interview("a");
  // Read at the camera's 23.976, the sound label would give 3603.6 and push each time by 3.6 s.
  g.files = {file("snd", "audio", "01:00:00:00", 25), file("cam", "video", "01:00:00:00", 23.976)};
  std::vector<ExportGroup> groups{g};
  std::vector<ExportCard> cards;
  const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
  EXPECT_THAT(log, Not(HasSubstr("TC correction")));
  expect_moved(g, groups[0], [&](double) { return 0.0; });
  EXPECT_TRUE(groups[0].tc_corrections.empty());
}

TEST(TimecodeCorrection, TheTranscriptStartsAtTheRecordersFirstSample) {
  // A broadcast WAV 590 samples past 14:00:00 (its label, 14:00:00:00, rounds that to a frame).
  const double first_sample = 2419200590.0 / 48000;
  auto recorder = [] {
    auto f = file("snd", "audio", "14:00:00:00", std::nullopt, 600, "T");
    // 590 samples at 48 kHz are about 0.0123 s, less than a frame, so the label cannot show them.
    // The sample count must win over the label: counted at the camera's 29.97, 14:00:00:00 would
    // be 50450.4 s instead of 50400.0123.
    f.time_reference_samples = 2419200590;
    f.sample_rate = 48000;
    return f;
  };
  const struct {
    const char* name;
    double concat_start;
    double moved;
  } rows[] = {
      {"stored from the first sample: nothing to move", first_sample, 0.0},
      {"an older interview stored on the label's figures", 50400.0, first_sample - 50400.0},
  };
  for (const auto& r : rows) {
    ExportGroup g = interview("a");
    g.files = {recorder(), file("cam", "video", "14:00:01;02", 30000.0 / 1001, 600, "A")};
    g.transcription_lane_ids = {"T"};
    // Stored times count from this start, so the correction is the first sample less this value: 0
    // in the first row, about 0.0123 s in the second.
    g.concat_start_secs = r.concat_start;
    std::vector<ExportGroup> groups{g};
    std::vector<ExportCard> cards;
    (void)logged([&] { correct_group_timecodes(groups, cards); });
    expect_moved(g, groups[0], [&](double) { return r.moved; });
  }
}

TEST(TimecodeCorrection, CameraOnlyGroupIsCorrectedAgainstItsCamera) {
  ExportGroup g = interview("a");
  // With no sound roll in the group the camera itself is what the stored times are measured
  // against.
  g.files = {file("cam", "video", "01:00:00:00", 23.976)};
  std::vector<ExportGroup> groups{g};
  std::vector<ExportCard> cards;
  const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
  EXPECT_THAT(log, HasSubstr("TC correction for Subject a: 3.600s"));
  expect_moved(g, groups[0], [&](double) { return frames("01:00:00:00", 23.976) - 3600.0; });
  EXPECT_TRUE(groups[0].tc_corrections.empty());
}

TEST(TimecodeCorrection, ASoundOnlyGroupCountsItsLabelsAtTheDefaultRate) {
  // The frames field shows the rate: 12 frames of 23.976, not of the export's 29.97 timelines.
  ExportGroup g = interview("a");
  g.files = {file("snd", "audio", "01:00:00:12", std::nullopt)};
  std::vector<ExportGroup> groups{g};
  std::vector<ExportCard> cards;
  const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
  // Stored at the label's figures (12 frames as 12 / 23.976 s); counted at 29.97 it would be 3.500 s.
  const double delta = frames("01:00:00:12", 23.976) - *timebase::timecode_to_secs("01:00:00:12", 23.976);
  EXPECT_THAT(log, HasSubstr(fmt::format("TC correction for Subject a: {:.3f}s", delta)));
  expect_moved(g, groups[0], [&](double) { return delta; });
}

TEST(TimecodeCorrection, NothingToCorrect) {
  ExportGroup at25 = interview("a");
  at25.files = {file("cam", "video", "01:00:00:00", 25), file("snd", "audio", "01:00:00:00", 25)};
  // A field that reads as infinity would turn every time into not-a-number.
  ExportGroup infinite = interview("b");
  infinite.files = {file("snd", "audio", "inf:00:00:00", 23.976)};
  ExportGroup no_rolls = interview("c");
  no_rolls.files = {file("snd", "audio", std::nullopt, 25)};
  // Three ways to end up without a correction: the roll's start equals the label's figures, the
  // start is not a finite time, or there is no timecode. Groups and cards must come out unchanged,
  // and no correction may be logged.
  std::vector<ExportGroup> groups{at25, infinite, no_rolls};
  std::vector<ExportCard> cards{card_for("a", 100, 110), card_for("b", 100, 110)};
  const auto before_groups = groups;
  const auto before_cards = cards;
  const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
  EXPECT_THAT(log, Not(HasSubstr("TC correction")));
  EXPECT_EQ(as_text(groups), as_text(before_groups));
  EXPECT_EQ(cards, before_cards);
}

// Three rolls stitched into one transcription, ten minutes apart, their frame-count readings
// drifting from the layout by `drift[k]` on top of the anchor's own drift.
struct Stitched {
  ExportGroup group;
  // Shift of the first roll; the others add their drift to it.
  double anchor_shift = 0.0;
  // Stored start of each roll in timecode order, before any correction.
  std::vector<double> pos;
};

Stitched stitched(const std::vector<double>& drift) {
  Stitched s;
  s.group = interview("a");
  const std::vector<std::string> tcs{"01:00:00:00", "01:10:00:00", "01:20:00:00"};
  // File order differs from timecode order on purpose.
  s.group.files = {file("r2", "audio", tcs[2], 23.976, 600, "L"), file("r0", "audio", tcs[0], 23.976, 600, "L"),
                   file("r1", "audio", tcs[1], 23.976, 600, "L")};
  s.group.transcription_lane_ids = {"L"};
  s.group.concat_start_secs = 3600.0;
  s.anchor_shift = frames(tcs[0], 23.976) - 3600.0;
  for (size_t k = 0; k < tcs.size(); ++k) {
    const double shift = s.anchor_shift + drift[k];
    // Solves for the layout that makes roll k need the wanted shift. With a drift of 0.5 the
    // second roll reads 4204.2 by frames and needs 3.6 + 0.5 = 4.1, so it is stored at 4200.1 and
    // its entry is 600.1.
    s.group.concat_layout_secs.push_back(frames(tcs[k], 23.976) - shift - 3600.0);
    s.pos.push_back(3600.0 + s.group.concat_layout_secs.back());
  }
  // Set to an exact zero, as the subtraction above can leave a rounding remainder and the first
  // entry has to be the start of the concatenation.
  s.group.concat_layout_secs[0] = 0.0;
  // One line inside the first roll, one across the join to the second, one inside the third.
  s.group.transcript = ExportTranscript{"complete", {line(3610, 3620), line(s.pos[1] - 5, s.pos[1] + 5),
                                                     line(s.pos[2] + 100, s.pos[2] + 110)}};
  return s;
}

TEST(TimecodeCorrection, StitchedRollsAreCorrectedPiecewise) {
  Stitched s = stitched({0.0, 0.5, 1.0});
  std::vector<ExportGroup> groups{s.group};
  std::vector<ExportCard> cards{card_for("a", 3500, s.pos[2] + 1)};
  const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
  EXPECT_THAT(log, HasSubstr(fmt::format("[EXPORT] TC correction for Subject a: {:.3f}s at the anchor, 3 stitch rolls, "
                                         "{:.3f}s at the last (interview TC 01:00:00:00)\n",
                                         s.anchor_shift, s.anchor_shift + 1.0)));
  auto shift_at = [&](double t) {
    double d = 0.0;
    // The last roll that starts at or before t decides, and a time before them all keeps the
    // anchor's shift. The factor 0.5 repeats the drifts passed to stitched() above and has to
    // change with them.
    for (size_t k = 0; k < s.pos.size(); ++k)
      if (s.pos[k] <= t) d = 0.5 * static_cast<double>(k);
    return s.anchor_shift + d;
  };
  expect_moved(s.group, groups[0], shift_at);
  // The line that crosses into the second roll gets one shift at each end.
  const auto& crossing = groups[0].transcript->lines[1];
  // The line runs from 4195.1 to 4205.1 and the second roll starts at 4200.1. Its start moves by
  // 3.6 to 4198.7 and its end by 4.1 to 4209.2, so it grows by half a second.
  EXPECT_NEAR(crossing.start_secs, s.pos[1] - 5 + s.anchor_shift, 1e-9);
  EXPECT_NEAR(crossing.end_secs, s.pos[1] + 5 + s.anchor_shift + 0.5, 1e-9);
  // A card time before every roll moves with the first.
  EXPECT_NEAR(cards[0].entries[0].soundbite_start, 3500 + s.anchor_shift, 1e-9);
  EXPECT_NEAR(cards[0].entries[0].soundbite_end, s.pos[2] + 1 + s.anchor_shift + 1.0, 1e-9);

  EXPECT_TRUE(groups[0].tc_corrections.empty());  // each roll is placed where its times now are
}

TEST(TimecodeCorrection, StitchingThatDoesNotHoldFallsBackToTheSingleCorrection) {
  // Each row but the first breaks one condition of the piecewise correction: a jump between rolls
  // that is too large, a first entry that is not zero, a concatenation that does not start at the
  // anchor, or an entry that is not a number.
  const struct {
    const char* name;
    std::vector<double> drift;
    double first_entry;
    double concat_start_off;
    bool piecewise;
    bool second_entry_missing = false;
  } rows[] = {
      {"a 2 s jump over ten minutes", {0.0, 2.0, 2.5}, 0.0, 0.0, true},
      {"a 5 s jump", {0.0, 5.0, 5.5}, 0.0, 0.0, false},
      {"first entry 0.02 s", {0.0, 0.5, 1.0}, 0.02, 0.0, false},
      {"concatenation 0.011 s off the anchor", {0.0, 0.5, 1.0}, 0.0, 0.011, false},
      {"a layout entry that is not a number", {0.0, 0.5, 1.0}, 0.0, 0.0, false, true},
  };
  for (const auto& r : rows) {
    Stitched s = stitched(r.drift);
    s.group.concat_layout_secs[0] = r.first_entry;
    if (r.second_entry_missing) s.group.concat_layout_secs[1] = std::numeric_limits<double>::quiet_NaN();
    s.group.concat_start_secs += r.concat_start_off;
    std::vector<ExportGroup> groups{s.group};
    std::vector<ExportCard> cards;
    const std::string log = logged([&] { correct_group_timecodes(groups, cards); });
    // The log is how the test tells which way was taken, since "stitch rolls" appears for the
    // piecewise correction alone.
    EXPECT_EQ(log.find("stitch rolls") != std::string::npos, r.piecewise) << r.name << "\n" << log;
    if (r.piecewise) continue;
    // The stored times count from the concatenation's start, wherever it was stored.
    const double shift = s.anchor_shift - r.concat_start_off;
    // The single shift is the anchor's real start less the stored start. With the concatenation
    // 0.011 s late that is 3603.6 - 3600.011 = 3.589.
    EXPECT_THAT(log, HasSubstr(fmt::format("{:.3f}s (interview TC 01:00:00:00)", shift))) << r.name;
    expect_moved(s.group, groups[0], [&](double) { return shift; });
    EXPECT_TRUE(groups[0].tc_corrections.empty()) << r.name;
  }
}

// --- clips without timecode --------------------------------------------------------------

TEST(TimecodelessClips, MappingThroughTheLayout) {
  // An entry is the clip's start in the concatenation, its duration and its placement. 650 falls
  // 50 s into the second clip and lands at 750. The start belongs to the clip, so 600 already maps
  // to 700, and a time past the last clip moves with it: 1300 becomes 1400.
  const std::vector<LayoutEntry> entries{{0, 600, 0}, {600, 600, 700}};
  const struct {
    double t, mapped;
  } rows[] = {{-5, -5}, {0, 0}, {599.5, 599.5}, {600, 700}, {650, 750}, {1300, 1400}};
  for (const auto& r : rows) EXPECT_EQ(map_time_through_layout(entries, r.t), r.mapped) << r.t;
  EXPECT_EQ(map_time_through_layout({{100, 10, 50}}, 20), -30);  // before the first clip: moves with it
  // An empty layout returns the time as it came.
  EXPECT_EQ(map_time_through_layout({}, 42), 42);
}

// Two 600 s clips on lane "L" without timecode, placed by sync at `at0` and `at1` seconds.
ExportGroup untimed(double at0, double at1) {
  ExportGroup g;
  g.id = "g1";
  // The zero timecode of c1 counts as none. The camera is on a lane that was not transcribed, so
  // it takes no part in the mapping, but it must be without timecode as well for the group to
  // qualify.
  g.files = {file("c0", "audio", std::nullopt, std::nullopt, 600, "L"),
             file("c1", "audio", "00:00:00:00", std::nullopt, 600, "L"),
             file("cam", "video", std::nullopt, 25, 600, "other")};
  g.file_offsets = {placed(g.files[0], at0 * 1000), placed(g.files[1], at1 * 1000)};
  g.transcription_lane_ids = {"L"};
  // One line in each clip: 100 lies in the first, 650 is 50 s into the second.
  g.transcript = ExportTranscript{"complete", {line(100, 110), line(650, 660)}};
  g.speech_map_entries = {{640, 700, "subject_speech"}};
  AnnotatedRegion r;
  r.start_secs = 650;
  r.end_secs = 655;
  g.regions = {r};
  return g;
}

TEST(TimecodelessClips, BackToBackClipsMoveOntoTheirPlacements) {
  std::vector<ExportGroup> groups{untimed(0, 700)};
  std::vector<ExportCard> cards{card_for("g1", 1300, 1305), card_for("g2", 650, 660)};
  const auto other_card = cards[1];
  const std::string log = logged([&] { map_timecodeless_clips(groups, cards); });
  // Back to back the clips start at 0 and 600, and sync put them at 0 and 700, so their shifts are
  // 0 and 100 s.
  EXPECT_EQ(log, "[tcless] g1: mapping 2 clips, shifts 0.00s … 100.00s\n");
  const auto& g = groups[0];
  EXPECT_EQ(g.transcript->lines[0].start_secs, 100);
  EXPECT_EQ(g.transcript->lines[1].start_secs, 750);
  EXPECT_EQ(g.transcript->lines[1].words[0].end_secs, 760);
  EXPECT_EQ(g.speech_map_entries[0].start_secs, 740);
  EXPECT_EQ(g.speech_map_entries[0].end_secs, 800);
  EXPECT_EQ(g.regions[0].start_secs, 650);  // pauses are not this pass's to move
  // 1300 is past the 1200 s the two clips fill and moves with the second one.
  EXPECT_EQ(cards[0].entries[0].soundbite_start, 1400);
  EXPECT_EQ(cards[0].entries[0].bite_end, 1406);
  EXPECT_EQ(cards[0].entries[0].select_start, 0);
  EXPECT_EQ(cards[1], other_card);
  EXPECT_TRUE(g.tc_corrections.empty());
}

TEST(TimecodelessClips, RefusalsLeaveTheGroupAsItWas) {
  const struct {
    const char* name;
    std::function<void(ExportGroup&)> edit;
    std::string log;
  } rows[] = {
      {"one timecoded file", [](ExportGroup& g) { g.files[2].timecode_start = "10:00:00:00"; }, ""},
      {"placements within 2 s", [](ExportGroup& g) { g.file_offsets[1].offset_ms = 601'900; }, ""},
      {"no lanes", [](ExportGroup& g) { g.transcription_lane_ids.clear(); },
       "[tcless] g1: no transcription_lane_ids — mapping skipped\n"},
      {"lanes without files", [](ExportGroup& g) { g.transcription_lane_ids = {"none"}; },
       "[tcless] g1: transcription lanes match no files — mapping skipped\n"},
      {"a clip without duration", [](ExportGroup& g) { g.files[1].duration_secs = 0; },
       "[tcless] g1: 'c1.x' has no duration — mapping skipped\n"},
      {"a clip sync did not place", [](ExportGroup& g) { g.file_offsets[1].excluded = true; },
       "[tcless] g1: 'c1.x' has no placement — mapping skipped\n"},
      {"a clip placed 3 s early", [](ExportGroup& g) { g.file_offsets[1].offset_ms = 597'000; },
       "[tcless] g1: shift sequence not monotonic (-3.00 after 0.00) — mapping skipped\n"},
      {"a shift falling back", [](ExportGroup& g) { g.file_offsets = {placed(g.files[0], 10'000), placed(g.files[1], 607'500)}; },
       "[tcless] g1: shift sequence not monotonic (7.50 after 10.00) — mapping skipped\n"},
      {"transcript past the back-to-back end",
       [](ExportGroup& g) { g.transcript->lines.push_back(line(1190, 1205)); },
       "[tcless] g1: transcript spans to 1205.00s > back-to-back end 1200.00s — already in placement space, mapping "
       "skipped\n"},
      {"transcript past the reported layout",
       [](ExportGroup& g) {
         // The second clip starts at 600 and lasts 600 s, so this layout ends at 1200 as the
         // back-to-back one does. The reason given is another: with a reported layout, a longer
         // transcript means that the layout belongs to something else.
         g.concat_layout_secs = {0, 600};
         g.transcript->lines.push_back(line(1190, 1205));
       },
       "[tcless] g1: transcript spans to 1205.00s but the reported layout ends at 1200.00s — the layout does not "
       "describe this transcript, mapping skipped\n"},
      {"a layout entry that is not a number",
       [](ExportGroup& g) { g.concat_layout_secs = {0, std::numeric_limits<double>::quiet_NaN()}; },
       "[tcless] g1: transcript spans to 660.00s but the reported layout ends at nans — the layout does not describe "
       "this transcript, mapping skipped\n"},
  };
  for (const auto& r : rows) {
    std::vector<ExportGroup> groups{untimed(0, 700)};
    r.edit(groups[0]);
    std::vector<ExportCard> cards{card_for("g1", 1300, 1305)};
    const auto before_groups = groups;
    const auto before_cards = cards;
    const std::string log = logged([&] { map_timecodeless_clips(groups, cards); });
    // The whole log is compared, so an empty string also checks that a refusal stayed silent.
    EXPECT_EQ(log, r.log) << r.name;
    EXPECT_EQ(as_text(groups), as_text(before_groups)) << r.name;
    EXPECT_EQ(as_text(cards), as_text(before_cards)) << r.name;
  }
}

TEST(TimecodelessClips, LayoutOfTheWrongLengthIsIgnored) {
  std::vector<ExportGroup> groups{untimed(0, 700)};
  // Three entries cannot be matched to two clips, so the back-to-back starts 0 and 600 are used.
  // Taken at its word, the entry 300 would send 650 to 1050 instead of 750.
  groups[0].concat_layout_secs = {0, 300, 900};
  std::vector<ExportCard> cards;
  const std::string log = logged([&] { map_timecodeless_clips(groups, cards); });
  EXPECT_EQ(log,
            "[tcless] g1: concat layout has 3 entries for 2 clips — ignoring it\n"
            "[tcless] g1: mapping 2 clips, shifts 0.00s … 100.00s\n");
  EXPECT_EQ(groups[0].transcript->lines[1].start_secs, 750);
}

TEST(TimecodelessClips, ReportedLayoutPlacesEachClip) {
  std::vector<ExportGroup> groups{untimed(20, 700)};
  // With a subject name set, the log uses it in place of the group's id.
  groups[0].subject_name = "Ana";
  groups[0].concat_start_secs = 10;
  groups[0].concat_layout_secs = {0, 620};  // the second clip starts at 630 s of the concatenation
  std::vector<ExportCard> cards;
  // The clips start at 10 + 0 and 10 + 620 = 630 in the stored times and are placed at 20 and 700,
  // so they shift by 10 and 70 s: 100 becomes 110 and 650 becomes 720.
  const std::string log = logged([&] { map_timecodeless_clips(groups, cards); });
  EXPECT_EQ(log, "[tcless] Ana: mapping 2 clips, shifts 10.00s … 70.00s\n");
  EXPECT_EQ(groups[0].transcript->lines[0].start_secs, 110);
  EXPECT_EQ(groups[0].transcript->lines[1].start_secs, 720);
}

}  // namespace
}  // namespace tobrel::export_
