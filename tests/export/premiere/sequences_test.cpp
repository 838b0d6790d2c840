/*
 * Runs the writers of whole sequences and checks their text by exact fragments and counts, by
 * golden files, and by judge_xmeml, which re-reads a document and returns an empty string when it
 * finds no fault. Groups pass through register_group_assets to give the state the writers read,
 * and some tests then shift start_secs to place a file elsewhere on the group's clock. Sequences
 * of one document must share a PremiereIds, since it numbers the clips and records which files are
 * defined.
 */
#include "export/premiere/sequences.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/support/fcpxml_fixture_records.hpp"
#include "export/support/xmeml_judge.hpp"

namespace tobrel::export_ {
namespace {

constexpr double k_ten_hours = 36000.0;

ExportFile media(std::string path, std::string type, double duration, std::string lane,
                 std::string tc = "10:00:00:00") {
  return fixtures::media(std::move(path), std::move(type), duration, std::move(tc), std::move(lane), 25.0);
}

// Counts exact text, so a search for the opening track tag passes over an empty track written as
// one self-closed tag.
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string between(const std::string& text, std::string_view open, std::string_view close) {
  const size_t a = text.find(open);
  const size_t b = text.find(close, a);
  return a == std::string::npos || b == std::string::npos ? std::string() : text.substr(a, b - a);
}

// Audio tracks, and of those the ones holding camera sound.
std::pair<size_t, size_t> audio_tracks(const std::string& sequence) {
  // The newline and exact indent pin the search to the audio section of the sequence itself; the
  // same tag nested deeper has more spaces before it and does not match.
  const std::string audio = between(sequence, "\n              <audio>", "\n              </audio>");
  size_t camera = 0;
  for (size_t at = audio.find("<track>"); at != std::string::npos; at = audio.find("<track>", at + 1)) {
    const size_t end = audio.find("</track>", at);
    if (audio.substr(at, end - at).find("<sourcetrack>") != std::string::npos) ++camera;
  }
  return {count(audio, "<track>"), camera};
}

// Changes the file's place on the group's clock and leaves media_origin_secs as it was, so the
// file reads as synced away from its timecode. The path must be registered, since the iterator is
// used without a check.
void move_to(ExportTimelineState& state, std::string_view path, double start) {
  state.assets[state.asset_index.find(path)->second].start_secs = start;
}

// Seconds from each asset's timecode to its place on the group's clock.
std::map<std::string, double> clock_offsets(const ExportTimelineState& state) {
  // Worked out from the state and not from the written document, which gives the judge a measure
  // of its own. With no clock correction, a file placed 0.52 s past its timecode gives 0.52.
  std::map<std::string, double> out;
  for (const auto& a : state.assets) out[a.id] = a.start_secs + a.clock_correction_secs - a.media_origin_secs;
  return out;
}

TEST(PremiereSequences, SyncTrackLayouts) {
  struct Case {
    std::string what;
    std::vector<ExportFile> files;
    // With a recorder present, its tracks are padded up to this number and camera sound comes on
    // top: 3 + 1 = 4 in the padded row. With cameras only, their tracks count towards it, so two
    // cameras and a minimum of 3 give 3 tracks.
    uint32_t minimum;
    bool include;
    size_t video_tracks, audio, camera;
  };
  // The last two rows turn on lane and time. R1 and R2 in separate lanes cover the same minute and
  // need two tracks, while a second file at 10:01:00:00 begins just as the 60-second first one
  // ends and shares its track.
  const Case cases[] = {
      {"camera and recorder", {media("/m/A.mov", "video", 60, "A"), media("/m/R.wav", "audio", 60, "R")}, 1, false, 1, 1, 0},
      {"with camera sound", {media("/m/A.mov", "video", 60, "A"), media("/m/R.wav", "audio", 60, "R")}, 1, true, 1, 2, 1},
      {"padded", {media("/m/A.mov", "video", 60, "A"), media("/m/R.wav", "audio", 60, "R")}, 3, true, 1, 4, 1},
      {"cameras only", {media("/m/A.mov", "video", 60, "A"), media("/m/B.mp4", "video", 60, "B")}, 3, true, 2, 3, 2},
      {"overlapping recorders", {media("/m/R1.wav", "audio", 60, "R"), media("/m/R2.wav", "audio", 60, "S")}, 0, false, 0, 2, 0},
      {"recorders in turn",
       {media("/m/R1.wav", "audio", 60, "R"), media("/m/R2.wav", "audio", 60, "R", "10:01:00:00")}, 0, false, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const auto group = fixtures::interview("g", "Ana", c.files);
    const auto state = register_group_assets({group}, 25.0);
    PremiereIds ids;
    const auto out = write_sync_sequence(group, state, {}, ids, c.minimum, c.include);
    EXPECT_EQ(count(between(out, "\n              <video>", "\n              </video>"), "<track>"), c.video_tracks) << c.what;
    EXPECT_EQ(audio_tracks(out), std::make_pair(c.audio, c.camera)) << c.what << "\n" << out;
    if (c.what == "with camera sound") tobrel::test::expect_xmeml_golden("sync_sequence", out);
    tobrel::test::TempDir dir;
    EXPECT_EQ(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(out), dir.path(), clock_offsets(state)), "")
        << c.what;
  }
}

TEST(PremiereSequences, RecordersInTurnShareATrackByStart) {
  // Listed late first: the track still plays them in time order.
  const auto group = fixtures::interview(
      "g", "", {media("/m/R2.wav", "audio", 60, "R", "10:01:00:00"), media("/m/R1.wav", "audio", 60, "R")});
  const auto state = register_group_assets({group}, 25.0);
  PremiereIds ids;
  const auto out = write_sync_sequence(group, state, {}, ids, 0, false);
  EXPECT_NE(out.find("<name>Unnamed — Sync</name>"), std::string::npos);
  EXPECT_LT(out.find("<name>R1.wav</name>"), out.find("<name>R2.wav</name>"));
  EXPECT_NE(out.find("<start>1500</start>"), std::string::npos) << out;
  // The video section holds the one empty track of a sequence without picture.
  EXPECT_NE(between(out, "\n              <video>", "\n              </video>").find("<track/>"), std::string::npos);
}

TEST(PremiereSequences, FilesAreDefinedOncePerDocument) {
  auto group = fixtures::interview("g", "Ana", {media("/m/A.mov", "video", 60, "A"), media("/m/R.wav", "audio", 60, "R")});
  group.transcript = ExportTranscript{.status = "complete", .lines = {{.start_secs = k_ten_hours + 1, .text = "Hi"}}};
  const auto state = register_group_assets({group}, 25.0);
  // One set of ids serves both sequences, which makes the order matter: the sync sequence defines
  // the files in full, and the transcript, written second, refers to r2 by a short element. Its
  // clip is number 3 because the sync sequence took two.
  PremiereIds ids;
  const auto sync = write_sync_sequence(group, state, {}, ids, 1, false);
  const auto transcript = write_transcript_sequence(group, state, {}, ids, 1, false);
  EXPECT_EQ(count(sync, "<pathurl>"), 2u);
  EXPECT_EQ(count(transcript, "<pathurl>"), 0u);
  EXPECT_EQ(count(transcript, "<file id=\"r2\"/>"), 1u);
  EXPECT_NE(sync.find("<sequence id=\"sequence-1\">"), std::string::npos);
  EXPECT_NE(transcript.find("<sequence id=\"sequence-2\">"), std::string::npos);
  EXPECT_NE(transcript.find("<clipitem id=\"clipitem-3\">"), std::string::npos);
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(sync + transcript), dir.path()), "");
  // Nothing placed, or no lines: no sequence, and no id taken.
  EXPECT_EQ(write_transcript_sequence(fixtures::interview("e", "Ana", {}), state, {}, ids, 1, false), "");
  group.transcript->lines.clear();
  EXPECT_EQ(write_transcript_sequence(group, state, {}, ids, 1, false), "");
  // Still 2 after both empty results, so a skipped sequence leaves no gap in the numbering.
  EXPECT_EQ(ids.sequence_count, 2u);
}

TEST(PremiereSequences, TranscriptMarkers) {
  // The camera's clock runs four hours off the recorder's: a cross-clock group, whose
  // transcript starts at the recorder's timecode plus the group's first frame.
  auto group = fixtures::interview(
      "g", "Ana", {media("/m/A.mov", "video", 60, "A"), media("/m/R.wav", "audio", 60, "R", "14:00:00:00")});
  const auto state = [&] {
    auto s = register_group_assets({group}, 25.0);
    move_to(s, "/m/R.wav", k_ten_hours);
    return s;
  }();
  const double origin = 14 * 3600.0 + k_ten_hours;
  // A frame lasts 0.04 s. The first line is 0.004 s early, a tenth of a frame, and rounds to frame
  // 0; the second is 25 frames early and gets no marker; the third lands on 2 * 25 = 50. That one
  // has no speaker, so its name opens with SUBJ, and its 250 letters are cut to 200.
  group.transcript = ExportTranscript{.lines = {{.start_secs = origin - 0.004, .text = "Just before", .speaker = "ANA"},
                                                {.start_secs = origin - 1.0, .text = "A second before"},
                                                {.start_secs = origin + 2.0, .text = std::string(250, 'x')}}};
  PremiereIds ids;
  const auto out = write_transcript_sequence(group, state, {}, ids, 1, false);
  EXPECT_NE(out.find("<name>ANA: Just before</name>"), std::string::npos) << out;
  EXPECT_NE(out.find("<in>0</in>\n              <out>-1</out>"), std::string::npos);
  EXPECT_EQ(out.find("A second before"), std::string::npos);
  EXPECT_NE(out.find("<name>SUBJ: " + std::string(200, 'x') + "</name>"), std::string::npos);
  EXPECT_NE(out.find("<in>50</in>"), std::string::npos);
  EXPECT_LT(out.find("<marker>"), out.find("<media>"));
}

struct StringoutFixture {
  std::vector<ExportGroup> groups{
      fixtures::interview("a", "Ana",
                          {media("/m/A.mov", "video", 100, "A"), media("/m/A1.wav", "audio", 100, "R"),
                           media("/m/A2.wav", "audio", 100, "S")}),
      fixtures::interview("b", "Bo", {media("/m/B.mov", "video", 100, "B")}),
  };
  // Must be declared after groups, because members are initialised in order of declaration and
  // this initialiser reads groups. The shift of 0.52 s is 13 frames at 25 fps.
  ExportTimelineState state = [&] {
    auto s = register_group_assets(groups, 25.0);
    move_to(s, "/m/A1.wav", k_ten_hours + 0.52);  // the recorder rolled half a second later
    return s;
  }();

  std::string id_of(std::string_view path) const { return find_media_file(state, path)->id; }

  // start and end are seconds past ten hours, and lead is empty time before the clip on the
  // timeline. source_name is Ana even for group b.
  ResolvedSegment segment(std::string group, std::string primary, double start, double end, double lead = 0.0) const {
    ResolvedSegment s;
    s.group_id = std::move(group);
    s.source_name = "Ana";
    s.primary_asset_id = id_of(primary);
    s.start_secs = k_ten_hours + start;
    s.end_secs = k_ten_hours + end;
    s.lead_gap_secs = lead;
    s.label_colour = 4;
    return s;
  }

  std::string write(const std::vector<ResolvedSegment>& segments, std::vector<std::string>& notes, bool include,
                    uint32_t minimum = 2) const {
    PremiereIds ids;
    return write_stringout_sequence("Story & more", segments, groups, state, {}, {}, ids, minimum, include, notes);
  }
};

TEST(PremiereSequences, StringoutKeepsEveryLaneInSync) {
  const StringoutFixture f;
  std::vector<std::string> notes;
  // The segments last 4 s, 3 s after a lead of 1 s, and 1.8 s. The third starts at 100 + 25 + 75 =
  // 200, and A1.wav begins 0.52 - 0.2 = 0.32 s into it, 8 frames, hence the start of 208 below.
  const auto out = f.write({f.segment("a", "/m/A.mov", 10, 14), f.segment("b", "/m/B.mov", 20, 23, 1.0),
                            f.segment("a", "/m/A.mov", 0.2, 2)},
                           notes, true);
  EXPECT_TRUE(notes.empty());
  tobrel::test::expect_xmeml_golden("stringout_sequence", out);
  // 100 + 25 + 75 + 45 frames.
  EXPECT_NE(out.find("<duration>245</duration>"), std::string::npos);
  // Each camera on video track 1; Bo's camera sound shares audio track 1 with Ana's recorder,
  // and Ana's own camera sound comes on a third track.
  EXPECT_EQ(count(between(out, "\n              <video>", "\n              </video>"), "<track>"), 1u);
  EXPECT_EQ(audio_tracks(out), std::make_pair(size_t{3}, size_t{2}));
  // The late recorder starts inside the third segment: 8 frames after its record start.
  EXPECT_NE(out.find("<start>208</start>"), std::string::npos) << out;
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(out), dir.path(), clock_offsets(f.state)), "");
}

TEST(PremiereSequences, AJudgeThatCatchesADesync) {
  const StringoutFixture f;
  std::vector<std::string> notes;
  const auto out = f.write({f.segment("a", "/m/A.mov", 10, 14)}, notes, false);
  // The document stays right and the expectation is moved by 0.1 s, two and a half frames. Without
  // this check, a judge that ignored the offsets would still let the sync tests pass.
  auto wrong = clock_offsets(f.state);
  wrong[f.id_of("/m/A1.wav")] += 0.1;
  tobrel::test::TempDir dir;
  EXPECT_NE(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(out), dir.path(), wrong).find("A1.wav shows"),
            std::string::npos);
}

TEST(PremiereSequences, TheReReaderNamesEachFault) {
  const StringoutFixture f;
  std::vector<std::string> notes;
  PremiereIds ids;
  std::string good = write_sync_sequence(f.groups[0], f.state, {}, ids, 2, false);
  good += write_stringout_sequence("S", {f.segment("a", "/m/A.mov", 10, 14)}, f.groups, f.state, {}, {}, ids, 2, false,
                                   notes);
  // Changes the first match alone. If the text is not there, find gives npos and replace throws,
  // so a change in the written layout fails the test instead of leaving the document intact.
  auto swap_first = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string clip_in = "<in>0</in>\n                    <out>2500</out>";
  // Pairs a damaged document with a phrase the judge has to report. Renaming the first r2 leaves
  // the later reference to r2 without a definition. The r3 row copies the full element over its
  // short reference, 7 being the length of the closing tag. The track row renames the opening and
  // closing tags together, so the XML stays well-formed and the clip merely sits outside a track.
  const std::pair<std::string, std::string> faults[] = {
      {swap_first(good, "<clipitem id=\"clipitem-2\">", "<clipitem id=\"clipitem-1\">"),
       "clipitem id clipitem-1 is used twice"},
      {swap_first(good, clip_in, "<in>2501</in>\n                    <out>2500</out>"), "has in 2501 after out 2500"},
      {swap_first(good, "<start>0</start>\n                    <end>2500</end>",
                  "<start>2500</start>\n                    <end>2500</end>"),
       "has start 2500 not before end 2500"},
      {swap_first(good, "<file id=\"r2\">", "<file id=\"r9\">"), "file r2 is used before it is defined"},
      {swap_first(good, "<file id=\"r3\"/>", good.substr(good.find("<file id=\"r3\">"),
                                                          good.find("</file>", good.find("<file id=\"r3\">")) + 7 -
                                                              good.find("<file id=\"r3\">"))),
       "file r3 is defined in full again"},
      {swap_first(swap_first(good, "<track>\n", "<lane>\n"), "</track>\n", "</lane>\n"), "is not on a track"},
      {swap_first(good, "<name>A.mov</name>", "<name>A.mov</nam>"), "not well-formed"},
  };
  for (const auto& [doc, want] : faults) {
    tobrel::test::TempDir dir;
    EXPECT_NE(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(doc), dir.path()).find(want), std::string::npos)
        << want;
  }
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(good), dir.path()), "");
}

TEST(PremiereSequences, FilesThatStartInsideTheClipStartThereAtTheirFirstFrame) {
  // The camera starts two frames into the window; the second recorder is there for only two
  // frames, from the first. Each plays from its first frame where it starts, as in Final Cut.
  StringoutFixture f;
  // At 25 fps 0.08 s is 2 frames and 0.04 s is 1. The camera therefore fills 100 - 2 = 98 of the
  // segment's 100 frames, and A2.wav, cut to 0.08 s, covers frames 1 and 2.
  move_to(f.state, "/m/A.mov", k_ten_hours + 10.08);
  move_to(f.state, "/m/A2.wav", k_ten_hours + 10.04);
  f.state.assets[f.state.asset_index.at("/m/A2.wav")].duration_secs = 0.08;
  std::vector<std::string> notes;
  const auto out = f.write({f.segment("a", "/m/A.mov", 10, 14)}, notes, false);
  // notes.front() is evaluated only when the check fails, which is when notes has an element.
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_NE(out.find("<name>A.mov</name>\n                    <duration>98</duration>"), std::string::npos) << out;
  EXPECT_NE(out.find("<in>0</in>\n                    <out>98</out>\n                    <start>2</start>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<in>0</in>\n                    <out>2</out>\n                    <start>1</start>"),
            std::string::npos)
      << out;
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(tobrel::test::minimal_xmeml(out), dir.path(), clock_offsets(f.state)), "");
}

TEST(PremiereSequences, NamesAndPathsAreEscaped) {
  // Has characters that XML reserves, both kinds of quote and letters beyond ASCII, but no slash,
  // so it is still one file name in the path.
  const std::string odd = "Zoë & <Bo> \"O'Neil\" — Ünï";
  auto file = media("/m/" + odd + ".mov", "video", 60, "A");
  const auto group = fixtures::interview("g", odd, {file});
  const auto state = register_group_assets({group}, 25.0);
  PremiereIds ids;
  std::vector<std::string> notes;
  ResolvedSegment s{.group_id = "g", .source_name = odd, .primary_asset_id = "r2", .clip_name_override = odd,
                    .start_secs = k_ten_hours + 1, .end_secs = k_ten_hours + 3};
  std::string sequences = write_sync_sequence(group, state, {}, ids, 1, false);
  sequences += write_stringout_sequence(odd, {s}, {group}, state, {}, {{.value = odd, .note = odd}}, ids, 1, false, notes);
  const auto doc = tobrel::test::minimal_xmeml(sequences);
  tobrel::test::TempDir dir;
  EXPECT_EQ(tobrel::test::judge_xmeml(doc, dir.path()), "");
  // Has to run after the judge, which leaves judged.xml in the folder. A real parser undoes the
  // escaping, so the names must come back equal to odd; passing odd as an argument keeps its
  // quotes out of the script text.
  const auto check = process::run(
      {.program = "python3",
       .args = {"-c",
                "import sys, xml.etree.ElementTree as ET\n"
                "r = ET.parse(sys.argv[1]).getroot()\n"
                "names = {e.text for e in r.iter('name')}\n"
                "urls = {e.text for e in r.iter('pathurl')}\n"
                "odd = sys.argv[2]\n"
                "assert odd + ' — Sync' in names and odd in names and odd + '.mov' in names, names\n"
                "assert all('%' in u and ' ' not in u for u in urls), urls\n",
                (dir.path() / "judged.xml").string(), odd}});
  EXPECT_TRUE(check.ok()) << check.err_text();
}

TEST(PremiereSequences, CardSegmentsAndTheirMarkers) {
  const StringoutFixture f;
  ExportCard card{.id = "q-1", .title = "Why"};
  for (std::string g : {"a", "a", "b"}) card.entries.push_back({.lines = {0, 0}, .group_id = g});
  card.entries[1].bite_text = "never resolves";
  // These point into card.entries, so nothing may be added to it from here on. The later edits to
  // its rows are seen through the same pointers.
  std::vector<const CardEntry*> rows;
  for (const auto& e : card.entries) rows.push_back(&e);

  SegmentSources sources = default_segment_sources();
  sources.resolve = [&](const CardEntry& row, const std::vector<ExportGroup>&, const ExportTimelineState&, uint32_t,
                        std::vector<std::string>&, std::optional<std::pair<double, double>>)
      -> std::optional<ResolvedSegment> {
    // The second row gives no segment and leaves no hole: Bo starts at 50, right after the 2 s of
    // Ana's first row.
    if (row.bite_text) return std::nullopt;
    return f.segment(row.group_id, row.group_id == "a" ? "/m/A.mov" : "/m/B.mov", 10, 12);
  };
  // Ana's window crosses a file change: two pieces.
  sources.split = [](const ResolvedSegment& s, const std::vector<ExportGroup>&, const ExportTimelineState&, uint32_t,
                     bool) {
    if (s.group_id != "a") return std::vector<ResolvedSegment>{s};
    auto first = s, second = s;
    // One value sets both edges, so the pieces meet without a gap or overlap: 10 frames and 40,
    // still 50 in all.
    first.end_secs = second.start_secs = s.start_secs + 0.4;
    return std::vector<ResolvedSegment>{first, second};
  };
  sources.collect_crew_talk = [](std::vector<CrewTalkRecord>& records, const ResolvedSegment& s,
                                 const std::vector<ExportGroup>&, const ExportTimelineState&, int64_t at) {
    if (s.group_id == "b") records.push_back({"sound check", at + 5, 60});
  };
  std::vector<std::string> notes;
  const auto got = collect_card_segments(card, f.groups, rows, f.state, 0, notes, sources);
  ASSERT_EQ(got.segments.size(), 3u);
  // Ana's two pieces share one marker. Bo's name cannot come from source_name, which the fixture
  // sets to Ana. The crew talk lies 5 frames into Bo's segment, 50 + 5 = 55, and its 60 frames are
  // 2.4 s, shown as 2 s.
  const std::vector<SequenceMarker> want{
      {.value = "Ana", .start_frames = 0, .duration_frames = 1, .kind = 4},
      {.value = "Bo", .start_frames = 50, .duration_frames = 1, .kind = 4},
      {.value = "crew talk \u00B7 2 s", .note = "sound check", .start_frames = 55, .duration_frames = 60, .kind = 3},
  };
  EXPECT_EQ(got.markers, want);

  // On the outside-the-brief card every row is marked with its quote.
  card.id = "outside-the-brief";
  card.entries[0].soundbite_text = "We built it.";
  card.entries[0].soundbite_end = 1;
  const auto outside = collect_card_segments(card, f.groups, rows, f.state, 0, notes, sources);
  ASSERT_EQ(outside.markers.size(), 3u);
  EXPECT_EQ(outside.markers[0].value, "Ana: We built it.");
  EXPECT_EQ(outside.markers[1].value, "Bo: ");
  EXPECT_EQ(outside.markers[1].start_frames, 50);
  // 10 frames are 0.4 s, yet the label says 1 s, so short talk is not shown as 0 s.
  EXPECT_EQ(crew_talk_markers({{"x", 0, 10}}, 25.0)[0].value, "crew talk \u00B7 1 s");
}

}  // namespace
}  // namespace tobrel::export_
