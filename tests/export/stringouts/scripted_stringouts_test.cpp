// The scripted pass: the Takes tier of logged slates, the tiers put together from per-slate
// results, the string-outs of document scripts, and the pass's two roads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "export/passes/asset_registry.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {
namespace {

// These are positions on the tier, counted in frames from its start, not times inside a clip.
std::vector<int64_t> marker_frames(const PieceLayout& layout) {
  std::vector<int64_t> out;
  for (const auto& m : layout.markers) out.push_back(m.start_frames);
  return out;
}

std::vector<std::string> marker_values(const PieceLayout& layout) {
  std::vector<std::string> out;
  for (const auto& m : layout.markers) out.push_back(m.value);
  return out;
}

std::vector<std::string> clip_names(const PieceLayout& layout) {
  std::vector<std::string> out;
  // A missing display name gets a visible placeholder, so a test can tell an unnamed clip from one
  // with an empty name.
  for (const auto& c : layout.clips) out.push_back(c.display_name.value_or("<none>"));
  return out;
}

// Slates of one script, their rolls registered at 25 fps as the export registers them.
struct Slates {
  ScriptRecord script;
  std::vector<ExportGroup> groups;
  ExportTimelineState media = new_export_context();
  ExtractedTrackMap tracks;
  // The pass appends to this list during run(), so a test reads it afterwards.
  std::vector<std::string> notes;
  // Serves as both script lists of the context, since run() hands the script to the pass directly.
  std::vector<ScriptRecord> no_scripts;

  Slates() {
    script.id = "harbour";
    script.title = "Harbour";
    // The label takes its scene number from this slate: 12A gives "Harbour · 12".
    script.slates = {"12A"};
    script.lines = {{1, "Where were you", {}}, {2, "Down at the harbour", {}}};
    // Tier positions are counted at this rate, so a roll of 10 s takes up 250 frames.
    media.default_rate = 25;
  }

  // The returned reference points into a vector, so a later call may move the groups and leave it
  // dangling. Finish one slate before starting the next.
  ExportGroup& slate(const std::string& code) {
    ExportGroup g;
    g.id = "slate-" + code;
    g.short_code = code;
    g.script_id = script.id;
    groups.push_back(g);
    return groups.back();
  }
  void roll(ExportGroup& g, const std::string& name, const std::string& tc, double secs, bool registered = true) {
    ExportFile f;
    // The slate code is part of the path, so rolls of the same name on two slates stay separate
    // files.
    f.path = "/rolls/" + g.short_code + "/" + name;
    f.filename = name;
    f.file_type = "audio";
    f.duration_secs = secs;
    f.timecode_start = tc;
    f.frame_rate = 25;
    f.lane_id = "lane-1";
    g.files.push_back(f);
    // Without this step the file is in the group but has no asset to cut from, which is how tests
    // get a roll that cannot be placed.
    if (registered) register_file_asset(media, f, std::nullopt, 25);
  }
  // A refused roll goes into the refusals and not into the files. It yields no clip but still
  // counts as a roll when rolls are paired with take numbers.
  static void refused(ExportGroup& g, const std::string& name, const std::string& tc) {
    ExportRefusal r;
    r.file_path = "/rolls/" + g.short_code + "/" + name;
    r.filename = name;
    r.file_type = "audio";
    r.label_tc = tc;
    r.fps = 25;
    g.refusals.push_back(r);
  }
  // Returns the stored row so that a test can set more fields. The next take on the same group may
  // move the rows, so set them before adding another.
  static TakeRecord& take(ExportGroup& g, std::optional<uint32_t> n, const std::string& tc, bool circled = false) {
    TakeRecord t;
    t.slate = g.short_code;
    t.take = n;
    t.tc_in = tc;
    t.circled = circled;
    g.takes.push_back(t);
    return g.takes.back();
  }

  ScriptStringouts run() {
    ScriptPassContext context{no_scripts, no_scripts, groups, media, tracks, nullptr, notes};
    return run_scripted_performance_notes(context, script);
  }
};

// --- the Takes tier ------------------------------------------------------------------------

TEST(TakeStringout, MarkersSitAsFarInAsTheLogSaysClampedToTheRoll) {
  struct Case {
    std::string second_tc;
    int64_t second_frame;  // on the tier
  };
  // The first roll fills frames 0 to 249, so the second starts at 250. Five seconds in is 125
  // frames further, at 375. Thirty seconds would lie beyond the 10 s roll, so that marker is held
  // at the roll's last frame, 250 + 249.
  for (const Case& c : {Case{"01:01:05:00", 250 + 125}, Case{"01:01:30:00", 250 + 249}}) {
    SCOPED_TRACE(c.second_tc);
    Slates s;
    auto& g = s.slate("12A");
    s.roll(g, "R001.wav", "01:00:00:00", 10);
    s.roll(g, "R002.wav", "01:01:00:00", 10);
    Slates::take(g, 1, "01:00:00:00");
    Slates::take(g, 2, "01:01:00:00");
    // A sub-take shares its take number. There are three reads but only two numbers, so two rolls
    // still pair up.
    Slates::take(g, 2, c.second_tc).sub_take = "A";
    const auto out = s.run();
    ASSERT_EQ(out.takes.clips.size(), 2u);
    EXPECT_EQ(marker_values(out.takes), (std::vector<std::string>{"12A-1", "12A-2", "12A-2.A"}));
    EXPECT_EQ(marker_frames(out.takes), (std::vector<int64_t>{0, 250, c.second_frame}));
    EXPECT_EQ(out.take_counts, (TakeTierCounts{2, 3, 0, 0, 0, 0, 0}));
    ASSERT_EQ(out.tallies.size(), 1u);
    // In order: two rolls, none refused, two takes placed, three reads, none circled, and the
    // pairing held.
    EXPECT_EQ(out.tallies[0], (SlateTally{"12A", "pairing OK", 2, 0, 2, 3, 0, true}));
    EXPECT_TRUE(out.take_stringout);
  }
}

// Two cameras rolled the take: camera A's run at 25, camera B's at 29.97 drop frame 0.93 s later.
// Each run's label counts at its own camera's rate; read at the export's 25 camera B's would land
// 1.16 s in. A run that states no rate is read at the export's. The take is one read.
TEST(TakeStringout, EachCamerasRunCountsAtItsOwnRate) {
  struct Case {
    std::string b_fps;
    int64_t b_frame;
  };
  // In drop frame, the label 10:00:00;00 stands for 1078920 frames, or 35999.964 s at 30000/1001.
  // Another 29 frames give 36000.93 s, which is 0.93 s after camera A and lands on frame 23. Read
  // at 25, the same 29 frames stay 29.
  for (const Case& c : {Case{"29.97 DF", 23}, Case{"", 29}}) {
    SCOPED_TRACE(c.b_fps);
    Slates s;
    auto& g = s.slate("12A");
    s.roll(g, "R001.wav", "10:00:00:00", 10);
    auto& a = Slates::take(g, 1, "10:00:00:00", true);
    a.fps_label = "25";
    a.camera = "A";
    a.status = "NG";
    auto& b = Slates::take(g, 1, "10:00:00;29", true);
    b.fps_label = c.b_fps;
    b.camera = "B";
    b.status = "NG";
    const auto out = s.run();
    // Each camera's row keeps a marker of its own, while the clip and the counts treat the two
    // rows as one take.
    EXPECT_EQ(marker_values(out.takes), (std::vector<std::string>{"12A-1 ★", "12A-1 ★"}));
    EXPECT_EQ(marker_frames(out.takes), (std::vector<int64_t>{0, c.b_frame}));
    EXPECT_EQ(clip_names(out.takes), (std::vector<std::string>{"12A-1 ★ NG"}));
    EXPECT_EQ(out.take_counts, (TakeTierCounts{1, 1, 1, 1, 0, 0, 0}));
  }
}

TEST(TakeStringout, TwoTakesAtOneTimecodeLandOnNeighbouringFrames) {
  Slates s;
  auto& g = s.slate("12A");
  s.roll(g, "R001.wav", "01:00:00:00", 10);
  // Both rows log a time 2 s after the roll's label, yet the first marker is expected on frame 0
  // and not on 50. The take's own first row is at the head of the clip, and the second row, with
  // the same time, is moved on by one frame.
  Slates::take(g, 1, "01:00:02:00");
  Slates::take(g, 1, "01:00:02:00").sub_take = "A";
  // A timecode that cannot be read does not drop the row: its marker takes the next free frame, 2,
  // and the note says why.
  Slates::take(g, 1, "garbled");
  const auto out = s.run();
  EXPECT_EQ(marker_frames(out.takes), (std::vector<int64_t>{0, 1, 2}));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.takes.markers[2].note.rfind("log TC unreadable", 0), 0u);
}

TEST(TakeStringout, CircledTakeOnARefusedRollIsCountedAndNotedOnce) {
  Slates s;
  auto& g = s.slate("12A");
  s.roll(g, "R001.wav", "01:00:00:00", 10);
  Slates::refused(g, "R002.wav", "01:01:00:00");
  // Two take numbers face two rolls, one of them refused, so the pairing holds and take 2 falls on
  // the refused roll.
  Slates::take(g, 1, "01:00:00:00");
  Slates::take(g, 2, "01:01:00:00", true);
  const auto out = s.run();
  EXPECT_EQ(out.take_counts.refused_rolls, 1u);
  EXPECT_EQ(out.take_counts.circled_on_refused, 1u);
  EXPECT_EQ(out.refused_roll_notes, (std::vector<std::string>{
                                        "SCRIPTS — 12A take 2 — roll refused at sync (R002.wav), not in this "
                                        "export: read 12A-2 ★"}));
  // The refused-roll note already accounts for the circled read, which must not be reported a
  // second time here.
  EXPECT_TRUE(out.not_placed_notes.empty());
  EXPECT_EQ(out.takes.clips.size(), 1u);
  EXPECT_EQ(out.tallies[0], (SlateTally{"12A", "pairing OK (1 roll refused at sync)", 1, 1, 1, 2, 1, true}));
  // The Lines tier repeats the note without its "SCRIPTS — " prefix and with a closing remark
  // added.
  EXPECT_NE(std::find(out.lines_notes.begin(), out.lines_notes.end(),
                      "12A take 2 — roll refused at sync (R002.wav), not in this export: read 12A-2 ★ — nothing to "
                      "pull"),
            out.lines_notes.end());
}

TEST(TakeStringout, CountsThatDisagreeShipEveryPlayableRollUnnamed) {
  Slates s;
  auto& g = s.slate("12A");
  s.roll(g, "R001.wav", "01:00:00:00", 10);
  s.roll(g, "R002.wav", "01:01:00:00", 10);
  Slates::refused(g, "R003.wav", "01:02:00:00");
  Slates::take(g, 1, "01:00:00:00", true);
  Slates::take(g, 2, "01:01:00:00");
  Slates::take(g, 3, "01:02:00:00");
  // The first three takes carry the same timecodes as the three rolls, but a fourth number breaks
  // the count, and then no roll is paired, not even by its time.
  Slates::take(g, 4, "01:03:00:00", true);
  const auto out = s.run();
  const std::string pairing = "COUNTS DISAGREE (3 rolls, 4 take numbers)";
  // An unpaired roll must not claim a take number, so its clip stays unnamed and its marker shows
  // the file name with the reason as its note.
  EXPECT_EQ(clip_names(out.takes), (std::vector<std::string>{"<none>", "<none>"}));
  EXPECT_EQ(marker_values(out.takes), (std::vector<std::string>{"R001.wav", "R002.wav"}));
  EXPECT_EQ(marker_frames(out.takes), (std::vector<int64_t>{0, 250}));
  for (const auto& m : out.takes.markers) {
    EXPECT_EQ(m.note, pairing);
    EXPECT_EQ(m.kind, k_kind_plain);
  }
  // Only the circled reads, 1 and 4, get a note of their own; takes 2 and 3 show up in the counts
  // alone.
  EXPECT_EQ(out.not_placed_notes,
            (std::vector<std::string>{"SCRIPTS — NOT PLACED: circled read 12A-1 ★ on slate 12A — " + pairing,
                                      "SCRIPTS — NOT PLACED: circled read 12A-4 ★ on slate 12A — " + pairing}));
  // The note names no take, unlike on a slate that paired, because nothing tells which take the
  // refused roll held.
  EXPECT_EQ(out.refused_roll_notes,
            (std::vector<std::string>{"SCRIPTS — 12A — roll refused at sync (R003.wav), not in this export"}));
  EXPECT_EQ(out.take_counts, (TakeTierCounts{0, 4, 2, 0, 1, 1, 0}));
  EXPECT_FALSE(out.tallies[0].paired);
  EXPECT_EQ(out.tallies[0].takes_placed, 0u);
}

TEST(TakeStringout, NotPlacedNotesFollowEveryOtherNoteOfTheScript) {
  Slates s;
  auto& a = s.slate("12A");
  s.roll(a, "R001.wav", "01:00:00:00", 10, false);
  Slates::take(a, 1, "01:00:00:00", true);
  // A row without a number takes no part in the pairing, so one roll still faces one take. Being
  // circled, it must still be reported.
  Slates::take(a, std::nullopt, "", true);
  auto& b = s.slate("12B");
  s.roll(b, "R005.wav", "02:00:00:00", 10, false);
  // This take is not circled, so its roll gets a note but there is no NOT PLACED entry for it.
  Slates::take(b, 1, "02:00:00:00");
  auto& short_roll = s.slate("13");
  // At 25 fps, 0.01 s is a quarter of a frame, so there is no whole frame to place.
  s.roll(short_roll, "R009.wav", "03:00:00:00", 0.01);
  Slates::take(short_roll, 1, "03:00:00:00", true);
  // Slates without rolls: tallies only.
  auto& c = s.slate("14");
  Slates::take(c, std::nullopt, "", true);
  const auto out = s.run();
  EXPECT_TRUE(out.takes.clips.empty());
  const std::vector<std::string> not_placed = {
      "SCRIPTS — NOT PLACED: circled read 12A-1 ★ on slate 12A — its roll R001.wav has no placeable audio asset",
      "SCRIPTS — NOT PLACED: circled read 12A-? ★ on slate 12A — the row carries no take number",
      "SCRIPTS — NOT PLACED: circled read 13-1 ★ on slate 13 — its roll R009.wav is shorter than one frame",
      "SCRIPTS — NOT PLACED: circled read 14-? ★ on slate 14 — the row carries no take number"};
  EXPECT_EQ(out.not_placed_notes, not_placed);
  // Take 12A-1 is mentioned twice: once here for its roll, and once in the closing block for the
  // circled read.
  std::vector<std::string> expected = {
      "SCRIPTS — 12A take 1 (R001.wav) has no placeable audio asset and is not in the take stringout",
      "SCRIPTS — 12B take 1 (R005.wav) has no placeable audio asset and is not in the take stringout",
      "SCRIPTS — 13 take 1 (R009.wav) is shorter than one frame and is not in the take stringout"};
  expected.insert(expected.end(), not_placed.begin(), not_placed.end());
  // Only the start of the list is compared, so further notes may follow. The size check has to
  // come first and stop the test, or the iterator range below could run past the end.
  ASSERT_GE(s.notes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(s.notes.begin(), s.notes.begin() + static_cast<long>(expected.size())), expected);
  ASSERT_EQ(out.tallies.size(), 4u);
  // No rolls and no take numbers agree with each other, so the pairing is OK, while the unnumbered
  // row still counts as one read and one circled read.
  EXPECT_EQ(out.tallies[3], (SlateTally{"14", "pairing OK", 0, 0, 0, 1, 1, true}));
}

// --- tiers from per-slate results ------------------------------------------------------------

PerformancePiece piece(const std::string& name, bool circled = false, bool bsf = false, bool marked = true) {
  PerformancePiece p;
  p.clip.display_name = name;
  p.clip.out_secs = 1;
  // One second equals 25 frames only at 25 fps, the rate that the tier tests pass in.
  p.length_frames = 25;
  p.circled = circled;
  p.bsf = bsf;
  // A piece without a marker joins the piece before it with no gap; see the frames checked for the
  // circled tier.
  if (marked) p.markers.push_back({name, "", 0, k_kind_ordinary});
  return p;
}

// The smallest placed line decides where the slate stands in the Performance tier; null means that
// no line was placed.
FindAllResult result(const std::string& slate, std::optional<uint32_t> smallest, std::vector<PerformancePiece> pieces) {
  FindAllResult r;
  r.group_name = slate;
  r.smallest_line = smallest;
  r.pieces = std::move(pieces);
  r.instrument = "transcript matcher (aligner model not present)";
  return r;
}

// Roll index and read start decide the order within one line and slate. The label plays no part,
// so tests can choose labels that disagree with that order.
LineClip line_clip(uint32_t line, const std::string& label, size_t roll, double read_start) {
  LineClip c;
  c.line_number = line;
  c.label = label;
  c.roll_index = roll;
  c.read_start_secs = read_start;
  c.clip.display_name = label;
  c.clip.out_secs = 2;
  c.clip.kind = k_kind_ordinary;
  return c;
}

ScriptRecord two_line_script() {
  ScriptRecord s;
  s.id = "harbour";
  s.title = "Harbour";
  // The spaces around the first text matter: the Lines tier is expected to trim them before using
  // the text as a marker note.
  s.lines = {{1, "  Where were you ", {}}, {2, "Down at the harbour", {}}};
  return s;
}

TEST(SlateTiers, PerformanceOrdersSlatesByTheirFirstPlacedLine) {
  ScriptStringouts out;
  std::vector<FindAllResult> results = {result("10", 3, {piece("10 a")}), result("12", 1, {piece("12 a")}),
                                        result("14", std::nullopt, {piece("14 a")}),
                                        result("11", std::nullopt, {piece("11 a")})};
  build_slate_tiers(out, two_line_script(), results, 25);
  EXPECT_EQ(clip_names(out.performance), (std::vector<std::string>{"12 a", "10 a", "11 a", "14 a"}));
  ASSERT_EQ(out.records.size(), 4u);
  EXPECT_EQ(out.records[0].group_name, "10");  // kept in slate order
}

TEST(SlateTiers, CircledTierSetsBsfReadsApart) {
  {
    ScriptStringouts out;
    build_slate_tiers(out, two_line_script(),
                      {result("10", 1, {piece("c1", true), piece("b1", false, true), piece("plain")}),
                       result("11", 1, {piece("c2", true, false, false), piece("b2", false, true)})},
                      25);
    // The piece that is neither circled nor BSF is left out, and both circled reads come before
    // the BSF ones, whichever slate they are from.
    EXPECT_EQ(clip_names(out.circled), (std::vector<std::string>{"c1", "c2", "b1", "b2"}));
    EXPECT_EQ(marker_values(out.circled), (std::vector<std::string>{"c1", "— BSF —", "b1", "b2"}));
    // c2 carries no marker, so it runs on from c1 without a lead; b1's lead comes before its markers.
    EXPECT_EQ(marker_frames(out.circled), (std::vector<int64_t>{0, 100, 101, 175}));
  }
  ScriptStringouts out;
  // With no circled read the tier stays empty; BSF reads alone do not open it.
  build_slate_tiers(out, two_line_script(), {result("10", 1, {piece("b1", false, true)})}, 25);
  EXPECT_TRUE(out.circled.clips.empty());
  EXPECT_TRUE(out.circled.markers.empty());
}

TEST(SlateTiers, LinesFollowThePerformanceOrderThenRollsAndReads) {
  auto early = result("14", 1, {});
  auto late = result("10", 2, {});
  late.line_clips = {line_clip(1, "10-1", 0, 5), line_clip(2, "10-1", 0, 9)};
  // Given out of order: roll 1 comes before roll 0, and within roll 0 the read at 50 s comes
  // before the one at 20 s.
  early.line_clips = {line_clip(1, "14-2", 1, 3), line_clip(1, "14-1", 0, 50), line_clip(1, "14-1b", 0, 20)};
  ScriptStringouts out;
  build_slate_tiers(out, two_line_script(), {late, early}, 25);
  EXPECT_EQ(clip_names(out.lines), (std::vector<std::string>{"14-1b", "14-1", "14-2", "10-1", "10-1"}));
  EXPECT_EQ(out.lines_clip_count, 5u);
  EXPECT_EQ(out.lines_with_clips, 2u);
  ASSERT_GE(out.lines.markers.size(), 2u);
  EXPECT_EQ(out.lines.markers[0].value, "— Line 1 —");
  EXPECT_EQ(out.lines.markers[0].note, "Where were you");
  EXPECT_EQ(out.lines.markers[1].value, "14-1b");
  EXPECT_EQ(out.lines.markers[1].note, "line 1");
  // The line heading and the first clip's marker belong at the same frame, so the clip's marker
  // gives way by one.
  EXPECT_EQ(out.lines.markers[1].start_frames, out.lines.markers[0].start_frames + 1);
  // This wording follows from the instrument name set in result(); an aligner's name gives another
  // opening note.
  EXPECT_EQ(out.lines_notes.front(),
            "line pulls ship at transcript bounds; the Performance tier's verified edges are the listening-checked cut");
}

TEST(SlateTiers, LinesNotes) {
  struct Case {
    // One and three cover the singular and plural wording; zero must leave the note out.
    size_t unlogged;
    bool with_lines;
    std::vector<std::string> notes;
  };
  const std::string recovered =
      "10 · 10-3 was recovered by listening and carries no per-line spans — it ships in — Performance only";
  const std::string refused = "12A — roll refused at sync (R003), not in this export — nothing to pull";
  const std::vector<Case> cases = {
      {1, false, {recovered, refused, "1 unlogged read answers to no logged take and ships in — Performance only"}},
      {3, false, {recovered, refused, "3 unlogged reads answer to no logged take and ship in — Performance only"}},
      {0, true,
       {"line pulls ship at the aligner's measured bounds; the Performance tier's verified edges are the "
        "listening-checked cut",
        recovered, refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unlogged);
    auto r = result("10", 1, {});
    r.recovered_labels = {"10-3"};
    // These reads were shipped without a logged take, so the Lines tier can only point to where
    // they went.
    r.counts.unlogged_shipped = c.unlogged;
    r.instrument = "script-first aligner";
    // Without a line clip there is nothing for the note on bounds to describe, so it is expected
    // only in the last case.
    if (c.with_lines) r.line_clips = {line_clip(1, "10-1", 0, 0)};
    ScriptStringouts out;
    // Set by hand, as no Takes tier runs here. The prefix and the closing remark are changed when
    // the note moves to the Lines tier.
    out.refused_roll_notes = {"SCRIPTS — 12A — roll refused at sync (R003), not in this export"};
    build_slate_tiers(out, two_line_script(), {r}, 25);
    EXPECT_EQ(out.lines_notes, c.notes);
  }
}

// --- document scripts ----------------------------------------------------------------------

struct Document {
  ScriptRecord script;
  std::vector<ExportGroup> groups;
  ExportTimelineState media = new_export_context();
  ExtractedTrackMap tracks;
  // Tests fill this by hand, so the tiers are built from known reads without any matching.
  PerformanceDocument document;
  std::vector<std::string> notes;

  Document() {
    script.id = "confession";
    script.title = "Confession";
    script.source = "document";
    script.document_path = "/docs/Confession.fdx";
    for (uint32_t n = 1; n <= 4; ++n) script.lines.push_back({n, fmt::format("line {} text", n), {}});
    media.default_rate = 25;
  }
  // As with slate(), adding another group may move the earlier ones and leave their references
  // dangling.
  ExportGroup& group(const std::string& id) {
    ExportGroup g;
    g.id = id;
    g.subject_name = "Ana";
    groups.push_back(g);
    return groups.back();
  }
  // A 60 s roll at the group's start that heard the script.
  DocumentTakeResult& roll(ExportGroup& g, const std::string& name, bool usable = true) {
    ExportFile f;
    f.path = "/rolls/" + g.id + "/" + name;
    f.filename = name;
    f.file_type = "audio";
    f.duration_secs = 60;
    f.frame_rate = 25;
    f.lane_id = "lane-1";
    f.doc_scripts = {{script.id, 4, 0}};
    g.files.push_back(f);
    register_file_asset(media, f, std::nullopt, 25);
    // The key joins script, group and file path, so the path has to be the very one stored in the
    // group's file.
    auto& entry = document.takes[{script.id, g.id, f.path}];
    // An entry marked as not usable still counts its roll, but as one that gave no reads.
    entry.has_performances = usable;
    return entry;
  }
  static ScriptPerformance read(std::vector<uint32_t> lines, std::vector<std::pair<double, double>> spans) {
    ScriptPerformance p;
    p.line_numbers = std::move(lines);
    p.read_spans = std::move(spans);
    // The read starts where its first span starts; without spans it falls back to 0 instead of
    // reading an empty list.
    p.start_secs = p.read_spans.empty() ? 0 : p.read_spans.front().first;
    return p;
  }
  ScriptStringouts run() {
    ScriptStringouts out;
    // Calls the builder directly, past the pass, so the prepared document is used as it stands.
    build_document_stringouts(out, script, groups, document, media, tracks, notes);
    return out;
  }
};

std::vector<std::string> read_labels(const ScriptStringouts& out) {
  std::vector<std::string> labels;
  for (const auto& m : out.performance.markers) labels.push_back(m.value + ": " + m.note);
  return labels;
}

TEST(DocumentStringouts, ReadsAreNamedByTheLinesTheyCover) {
  Document d;
  auto& g = d.group("g1");
  auto& entry = d.roll(g, "A.wav");
  entry.performances = {Document::read({1, 2, 3, 4}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}),
                        Document::read({3, 4}, {{12, 13}, {14, 15}}), Document::read({1}, {{20, 21}}),
                        Document::read({3}, {{30, 31}})};
  entry.false_starts = {{3, 30.0}};
  entry.recovered_reads = {{4, 14.0}};
  const auto out = d.run();
  EXPECT_EQ(read_labels(out), (std::vector<std::string>{"read 1: full read", "read 2: pickup L3–L4",
                                                        "read 3: L1", "read 4: false start L3"}));
  EXPECT_EQ(clip_names(out.performance)[0], "Confession · read 1");
  EXPECT_EQ(out.document_counts, (DocumentReadCounts{3, 1, 4, 1, 0, 0, 1, 1}));
  ASSERT_EQ(out.records.size(), 1u);
  // The three other reads cover 4, 2 and 1 lines.
  EXPECT_EQ(out.records[0].line_clips.size(), 7u);  // none from the false start
  EXPECT_EQ(out.records[0].group_name, "g1");
  EXPECT_EQ(out.records[0].sequence_name, "Confession · Ana — Performance");
  EXPECT_EQ(out.records[0].instrument, "transcript matcher");
  EXPECT_EQ(out.lines_clip_count, 7u);
  EXPECT_EQ(out.lines_with_clips, 4u);
  // With a single instrument in use, the note can name its bounds outright.
  EXPECT_EQ(out.lines_notes, (std::vector<std::string>{"line pulls ship at the transcript's bounds, exactly as the reads do"}));
  // The first line clip: its span widened by 12 frames each side.
  ASSERT_FALSE(out.lines.clips.empty());
  EXPECT_DOUBLE_EQ(out.lines.clips[0].in_secs, 1 - 0.48);
  EXPECT_DOUBLE_EQ(out.lines.clips[0].out_secs, 2 + 0.48);
}

// A read on a camera whose label runs three frames ahead of its sound is pulled where sync put the
// camera, on the clock the transcript shares with the recorder: its words with the pad either side.
TEST(DocumentStringouts, ReadsOnACameraArePulledWhereSyncPutIt) {
  Document d;
  auto& g = d.group("g1");
  // This is the recorder's lane, which makes the recorder's clock the one that the transcript
  // times are on.
  g.transcription_lane_ids = {"T"};
  auto file = [](std::string name, std::string type, std::string lane, std::string tc, double secs) {
    ExportFile f;
    f.path = "/rolls/g1/" + name;
    f.filename = std::move(name);
    f.file_type = std::move(type);
    f.lane_id = std::move(lane);
    f.timecode_start = std::move(tc);
    f.duration_secs = secs;
    f.frame_rate = 25;
    return f;
  };
  ExportFile roll = file("R001.wav", "audio", "T", "10:00:00:00", 60);
  // The sample count puts the recorder's start at 36000 s, which is 10:00:00:00.
  roll.time_reference_samples = uint64_t{36000} * 48000;
  roll.sample_rate = 48000;
  ExportFile camera = file("B001C001.mov", "video", "B", "10:00:01:03", 30);  // it rolled at 10:00:01:00
  camera.doc_scripts = {{d.script.id, 4, 0}};
  g.files = {roll, camera};
  register_file_asset(d.media, roll, 0.0, 25);
  // Placed at 1.0 s, where the camera really began, while its label claims 1.12 s.
  register_file_asset(d.media, camera, 1.0, 25);
  auto& entry = d.document.takes[{d.script.id, g.id, camera.path}];
  entry.has_performances = true;
  entry.performances = {Document::read({1}, {{36005, 36006}})};
  const auto out = d.run();
  ASSERT_EQ(out.lines.clips.size(), 1u);
  // The words at 36005 s are 5 s after the recorder's start and so 4 s into the camera. Going by
  // the label would give 3.88 s and pull the clip three frames early. The pad is 12 frames, or
  // 0.48 s, on either side.
  EXPECT_NEAR(out.lines.clips[0].in_secs, 1 + 4 - 0.48, 1e-6);
  EXPECT_NEAR(out.lines.clips[0].out_secs, 1 + 5 + 0.48, 1e-6);
}

TEST(DocumentStringouts, ResetsBetweenMergedSpansAreCountedAndTimed) {
  Document d;
  auto& g = d.group("g1");
  d.roll(g, "A.wav").performances = {Document::read({1, 2, 3}, {{10, 12}, {15.5, 16.5}, {20, 21}})};
  const auto out = d.run();
  // Three spans make three pieces but one read, so there is a single marker for the whole run.
  EXPECT_EQ(read_labels(out), (std::vector<std::string>{"read 1: L1–L3 · resets removed (5.1 s)"}));
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].pieces.size(), 3u);
  EXPECT_EQ(out.records[0].counts.resets_removed, 2u);
  // The two gaps, 12 to 15.5 and 16.5 to 20, add up to 7 s. Each loses 0.48 s of pad on both
  // sides, which takes off 1.92 and leaves 5.08, shown as 5.1 in the label.
  EXPECT_NEAR(out.records[0].interior_secs, 5.08, 1e-9);
  EXPECT_TRUE(out.records[0].pieces[0].gap);
  EXPECT_FALSE(out.records[0].pieces[1].gap);
}

TEST(DocumentStringouts, ReadsOutsideTheRollTakeNoNumber) {
  Document d;
  auto& g = d.group("g1");
  // The roll lasts 60 s, so the read at 100 s lies outside it. It is dropped before the numbering,
  // and the read listed second becomes read 1.
  d.roll(g, "A.wav").performances = {Document::read({1}, {{100, 101}}), Document::read({2}, {{5, 6}})};
  const auto out = d.run();
  EXPECT_EQ(read_labels(out), (std::vector<std::string>{"read 1: pickup L2"}));
  EXPECT_EQ(out.document_counts.reads, 1u);
}

TEST(DocumentStringouts, GroupsGiveRecordsInOrderAndUnusableRollsAreCounted) {
  Document d;
  auto& g1 = d.group("g1");
  d.roll(g1, "A.wav").performances = {Document::read({1}, {{5, 6}})};
  auto& g2 = d.group("g2");
  auto& heard = d.roll(g2, "B.wav");
  // Marks the roll's reads as found in the decoded audio, which changes the instrument named in
  // this group's record.
  heard.heard = true;
  heard.performances = {Document::read({1}, {{8, 9}})};
  // The correction belongs to one file path and is taken off the read's time, as the in point
  // below shows.
  d.groups[1].tc_corrections = {{d.groups[1].files[0].path, 2.0}};
  auto& g3 = d.group("g3");
  d.roll(g3, "C.wav", false);
  d.roll(g3, "D.wav", false);
  const auto out = d.run();
  // Group g3 has only unusable rolls, so it gives no record, though its two rolls are still
  // counted.
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].group_name, "g1");
  EXPECT_EQ(out.records[1].group_name, "g2");
  EXPECT_EQ(out.records[1].instrument, "decoded audio");
  // Numbering runs on across groups: the first read of g2 is read 2, not a new read 1.
  EXPECT_EQ(clip_names(out.performance), (std::vector<std::string>{"Confession · read 1", "Confession · read 2"}));
  // The read at 8 s loses the 2 s of correction and then the 0.48 s of pad, which gives 5.52.
  EXPECT_DOUBLE_EQ(out.performance.clips[1].in_secs, 8 - 2.0 - 0.48);
  EXPECT_EQ(out.document_counts.rolls, 2u);
  EXPECT_EQ(out.document_counts.rolls_unusable, 2u);
  EXPECT_EQ(out.document_counts.rolls_heard, 1u);
  // The two groups used different instruments, so the note can no longer name a single one.
  EXPECT_EQ(out.lines_notes,
            (std::vector<std::string>{"line pulls ship at each scene's span instrument's bounds, exactly as the reads do"}));
}

// --- the pass ------------------------------------------------------------------------------

TEST(ScriptedPass, ScriptWithNothingGivesEmptyTiersWithTheSwitchSet) {
  Slates s;
  const auto out = s.run();
  // The switch says that the pass ran its Takes tier, not that the tier has anything in it.
  EXPECT_TRUE(out.take_stringout);
  EXPECT_EQ(out.label, "Harbour · 12");
  for (const auto* tier : {&out.takes, &out.circled, &out.performance, &out.lines}) {
    EXPECT_TRUE(tier->clips.empty());
    EXPECT_TRUE(tier->markers.empty());
  }
  EXPECT_TRUE(out.lines_notes.empty());
  EXPECT_TRUE(out.not_placed_notes.empty());
  EXPECT_TRUE(out.tallies.empty());
  EXPECT_EQ(out.take_counts, TakeTierCounts{});
  EXPECT_EQ(out.document_counts, DocumentReadCounts{});
  EXPECT_TRUE(s.notes.empty());
}

TEST(ScriptedPass, DocumentIsBuiltOnceForEveryDocumentScript) {
  Document d;
  ScriptRecord other = d.script;
  // Copied from the first script, so it is a document script too and differs only in id, title and
  // path.
  other.id = "other";
  other.title = "Other";
  other.document_path = std::nullopt;
  const std::vector<ScriptRecord> scripts = {d.script, other};
  int builds = 0;
  // Both calls below share this one context, which is where the document has to be kept between
  // them.
  ScriptPassContext context{scripts, scripts, d.groups, d.media, d.tracks, nullptr, d.notes};
  // Replaces the real builder through the context and counts its calls. The document it returns
  // holds no takes, only a note on shared lines for the second script.
  context.build_document = [&](const auto&, const auto&, const auto&, const auto&, const auto&, AlignerState*) {
    ++builds;
    PerformanceDocument doc;
    // Keyed by script id, so the first script must come out without such notes and the second with
    // them.
    doc.shared_line_notes["other"] = {{"Confession", 2}};
    return doc;
  };
  const auto first = run_scripted_performance_notes(context, scripts[0]);
  const auto second = run_scripted_performance_notes(context, scripts[1]);
  EXPECT_EQ(builds, 1);
  // No group names either script: only who it is.
  EXPECT_EQ(first.script_id, "confession");
  EXPECT_EQ(first.title, "Confession");
  EXPECT_EQ(first.label, "Confession");
  EXPECT_EQ(first.scene_number, "");
  // Only the last part of the path is kept; a script without a path gives an empty name.
  EXPECT_EQ(first.document_filename, "Confession.fdx");
  EXPECT_TRUE(first.records.empty());
  EXPECT_TRUE(first.performance.clips.empty());
  EXPECT_TRUE(first.lines_notes.empty());
  EXPECT_TRUE(first.shared_line_notes.empty());
  EXPECT_EQ(first.document_counts, DocumentReadCounts{});
  EXPECT_TRUE(first.take_stringout);
  EXPECT_EQ(second.document_filename, "");
  // The second script finds its notes in the document built during the first call, which shows
  // that the stored document is really used.
  EXPECT_EQ(second.shared_line_notes, (std::vector<std::pair<std::string, uint64_t>>{{"Confession", 2}}));
}

}  // namespace
}  // namespace tobrel::export_
