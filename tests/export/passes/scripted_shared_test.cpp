/*
 * Checks the small shared helpers that turn scripts, takes, timecodes and media files into the
 * labels, positions and clips of an export. Take records give names and grades, and the same
 * grades pick the best take to name a clip after. Timecode labels are counted at a take's own rate
 * where it states one, then become seconds or frames within a clip. Media lookup goes through an
 * export context and a map of extracted tracks, and layout places pieces and markers on one frame
 * axis. Most checks are tables of inputs with the expected result beside them.
 */
#include "export/passes/scripted_shared.hpp"
#include "timebase/timebase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tobrel::export_ {
namespace {

ScriptRecord script(std::string id, std::vector<std::string> slates, std::string title = "Kitchen") {
  ScriptRecord s;
  s.id = std::move(id);
  s.slates = std::move(slates);
  s.title = std::move(title);
  return s;
}

// The slate is "12A" throughout, so a test that needs another one sets it afterwards.
TakeRecord take(std::optional<uint32_t> number, std::optional<std::string> sub = std::nullopt, bool circled = false,
                std::optional<std::string> status = std::nullopt) {
  TakeRecord t;
  t.slate = "12A";
  t.take = number;
  t.sub_take = std::move(sub);
  t.circled = circled;
  t.status = std::move(status);
  return t;
}

TEST(ScriptedNames, ScriptsAndGroups) {
  const struct {
    std::vector<std::string> slates;
    const char* scene;
  } rows[] = {{{" 07b "}, "07"}, {{"12A"}, "12"}, {{"B12"}, "B12"}, {{"", "3"}, "s1"}, {{" \t"}, "s1"}, {{}, "s1"}};
  // Only the first slate is looked at: {"", "3"} gives the script's id, not 3. Letters after
  // leading digits are dropped and the digits kept as typed, so " 07b " gives "07", while "B12"
  // starts with a letter and stays whole.
  for (const auto& r : rows) EXPECT_EQ(script_scene_number(script("s1", r.slates)), r.scene) << r.scene;
  EXPECT_EQ(script_display_label(script("s1", {"12A"})), "Kitchen · 12");

  auto doc = script("s1", {});
  EXPECT_FALSE(is_document_script(doc));
  // The source is compared with its case, so "Document" does not make a document script.
  doc.source = "Document";
  EXPECT_FALSE(is_document_script(doc));
  doc.source = "document";
  EXPECT_TRUE(is_document_script(doc));

  ExportGroup g;
  g.id = "g";
  EXPECT_EQ(group_display_name(g), "");
  g.takes = {take(1), take(2)};
  // Without a short code the first take's slate names the group. A short code goes ahead of it and
  // is shown as typed, spaces included.
  g.takes[0].slate = "7B";
  EXPECT_EQ(group_display_name(g), "7B");
  g.short_code = " AC ";
  EXPECT_EQ(group_display_name(g), " AC ");
  EXPECT_EQ(name_or_unnamed(""), "Unnamed");
  EXPECT_EQ(name_or_unnamed("Ana"), "Ana");

  EXPECT_FALSE(group_uses_script(doc, g));
  g.script_id = "s1";
  EXPECT_TRUE(group_uses_script(doc, g));
  g.files.resize(2);
  // The id sits in the second entry of the second file, so a search that stopped at the first of
  // either would miss it.
  g.files[1].doc_scripts = {{"other", 3, 0}, {"s1", 1, 0}};
  EXPECT_TRUE(name_in_use(g.files, "s1"));
  EXPECT_FALSE(name_in_use(g.files, "s2"));
}

TEST(ScriptedNames, TakeLabelsGradesAndNotes) {
  // Grade 0 is circled, 2 is NG and 1 is everything else, so a lower grade is better. NG is
  // matched after trimming but with its case, which leaves "ng" at 1. In the clip label a sub-take
  // replaces the take number, so take 3 with sub-take " 2 " is "12A-2" there and "12A-3.2" in the
  // full label.
  const struct {
    TakeRecord take;
    const char *label, *clip_label;
    uint8_t grade;
  } rows[] = {
      {take(3, " 2 ", true), "12A-3.2 ★", "12A-2 ★", 0},
      {take(std::nullopt), "12A-?", "12A-?", 1},
      {take(4, "  ", false, " NG "), "12A-4", "12A-4 NG", 2},
      {take(5, std::nullopt, true, "NG"), "12A-5 ★", "12A-5 ★ NG", 0},  // circled wins over NG
      {take(6, std::nullopt, false, "ng"), "12A-6", "12A-6 ng", 1},
      {take(7, "b", false, "BSF"), "12A-7.b", "12A-b BSF", 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(take_label("12A", r.take), r.label);
    EXPECT_EQ(take_clip_label("12A", r.take), r.clip_label);
    EXPECT_EQ(take_grade(r.take), r.grade) << r.label;
  }

  // The parts come in a fixed order, whatever is set: the timecode warning, the status, the
  // length, then the note. Missing parts leave no stray dot behind, and a take with none of them
  // gives an empty text.
  auto t = take(1, std::nullopt, false, " false start ");
  t.read_secs = 12.25;
  EXPECT_EQ(take_note_text(t, true), "log TC unreadable · false start · 12.3\"");
  t.note = "  boom in shot ";
  t.status.reset();
  t.read_secs = 2.96;
  EXPECT_EQ(take_note_text(t, false), "3\" · boom in shot");
  EXPECT_EQ(take_note_text(take(1), false), "");
}

TEST(ScriptedNames, NumbersAndSlates) {
  const struct {
    double v;
    const char* text;
  } tenths[] = {{12.25, "12.3"}, {2.96, "3"}, {0.3, "0.3"}, {0.04, "0"}, {-1.25, "-1.3"}, {7.0, "7"}, {0.05, "0.1"}};
  // Halves round away from zero, and a trailing ".0" is dropped. 12.25 is exact in binary, so
  // formatting that rounds ties to even would give 12.2 where 12.3 is wanted.
  for (const auto& r : tenths) EXPECT_EQ(format_tenths(r.v), r.text) << r.v;
  EXPECT_EQ(join_with_dot("", "b"), "b");
  EXPECT_EQ(join_with_dot("a", "b"), "a · b");

  using Split = std::pair<std::optional<uint64_t>, std::string>;
  // Leading digits become the number and the rest stays as text. Leading zeros vanish, and digits
  // too large for 64 bits give no number but keep the suffix.
  EXPECT_EQ(split_take_label("12A"), (Split{12, "A"}));
  EXPECT_EQ(split_take_label("B"), (Split{std::nullopt, "B"}));
  EXPECT_EQ(split_take_label("007"), (Split{7, ""}));
  EXPECT_EQ(split_take_label("18446744073709551615x"), (Split{UINT64_MAX, "x"}));
  EXPECT_EQ(split_take_label("18446744073709551616x"), (Split{std::nullopt, "x"}));  // overflows
  EXPECT_EQ(split_take_label(""), (Split{std::nullopt, ""}));

  // Stable: two slates shown alike keep their order.
  std::vector<ExportGroup> groups;
  // Slates with a number come first, ordered by value and then suffix: 2, 10, 10A. Compared as
  // text, "10" would come before "2". Those without a number follow, the empty one ahead of "B".
  // The ids record the input position, which shows that the two "10" and the two "10A" keep their
  // order.
  for (const char* code : {"B", "10A", "10", "2", "10", "", "10A"}) {
    ExportGroup g;
    g.short_code = code;
    g.id = fmt::format("g{}", groups.size());
    groups.push_back(g);
  }
  std::stable_sort(groups.begin(), groups.end(), slate_group_order);
  std::vector<std::string> ids;
  for (const auto& g : groups) ids.push_back(g.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"g3", "g2", "g4", "g1", "g6", "g5", "g0"}));
}

// A logged take's labels count at the rate its log row states, drop frame by its ';' or by a DF
// there; a take that states none is read at the caller's rate.
TEST(ScriptedTime, TakeLabelsAtTheirOwnRate) {
  // In drop frame, minute 1 skips the numbers 00 and 01, so 00:01:00;02 is frame 60 × 30 + 2 - 2 =
  // 1800, and 1800 × 1001 / 30000 is 60.06 s. The label "23.98" stands for the exact 24000/1001. A
  // rate that can't be read, like "fast", counts as none: 10 s and 12 frames at the fallback of 24
  // is 10.5.
  const struct {
    const char* fps_label;
    const char* label;
    double fallback;
    std::optional<double> secs;
  } rows[] = {
      {"29.97 DF", "00:01:00;02", 23.976, 1800 * 1001.0 / 30000},  // 60.06 s; at 23.976 it would be 60.14
      {"29.97 DF", "00:01:00:02", 25.0, 1800 * 1001.0 / 30000},    // the log's DF over a label typed with ':'
      {"29.97", "00:01:00;02", 25.0, 1800 * 1001.0 / 30000},
      {"23.98", "10:00:00:12", 29.97, (36000 * 24 + 12) * 1001.0 / 24000},
      {"25", " 00:00:10:05 ", 23.976, 10.2},
      {"", "00:00:10:12", 24.0, 10.5},
      {"fast", "00:00:10:12", 24.0, 10.5},
      {"25", "", 25.0, std::nullopt},
      {"25", "garbled", 25.0, std::nullopt},
  };
  for (const auto& r : rows) {
    TakeRecord take;
    take.fps_label = r.fps_label;
    take.tc_in = r.label;
    const auto got = take_label_secs(take, take.tc_in, r.fallback);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(got.has_value(), r.secs.has_value()) << r.fps_label << " " << r.label;
    if (got) {
      EXPECT_NEAR(*got, *r.secs, 1e-9) << r.fps_label << " " << r.label;
    }
  }
}

// Runs of one take by several cameras are one read; one camera's runs of a take are each a read.
TEST(ScriptedTakes, OneRecordPerTake) {
  struct Run {
    const char* camera;
    std::optional<uint32_t> take;
    std::optional<std::string> sub_take;
  };
  // Runs pair up by their turn within each camera: with A, A, B, B the first B joins the first A
  // and the second B the second A, leaving two reads. The record kept is the one logged first,
  // whichever camera it names. Sub-takes are compared trimmed, so " 1 PU" and "1 PU" are one read.
  // A run without a camera or a take number can't be matched and stays by itself.
  const struct {
    const char* name;
    std::vector<Run> runs;
    std::vector<size_t> kept;
  } cases[] = {
      {"two cameras", {{"A", 1, {}}, {"B", 1, {}}, {"A", 2, {}}, {"B", 2, {}}}, {0, 2}},
      {"camera B logged first", {{"B", 1, {}}, {"A", 1, {}}}, {0}},
      {"one camera, two reads", {{"A", 1, {}}, {"A", 1, {}}}, {0, 1}},
      {"two cameras, two reads each", {{"A", 1, {}}, {"A", 1, {}}, {"B", 1, {}}, {"B", 1, {}}}, {0, 1}},
      {"a pick-up is a read of its own", {{"A", 1, {}}, {"B", 1, {" 1 PU"}}, {"A", 1, {"1 PU"}}, {"B", 1, {}}}, {0, 1}},
      {"no camera named", {{"", 1, {}}, {"", 1, {}}}, {0, 1}},
      {"no take number", {{"A", {}, {}}, {"B", {}, {}}}, {0, 1}},
  };
  for (const auto& c : cases) {
    std::vector<TakeRecord> takes;
    for (const auto& r : c.runs) {
      TakeRecord t;
      t.camera = r.camera;
      t.take = r.take;
      t.sub_take = r.sub_take;
      takes.push_back(t);
    }
    std::vector<size_t> kept;
    // The result holds pointers into takes, so subtracting the start of its storage gives the
    // index. The vector must stay alive and unchanged while they are used.
    for (const TakeRecord* t : one_record_per_take(takes)) kept.push_back(static_cast<size_t>(t - takes.data()));
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(ScriptedTime, ClipFramesAndNamedValues) {
  // The frame is the take's label minus the anchor's, held between 0 and the last frame: two
  // seconds at 25 fps is 50, and twenty seconds would be 500 but stops at 249. The flag says the
  // take's label could not be placed, for a bad label or a rate of 0; a missing anchor gives frame
  // 0 without it. Ten minutes of drop frame are 18000 - 9 × 2 = 17982 frames, as the tenth minute
  // skips nothing.
  const struct {
    const char* text;
    std::optional<std::string_view> anchor;
    uint64_t count;
    double fps;
    ClipFrame frame;
  } rows[] = {
      {"01:00:02:00", "01:00:00:00", 250, 25.0, {50, false}},
      {" 01:00:02:00 ", " 01:00:00:00", 250, 25.0, {50, false}},
      {"01:00:02:00", std::nullopt, 250, 25.0, {0, false}},
      {"00:59:59:00", "01:00:00:00", 250, 25.0, {0, false}},  // before the clip: never negative
      {"01:00:20:00", "01:00:00:00", 250, 25.0, {249, false}},
      {"01:00:02:00", "01:00:00:00", 1, 25.0, {0, false}},
      {"01:00:02:00", "01:00:00:00", 0, 25.0, {0, false}},
      {"", "01:00:00:00", 250, 25.0, {0, true}},
      {"  ", "01:00:00:00", 250, 25.0, {0, true}},
      {"01:00:02", "01:00:00:00", 250, 25.0, {0, true}},
      {"01:00:02:00", "01:00:00:00", 250, 0.0, {0, true}},
      // The two labels' frame counts subtract exactly, however far apart: six hours at 23.976 is
      // 518,400 frames, where the seconds between them times the figure 23.976 give 518,399.48;
      // drop frame counts its skipped numbers out.
      {"11:00:00:00", "10:00:00:00", 100000, 23.976, {86400, false}},
      {"16:00:00:00", "10:00:00:00", 1000000, 23.976, {518400, false}},
      {"10:01:00;02", "10:00:59;29", 250, 29.97, {1, false}},
      {"10:10:00;00", "10:00:00;00", 20000, 29.97, {17982, false}},
      {"10:00:00:119", "10:00:00:00", 250, 119.88, {119, false}},
  };
  for (const auto& r : rows) {
    TakeRecord first, take;
    // A row without an anchor becomes a blank label, which reads as no timecode. Neither record
    // states a rate, so both labels are read at the row's fps.
    first.tc_in = r.anchor.value_or("");
    take.tc_in = r.text;
    const auto anchor = take_timecode(first, first.tc_in, r.fps);
    EXPECT_EQ(take_clip_frame(take, anchor, r.count, r.fps), r.frame) << r.text << " at " << r.fps;
  }

  std::vector<ExportFile> files(2);
  EXPECT_FALSE(any_file_has_start_tc(files));
  // Zero written with colons counts as no start timecode, just like an empty one, whereas the
  // drop-frame spelling of zero does count.
  files[0].timecode_start = "00:00:00:00";
  files[1].timecode_start = "";
  EXPECT_FALSE(any_file_has_start_tc(files));
  files[1].timecode_start = "00:00:00;00";
  EXPECT_TRUE(any_file_has_start_tc(files));

  const std::vector<std::pair<std::string, double>> pairs{{"A001", 1.5}, {"A002", 2.5}, {"A001", 9.0}};
  // The first of two equal names wins, and a name not found, here because of its case, gives 0.
  EXPECT_EQ(lookup_named_value(pairs, "A001"), 1.5);
  EXPECT_EQ(lookup_named_value(pairs, "a001"), 0.0);
}

TEST(ScriptedTime, MergeReadSpans) {
  using Spans = std::vector<TimeSpan>;
  // Spans join when the gap is no more than 3 s or twice the pad, whichever is larger: a gap of
  // 3.5 s stays open at pad 0.5 but closes at pad 2.0. Input may be out of order, and the pad is
  // not added to the output. The span from 2 to 3 lies inside 0 to 10 and must not pull its end
  // back.
  const struct {
    Spans in;
    double pad;
    Spans out;
  } rows[] = {
      {{{3.5, 4}, {0, 1}}, 0.5, {{0, 4}}},  // 2.5 s apart: one read
      {{{0, 1}, {4.5, 6}}, 0.5, {{0, 1}, {4.5, 6}}},
      {{{0, 1}, {4.0, 6}}, 0.5, {{0, 6}}},  // exactly 3 s
      {{{0, 1}, {4.5, 6}}, 2.0, {{0, 6}}},  // within twice the pad
      {{{0, 10}, {2, 3}, {20, 21}}, 0.0, {{0, 10}, {20, 21}}},
      {{}, 0.5, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(merge_read_spans(r.in, r.pad), r.out);
}

TEST(ScriptedMedia, TrackFilesAndRollClips) {
  auto state = new_export_context();
  auto add = [&](std::string path, double start, double duration) {
    ExportAssetEntry a;
    a.id = next_resource_id(state);
    a.path = path;
    a.format_id = "r0";
    a.start_secs = start;
    a.duration_secs = duration;
    a.frame_rate = 25.0;
    // The index must be taken before the push, while the size is still the position the new asset
    // will get.
    state.asset_index[path] = state.assets.size();
    state.assets.push_back(a);
    return a.id;
  };
  const auto roll = add("/s/roll.wav", 10, 5);
  const auto boom = add("/x/roll_Boom.wav", 10, 5);
  const auto lav = add("/x/roll_Lav2.wav", 10, 5);
  ExtractedTrackMap tracks;
  // Tracks are keyed by group and source path together, so the same file under another group has
  // none. The last field marks the transcription channel, which is preferred over the first track.
  tracks[{"g", "/s/roll.wav"}] = {{"/x/roll_Boom.wav", "Boom", 1, false}, {"/x/roll_Lav2.wav", "Lav2", 2, true}};
  tracks[{"g", "/s/other.wav"}] = {{"/x/missing.wav", "Boom", 1, true}};
  tracks[{"g", "/s/empty.wav"}] = {};
  const auto other = add("/s/other.wav", 0, 1);
  const auto empty = add("/s/empty.wav", 0, 1);

  auto id_of = [&](std::string group, std::string path) {
    const auto* a = resolve_track_file(group, path, state, tracks);
    return a ? a->id : std::string("none");
  };
  EXPECT_EQ(id_of("g", "/s/roll.wav"), lav);  // the chosen track
  EXPECT_EQ(id_of("h", "/s/roll.wav"), roll);
  EXPECT_EQ(id_of("g", "/s/other.wav"), other);  // the chosen track has no asset: the file itself
  EXPECT_EQ(id_of("g", "/s/empty.wav"), empty);
  // Withholding a path blocks the file itself but not a track extracted from it. roll.wav still
  // resolves to its lav track, while other.wav, whose track has no asset, has nothing left to fall
  // back on.
  state.withheld_paths = {"/s/roll.wav", "/s/other.wav"};
  EXPECT_EQ(id_of("g", "/s/roll.wav"), lav);
  EXPECT_EQ(id_of("g", "/s/other.wav"), "none");
  EXPECT_EQ(id_of("g", "/s/unknown.wav"), "none");
  tracks[{"g", "/s/roll.wav"}][1].is_transcription_channel = false;
  EXPECT_EQ(id_of("g", "/s/roll.wav"), boom);  // none chosen: the first

  ExportGroup g;
  g.id = "g";
  g.subject_name = "Ana";
  StringoutClip want;
  want.group_id = "g";
  want.subject_name = "Ana";
  want.asset_id = roll;
  want.asset_format_id = "r0";
  // The asset starts at 10 and lasts 5 seconds, so both the clip and its window run from 10 to 15.
  want.in_secs = want.window_start_secs = 10;
  want.out_secs = want.window_end_secs = 15;
  want.frame_rate = 25.0;
  want.kind = k_kind_plain;
  StringoutClip clip = clip_for_media(g, *find_media_file(state, "/s/roll.wav"));
  EXPECT_EQ(clip, want);

  // With no takes there is nothing to name the clip after, and it stays as it was.
  label_roll_clip(clip, "12A", {});
  EXPECT_EQ(clip, want);
  // The best take: grade, then number (none last), then sub-take; the kind is the best grade.
  const struct {
    std::vector<TakeRecord> takes;
    const char* name;
    uint8_t kind;
  } rows[] = {
      {{take(3), take(std::nullopt), take(2, std::nullopt, false, "NG"), take(1)}, "12A-1", 1},
      {{take(std::nullopt), take(9, std::nullopt, false, "NG")}, "12A-?", 1},
      {{take(2, "b"), take(2, "a"), take(2)}, "12A-2", 1},  // no sub-take sorts as empty
      {{take(2, "b"), take(2, "a")}, "12A-a", 1},
      {{take(1), take(5, std::nullopt, true)}, "12A-5 ★", 0},
      {{take(1, std::nullopt, false, "NG")}, "12A-1 NG", 2},
  };
  // Grade is compared before number, so a plain take without a number beats NG take 9, and circled
  // take 5 beats plain take 1.
  for (const auto& r : rows) {
    // Labelling changes the clip in place, so each row starts again from the unlabelled one.
    clip = want;
    label_roll_clip(clip, "12A", r.takes);
    EXPECT_EQ(clip.display_name, std::optional<std::string>(r.name));
    EXPECT_EQ(clip.kind, r.kind) << r.name;
  }
}

TEST(ScriptedLayout, PiecesAndMarkers) {
  auto piece = [](std::string name, int64_t frames, bool gap, std::vector<PieceMarker> markers = {}) {
    PerformancePiece p;
    p.clip.asset_id = std::move(name);
    p.length_frames = frames;
    p.gap = gap;
    p.markers = std::move(markers);
    return p;
  };
  // A gap is 2 s, which is 50 frames at 25 fps. Piece a fills 0 to 10, b starts at 60 and c at
  // 120, so c's marker at offset 9 lands on 129. Piece d asks for no gap and starts at 130, right
  // where c ends.
  const auto laid = lay_out_pieces({piece("a", 10, true, {{"a1", "", 0, 1}}), piece("b", 10, true, {{"b1", "", 0, 1}}),
                                    piece("c", 10, true, {{"c1", "", 9, 2}}), piece("d", 5, false, {{"d1", "n", 0, 4}})},
                                   25.0);
  ASSERT_EQ(laid.clips.size(), 4u);
  EXPECT_EQ(laid.clips[0].lead_secs, 0.0);  // never a gap before the first piece
  EXPECT_EQ(laid.clips[1].lead_secs, 2.0);
  EXPECT_EQ(laid.clips[3].lead_secs, 0.0);
  EXPECT_EQ(laid.markers, (std::vector<StringoutMarker>{
                              {"a1", "", 0, 1, 1}, {"b1", "", 60, 1, 1}, {"c1", "", 129, 1, 2}, {"d1", "n", 130, 1, 4}}));

  // Two takes logged on one frame sit side by side; on a one-frame clip they share it.
  std::vector<StringoutMarker> m;
  // The set carries the taken frames from call to call, and without it the second marker would
  // land on top of the first. Frame 20 is first pulled back to 9; with 9 and 8 taken, t5 ends on
  // 7.
  std::set<int64_t> occupied;
  place_marker(m, occupied, 5, 0, 9, "t1", "", 1);
  place_marker(m, occupied, 5, 0, 9, "t2", "", 1);
  place_marker(m, occupied, 9, 0, 9, "t3", "", 1);
  place_marker(m, occupied, 9, 0, 9, "t4", "", 1);  // none free after: the nearest before
  place_marker(m, occupied, 20, 0, 9, "t5", "", 1);  // past the clip: back inside it
  place_marker(m, occupied, 30, 30, 30, "u1", "", 1);
  place_marker(m, occupied, 30, 30, 30, "u2", "", 1);
  std::vector<int64_t> starts;
  for (const auto& x : m) starts.push_back(x.start_frames);
  EXPECT_EQ(starts, (std::vector<int64_t>{5, 6, 9, 8, 7, 30, 30}));
}

TEST(ScriptedOrder, RollFiles) {
  auto roll = [](std::string name, std::optional<std::string> tc, std::optional<double> rate = std::nullopt) {
    ExportFile f;
    f.filename = std::move(name);
    f.timecode_start = std::move(tc);
    f.frame_rate = rate;
    return f;
  };
  // a and c start at the same time and c is listed first, so a stable sort alone would leave c
  // ahead; the file name breaks the tie. An unreadable timecode counts as none, and the files
  // without one go last, by name.
  std::vector<ExportFile> files{roll("d", std::nullopt), roll("c", "10:00:00:00"), roll("b", "bad"),
                                roll("a", " 10:00:00:00 "), roll("e", "01:00:00:00", 25.0),
                                roll("f", "01:00:00:00", 0.1),  // an unusable rate reads at the given one
                                roll("a2", std::nullopt)};
  std::stable_sort(files.begin(), files.end(),
                   [](const ExportFile& x, const ExportFile& y) { return roll_file_order(23.976, x, y); });
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename);
  // f (01:00:00:00 counted at 24 over 23.976) comes after e at 25 fps.
  EXPECT_EQ(names, (std::vector<std::string>{"e", "f", "a", "c", "a2", "b", "d"}));
}

}  // namespace
}  // namespace tobrel::export_
