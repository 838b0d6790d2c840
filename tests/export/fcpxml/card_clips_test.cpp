#include "export/fcpxml/card_clips.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/support/fcpxml_fixture_records.hpp"
#include "export/support/fcpxml_judge.hpp"
#include "export/fcpxml/resources.hpp"

namespace tobrel::export_ {
namespace {

constexpr double k_rate = 24000.0 / 1001;  // 23.976
constexpr double k_into = 240 / k_rate;

ExportFile media(std::string path, std::string type, double rate, std::string lane, std::string size = "1920x1080") {
  auto f = fixtures::media(std::move(path), std::move(type), 120, "01:00:00:00", std::move(lane), rate);
  if (f.file_type == "video") f.resolution = std::move(size);
  return f;
}

// A recorder without timecode: its media time starts at 0.
ExportFile untimed(std::string path) {
  auto f = media(std::move(path), "audio", k_rate, "T");
  f.timecode_start = "00:00:00:00";
  return f;
}

struct Fixture {
  std::vector<ExportGroup> groups{
      fixtures::interview("a", "Ana", {media("/m/A.mov", "video", k_rate, "A"), media("/m/A1.wav", "audio", k_rate, "R"),
                                       media("/m/A2.wav", "audio", k_rate, "S"), untimed("/m/A0.wav")}),
      fixtures::interview("b", "Bo", {media("/m/B.mov", "video", 25, "B"), media("/m/B1.wav", "audio", k_rate, "R")}),
      fixtures::interview("c", "Cy", {media("/m/C.mov", "video", k_rate, "C", "3840x2160"),
                                      media("/m/C1.wav", "audio", k_rate, "R")}),
  };
  ExportTimelineState state = [&] {
    auto s = register_group_assets(groups, k_rate);
    auto& a1 = s.assets[s.asset_index.at("/m/A1.wav")];
    a1.start_secs += 0.25 / k_rate;  // a quarter frame late: its start falls between frames
    auto& a2 = s.assets[s.asset_index.at("/m/A2.wav")];
    a2.start_secs += 3.0 / k_rate;  // three whole frames late
    // Rolling from a third of a frame into the window that the rows below cut.
    s.assets[s.asset_index.at("/m/A0.wav")].start_secs = s.assets[s.asset_index.at("/m/A.mov")].start_secs + k_into + 0.3 / k_rate;
    return s;
  }();
  const ExportAssetEntry& asset(std::string_view path) const { return *find_media_file(state, path); }

  // Every row resolves to 96 frames of its group, 240 frames after its camera's first frame.
  SegmentSources sources() const {
    auto s = default_segment_sources();
    s.resolve = [this](const CardEntry& row, const std::vector<ExportGroup>&, const ExportTimelineState&, uint32_t,
                       std::vector<std::string>&, std::optional<std::pair<double, double>>) {
      const std::string camera = "/m/" + std::string(1, static_cast<char>(std::toupper(row.group_id[0]))) + ".mov";
      const auto& primary = asset(camera);
      ResolvedSegment seg{.group_id = row.group_id, .source_name = "Ana & co", .primary_asset_id = primary.id,
                          .start_secs = primary.start_secs + k_into, .end_secs = primary.start_secs + k_into + 96 / k_rate,
                          .source_frame_rate = primary.frame_rate, .source_tc_secs = primary.media_origin_secs + 10};
      if (row.summary) seg.primary_asset_id = "r404";
      return std::optional(seg);
    };
    return s;
  }

  std::string write(const std::vector<std::string>& group_ids, std::string title = "Why, then?") const {
    ExportCard card{.id = "q-1", .title = std::move(title)};
    for (const auto& g : group_ids) card.entries.push_back({.lines = {0, 0}, .group_id = g});
    std::vector<std::string> notes;
    const std::vector<ExcludedSegment> excluded;
    const std::vector<SubjectOrderEntry> order;
    std::string out;
    write_fcp_stringout_clips(out, card, groups, {excluded, order}, state, {}, notes, 0, sources());
    return out;
  }

  std::map<std::string, double> offsets() const {
    std::map<std::string, double> out;
    for (const auto& a : state.assets) out[a.id] = a.start_secs + a.clock_correction_secs - a.media_origin_secs;
    return out;
  }

  // The DTD and the re-reader, with the check that every lane begins on its primary's moment.
  std::string judged(const std::string& clips) const {
    tobrel::test::TempDir dir;
    std::string resources;
    write_fcp_resource_section(resources, state, nullptr, nullptr);
    const std::string doc = tobrel::test::minimal_fcpxml(resources, clips);
    std::string faults = tobrel::test::judge_fcpxml(doc, dir.path());
    tobrel::test::write_text(dir / "offsets.json", nlohmann::json(offsets()).dump());
    const auto run = process::run({.program = "python3",
                                   .args = {(tobrel::test::source_dir() / "tests/export/support/fcpxml_reread.py").string(),
                                            (dir / "judged.fcpxml").string(), (dir / "offsets.json").string()}});
    if (!run.ok()) faults += run.out_text() + run.err_text();
    return faults;
  }
};

TEST(FcpxmlCardClips, PrimaryAtTheTimelineRate) {
  const Fixture f;
  const auto out = f.write({"a"});
  const auto& cam = f.asset("/m/A.mov");
  const auto open = "      <asset-clip ref=\"" + cam.id + "\" name=\"Ana &amp; co \u00B7 01:00:10:00\" offset=\"0s\"";
  ASSERT_EQ(out.rfind(open, 0), 0u) << out;
  EXPECT_EQ(out.find("conform-rate"), std::string::npos);
  EXPECT_EQ(out.find("sync-clip"), std::string::npos);
  // The keyword starts where the clip does, its value kept whole.
  const auto start = out.substr(out.find("start=\""), out.find('"', out.find("start=\"") + 7) - out.find("start=\"") + 1);
  EXPECT_NE(out.find("<keyword " + start + " duration=\"96096/24000s\" value=\"Why\u201A then?\"/>\n      </asset-clip>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("lane=\"1\""), std::string::npos);
  EXPECT_NE(out.find("lane=\"2\""), std::string::npos);
  EXPECT_EQ(f.judged(out), "");
  // A lane set at 0 of an asset-clip whose own timeline starts at its media start is not where
  // the primary plays: the re-reader says so.
  std::string moved = out;
  const size_t at = moved.find("offset=\"", moved.find("lane=\"1\"")) + 8;
  moved.replace(at, moved.find('"', at) - at, "0s");
  EXPECT_NE(f.judged(moved).find("lane 1 (A1.wav) starts at 0, outside"), std::string::npos);
}

TEST(FcpxmlCardClips, AudioLaneStarts) {
  const Fixture f;
  const auto out = f.write({"a"});
  auto lane_start = [&](std::string_view name) {
    const size_t at = out.find(std::string("name=\"") + std::string(name) + "\"");
    const size_t s = out.find("start=\"", at) + 7;
    return out.substr(s, out.find('"', s) - s);
  };
  // Between frames: 48 kHz samples; three frames late: a frame value of its own rate.
  EXPECT_NE(lane_start("A1.wav").find("/48000s"), std::string::npos) << out;
  EXPECT_NE(lane_start("A2.wav").find("/24000s"), std::string::npos) << out;
  // At the very first sample of its media: nothing before it to start from.
  EXPECT_EQ(lane_start("A0.wav"), "0s") << out;
}

TEST(FcpxmlCardClips, ConformedAndOtherFormats) {
  const Fixture f;
  const auto out = f.write({"b", "c"});
  // Bo's 25 fps camera in a 23.976 timeline: a sync-clip in the timeline's format.
  const auto& b = f.asset("/m/B.mov");
  EXPECT_NE(out.find("<sync-clip name=\"Ana &amp; co \u00B7 01:00:10:00\" offset=\"0s\" duration=\"96096/24000s\" format=\"" +
                     f.state.default_format_id + "\">"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("        <asset-clip ref=\"" + b.id + "\" name=\"Ana &amp; co \u00B7 01:00:10:00\" offset=\"0s\""),
            std::string::npos);
  EXPECT_NE(out.find("          <conform-rate scaleEnabled=\"0\"/>\n        </asset-clip>\n        <asset-clip ref="),
            std::string::npos);
  EXPECT_NE(out.find("<keyword start=\"0s\" duration=\"96096/24000s\""), std::string::npos);
  // Cy's camera has a format of its own at the timeline rate: no conform.
  const auto& c = f.asset("/m/C.mov");
  EXPECT_NE(c.format_id, f.state.default_format_id);
  EXPECT_NE(out.find("      <asset-clip ref=\"" + c.id + "\""), std::string::npos);
  EXPECT_EQ(out.find("conform-rate", out.find("<asset-clip ref=\"" + c.id + "\"")), std::string::npos);
  EXPECT_EQ(f.judged(out), "");
}

TEST(FcpxmlCardClips, MissingPrimaryIsWrittenUnanchored) {
  Fixture f;
  ExportCard card{.id = "q-1", .title = "T"};
  card.entries.push_back({.lines = {0, 0}, .summary = "lost", .group_id = "a"});
  std::vector<std::string> notes;
  const std::vector<ExcludedSegment> excluded;
  const std::vector<SubjectOrderEntry> order;
  std::string out;
  write_fcp_stringout_clips(out, card, f.groups, {excluded, order}, f.state, {}, notes, 0, f.sources());
  EXPECT_EQ(out.rfind("      <asset-clip ref=\"r404\"", 0), 0u) << out;
  EXPECT_NE(out.find("format=\"" + f.state.default_format_id + "\">"), std::string::npos);
  // Every medium of the group is still there, each at its own place.
  EXPECT_NE(out.find("name=\"A.mov\" lane=\"1\""), std::string::npos);
}

// A camera and a recorder at 01:00:00:00, placed from 0 by sync, so the transcript's clock is
// an hour from the sync clock. Each clip is read back and must lie inside its media, on the
// moment of its words; a row that runs past the media is cut to its last frame, with a note.
TEST(FcpxmlCardClips, ClipsOfAGroupPlacedFromZeroLieInsideTheirMedia) {
  auto group = fixtures::interview("a", "Ana", {fixtures::media("/m/A.mov", "video", 20, "01:00:00:00", "A", 25),
                                                fixtures::media("/m/A1.wav", "audio", 20, "01:00:00:00", "R", 25)});
  for (const auto& f : group.files)
    group.file_offsets.push_back(
        {.file_path = f.path, .offset_ms = 0.0, .placement_method = PlacementMethod::audio_match});
  TranscriptLine line;
  line.text = "We left at dawn.";
  line.start_secs = 3610.0;
  line.end_secs = 3612.0;
  line.words = {{"We", 3610.0, 3610.4}, {"left", 3610.5, 3611.0}, {"at", 3611.1, 3611.3}, {"dawn.", 3611.4, 3612.0}};
  group.transcript = ExportTranscript{"complete", {line}};
  const std::vector<ExportGroup> groups{group};
  const auto state = register_group_assets(groups, 25.0);
  const std::vector<ExcludedSegment> excluded;
  const std::vector<SubjectOrderEntry> order;
  ExportCard card{.id = "q-1", .title = "Dawn"};
  card.entries.push_back({.lines = {0, 0}, .group_id = "a"});
  card.entries.push_back({.lines = {0, 0}, .summary = "past the end", .group_id = "a"});
  // The second row as a segment resolved 3 s past the media's end.
  auto sources = default_segment_sources();
  const auto resolve = sources.resolve;
  sources.resolve = [&](const CardEntry& row, const std::vector<ExportGroup>& g, const ExportTimelineState& s,
                        uint32_t handles, std::vector<std::string>& notes, std::optional<std::pair<double, double>> unit) {
    auto seg = resolve(row, g, s, handles, notes, unit);
    if (seg && row.summary) {
      seg->start_secs = 3615.0;
      seg->end_secs = 3623.0;
    }
    return seg;
  };
  std::vector<std::string> notes;
  std::string out;
  write_fcp_stringout_clips(out, card, groups, {excluded, order}, state, {}, notes, 0, sources);

  tobrel::test::TempDir dir;
  std::string resources;
  write_fcp_resource_section(resources, state, nullptr, nullptr);
  tobrel::test::write_text(dir / "clips.fcpxml", tobrel::test::minimal_fcpxml(resources, out));
  const auto run = process::run(
      {.program = "python3",
       .args = {"-c",
                "import sys; sys.path.insert(0, sys.argv[1]); import fcpxml_reread as fr\n"
                "doc = fr.Document(sys.argv[2])\n"
                "for c in fr.event_clips(doc):\n"
                "    for x in [c.primary] + c.lanes:\n"
                "        a = doc.assets[x.ref]\n"
                "        print(x.name, float(x.start - a['start']), float(x.start + x.duration - a['start']), sep='\\t')\n",
                (tobrel::test::source_dir() / "tests/export/support").string(), (dir / "clips.fcpxml").string()}});
  ASSERT_TRUE(run.ok()) << run.err_text();
  // Seconds into the media: the words start 10 s in, with their breath; the second row stops at
  // the media's last frame.
  std::vector<std::tuple<std::string, double, double>> spans;
  std::istringstream text(run.out_text());
  for (std::string row; std::getline(text, row);) {
    const size_t a = row.find('\t'), b = row.find('\t', a + 1);
    spans.emplace_back(row.substr(0, a), std::stod(row.substr(a + 1, b - a - 1)), std::stod(row.substr(b + 1)));
  }
  ASSERT_EQ(spans.size(), 4u) << run.out_text();
  for (const auto& [n, a, b] : spans) {
    EXPECT_GE(a, 0.0) << n;
    EXPECT_LE(b, 20.0) << n;
  }
  EXPECT_LE(std::get<1>(spans[0]), 10.0);
  EXPECT_GE(std::get<1>(spans[0]), 9.5);
  EXPECT_GE(std::get<2>(spans[0]), 12.0);
  EXPECT_NEAR(std::get<1>(spans[2]), 15.0, 0.041);
  EXPECT_NEAR(std::get<2>(spans[2]), 20.0, 1e-9);
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
    return n.find("a bin clip of \"Dawn\" runs past the end of \"A.mov\" — 3.00s at the tail") != std::string::npos;
  })) << ::testing::PrintToString(notes);
}

TEST(FcpxmlCardClips, TimeSums) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"0s", "0s", "0s"},
      {"0s", "2002/24000s", "2002/24000s"},
      {"86400000/24000s", "1001/24000s", "86401001/24000s"},
      {"1728000/48000s", "1001/24000s", "1730002/48000s"},
      {"5s", "100/2500s", "12600/2500s"},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(fcp_time_sum(a, b), want) << a << " + " << b;
}

}  // namespace
}  // namespace tobrel::export_
