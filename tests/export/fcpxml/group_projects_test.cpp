#include "export/fcpxml/group_projects.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/support/fcpxml_fixture_records.hpp"
#include "export/support/fcpxml_judge.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"

namespace tobrel::export_ {
namespace {

ExportFile media(std::string path, std::string type, double duration, std::string tc, std::string lane,
                 double rate = 23.976) {
  return fixtures::media(std::move(path), std::move(type), duration, std::move(tc), std::move(lane), rate);
}

ExportGroup interview(std::vector<ExportFile> files, std::string subject = "Ana & Bea") {
  return fixtures::interview("g1", std::move(subject), std::move(files));
}

std::string judged(const ExportTimelineState& state, const std::string& projects) {
  tobrel::test::TempDir dir;
  std::string resources;
  write_fcp_resource_section(resources, state, nullptr, nullptr);
  return tobrel::test::judge_fcpxml(tobrel::test::minimal_fcpxml(resources, projects), dir.path());
}

TEST(FcpxmlGroupLanes, CamerasKeepTheirLanesAndSoundSharesWhileItDoesNotOverlap) {
  const auto group = interview({
      media("/m/A001.mov", "video", 60, "10:00:00:00", "A"),
      media("/m/B001.mov", "video", 60, "10:00:00:00", "B"),
      media("/m/S001.wav", "audio", 60, "10:00:00:00", "R"),
      media("/m/A002.mov", "video", 60, "10:00:30:00", "A"),  // overlaps A001, still lane 1
      media("/m/S002.wav", "audio", 30, "10:01:00:00", "R"),  // touches S001: shares its lane
      media("/m/S003.wav", "audio", 30, "10:00:59:00", "R"),  // overlaps both
      media("/m/X.mov", "video", 10, "10:00:00:00", ""),      // no camera: a lane of its own
  });
  const auto state = register_group_assets({group}, 23.976);
  const auto entries = group_audio_entries(group, {});
  const auto lanes = cluster_overlapping_media(entries, state);
  EXPECT_EQ(lanes, (std::map<std::string, uint32_t>{{"/m/A001.mov", 1},
                                                    {"/m/B001.mov", 2},
                                                    {"/m/S001.wav", 3},
                                                    {"/m/A002.mov", 1},
                                                    {"/m/S002.wav", 3},
                                                    {"/m/S003.wav", 4},
                                                    {"/m/X.mov", 5}}));
  EXPECT_EQ(count_group_lanes(state, {}, group), 2u);

  // Sound counts first; a group of pictures only counts its cameras.
  const auto one_sound = interview({media("/m/A.mov", "video", 5, "10:00:00:00", "A"),
                                    media("/m/B.mov", "video", 5, "10:00:00:00", "B"),
                                    media("/m/S.wav", "audio", 5, "10:00:00:00", "R")});
  EXPECT_EQ(count_group_lanes(register_group_assets({one_sound}, 25.0), {}, one_sound), 1u);
  const auto pictures = interview({one_sound.files[0], one_sound.files[1]});
  EXPECT_EQ(count_group_lanes(register_group_assets({pictures}, 25.0), {}, pictures), 2u);
}

TEST(FcpxmlGroupLanes, ExtractedTracksStandForTheirRecorderLookedUpByPath) {
  auto group = interview({media("/m/cam.mov", "video", 20, "10:00:00:00", "A"),
                          media("/m/day 1/POLY.WAV", "audio", 20, "10:00:00:00", "R")});
  ExtractedTrackMap tracks;
  for (uint32_t ch = 1; ch <= 3; ++ch) {
    tracks[{"g1", "/m/day 1/POLY.WAV"}].push_back(
        {.path = "/x/_AudioTracks/POLY_" + std::to_string(ch) + ".wav", .channel_name = "Ch", .channel = ch});
  }
  auto state = register_group_assets({group}, 23.976);
  for (const auto& t : tracks.begin()->second) {
    ExportFile f = media(t.path, "audio", 20, "10:00:00:00", "R");
    register_file_asset(state, f, std::nullopt, 23.976);
  }
  const auto entries = group_audio_entries(group, tracks);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1], "/x/_AudioTracks/POLY_1.wav");
  const auto lanes = cluster_overlapping_media(entries, state);
  EXPECT_EQ(lanes.at(entries[1]), 2u);
  EXPECT_EQ(lanes.at(entries[2]), 3u);
  EXPECT_EQ(lanes.at(entries[3]), 4u);
  EXPECT_EQ(count_group_lanes(state, tracks, group), 3u);
  EXPECT_EQ(count_group_lanes(state, {}, interview({media("/m/a.mov", "video", 5, "10:00:00:00", "A"),
                                                    media("/m/b.mov", "video", 5, "10:00:00:00", "B")})),
            0u);  // registered under another state: nothing found
}

TEST(FcpxmlSyncProject, LanesConformAndNamesPassBothJudges) {
  const auto group = interview({
      media("/m/A001.mov", "video", 60, "10:00:00:00", "A"),
      media("/m/B001.mov", "video", 60, "10:00:00:00", "B"),
      media("/m/S001.wav", "audio", 62, "09:59:59:00", "R", 25.0),
  });
  auto state = register_group_assets({group}, 29.97);
  std::string out;
  write_fcp_sync_project(out, group, state, {});
  EXPECT_NE(out.find("<project name=\"Ana &amp; Bea — Sync\">"), std::string::npos) << out;
  // A 23.976 camera in a 29.97 sequence: conformed, its length in 29.97 frames.
  EXPECT_NE(out.find("lane=\"1\""), std::string::npos);
  EXPECT_NE(out.find("duration=\"1799798/30000s\" format=\"" + find_media_file(state, "/m/A001.mov")->format_id +
                     "\">\n                <conform-rate scaleEnabled=\"0\"/>\n              </asset-clip>"),
            std::string::npos)
      << out;
  // The recorder starts 1 ms after the timeline frame it rounds to: it starts a frame later,
  // its first 32 ms of sound left out, rather than 1 ms early.
  EXPECT_NE(out.find("name=\"S001.wav\" lane=\"3\" offset=\"1001/30000s\""), std::string::npos) << out;
  EXPECT_NE(out.find("tcFormat=\"DF\""), std::string::npos);
  EXPECT_EQ(judged(state, out), "");

  std::string unnamed;
  write_fcp_sync_project(unnamed, interview(group.files, ""), state, {});
  EXPECT_NE(unnamed.find("<project name=\"Unnamed — Sync\">"), std::string::npos);
  std::string none;
  write_fcp_sync_project(none, interview({}), state, {});
  EXPECT_EQ(none, "");
}

// An FCPXML time "n/ds" or "0s" as an exact fraction.
std::pair<int64_t, int64_t> fcp_fraction(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return {std::stoll(text), 1};
  return {std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1))};
}

std::string attribute(const std::string& xml, const std::string& element_start, const std::string& name) {
  const size_t at = xml.find(element_start);
  if (at == std::string::npos) return "";
  const size_t v = xml.find(" " + name + "=\"", at) + name.size() + 3;
  return xml.substr(v, xml.find('"', v) - v);
}

TEST(FcpxmlSyncProject, SoundThatStartsBetweenFramesPlaysWhereItsSamplesSay) {
  // Two broadcast WAVs whose first samples lie 710 and 1152 samples (0.37 and 0.6 of a 25 fps
  // frame) after 10:00:00:00, beside a camera that starts on it. Each clip's start is its media's
  // own time at the clock time its offset stands at, to the sample, and never before its first
  // sample; each asset starts at its first sample exactly.
  const int64_t ten_hours = int64_t{36000} * 48000;
  auto wav = [&](std::string path, int64_t after) {
    ExportFile f = media(std::move(path), "audio", 30, "10:00:00:00", "R", 25.0);
    f.is_bwf = true;
    f.time_reference_samples = static_cast<uint64_t>(ten_hours + after);
    f.sample_rate = 48000;
    return f;
  };
  const auto group = interview({media("/m/A001.mov", "video", 30, "10:00:00:00", "A", 25.0),
                                wav("/m/S001.wav", 710), wav("/m/S002.wav", 1152)});
  const auto state = register_group_assets({group}, 25.0);
  std::string resources, out;
  write_fcp_resource_section(resources, state, nullptr, nullptr);
  write_fcp_sync_project(out, group, state, {});
  const auto [tc_n, tc_d] = fcp_fraction(attribute(out, "<sequence ", "tcStart"));
  for (const auto& [name, after] : {std::pair{std::string("S001.wav"), int64_t{710}}, {"S002.wav", 1152}}) {
    SCOPED_TRACE(name);
    const std::string id = find_media_file(state, "/m/" + name)->id;
    const auto [an, ad] = fcp_fraction(attribute(resources, "<asset id=\"" + id + "\"", "start"));
    EXPECT_EQ(static_cast<__int128>(an) * 48000, static_cast<__int128>(ten_hours + after) * ad);
    const std::string clip = "<asset-clip ref=\"" + id + "\"";
    const auto [on, od] = fcp_fraction(attribute(out, clip, "offset"));
    const auto [sn, sd] = fcp_fraction(attribute(out, clip, "start"));
    const long double clock = static_cast<long double>(tc_n) / tc_d + static_cast<long double>(on) / od;
    const long double start = static_cast<long double>(sn) / sd;
    EXPECT_GE(start, static_cast<long double>(an) / ad) << out;
    EXPECT_NEAR(static_cast<double>((start - clock) * 48000), 0.0, 0.5) << out;
    EXPECT_EQ(on * 25 % od, 0) << "the offset is on the frame grid: " << out;
  }
  EXPECT_EQ(judged(state, out), "");
}

// Every clip of a Sync project shows its file to its last frame and no further: cameras whose
// lengths end between frames (a length rounded to the nearest frame ran up to half a frame past
// the file), at each rate a camera runs at, and the clip's end is its start plus its length.
TEST(FcpxmlSyncProject, EveryClipEndsInsideItsFile) {
  for (const double rate : {23.976, 24.0, 25.0, 29.97, 47.952, 50.0, 59.94, 119.88}) {
    SCOPED_TRACE(rate);
    const double frame = 1.0 / rate;
    // Whole frames of about `secs` and a part of one more.
    auto length = [&](double secs, double part) { return (std::round(secs * rate) + part) * frame; };
    const auto group = interview({
        media("/m/A001.mov", "video", length(60, 0.76), "10:00:00:00", "A", rate),
        media("/m/B001.mov", "video", length(45, 0.6), "10:00:02:00", "B", rate),
        media("/m/C001.mov", "video", length(30, 0.99), "10:00:03:00", "C", rate),
        media("/m/S001.wav", "audio", length(70, 0.7), "09:59:59:00", "R", rate),
    });
    const auto state = register_group_assets({group}, rate);
    std::string resources, out;
    write_fcp_resource_section(resources, state, nullptr, nullptr);
    write_fcp_sync_project(out, group, state, {});
    const auto [fn, fd] = fcp_fraction(fcp_frame_duration(rate));
    for (const auto& file : group.files) {
      SCOPED_TRACE(file.path);
      const auto* asset = find_media_file(state, file.path);
      ASSERT_NE(asset, nullptr);
      const std::string clip = "<asset-clip ref=\"" + asset->id + "\"";
      ASSERT_NE(out.find(clip), std::string::npos) << out;
      const auto [an, ad] = fcp_fraction(attribute(resources, "<asset id=\"" + asset->id + "\"", "start"));
      const auto [sn, sd] = fcp_fraction(attribute(out, clip, "start"));
      const auto [dn, dd] = fcp_fraction(attribute(out, clip, "duration"));
      EXPECT_EQ(dn * fd % (dd * fn), 0) << "whole frames: " << out;
      const long double into = static_cast<long double>(sn) / sd - static_cast<long double>(an) / ad;
      const long double end = into + static_cast<long double>(dn) / dd;
      EXPECT_GE(into, 0.0L);
      EXPECT_LE(end, static_cast<long double>(file.duration_secs) + 1e-9L) << out;
      // Nothing more than the rounding of the file's own end is left off.
      EXPECT_GT(end, static_cast<long double>(file.duration_secs) - static_cast<long double>(frame)) << out;
    }
    EXPECT_EQ(judged(state, out), "");
  }
}

TEST(FcpxmlTranscriptProject, OneLanePerClipAndAMarkerPerLine) {
  auto group = interview({media("/m/A001.mov", "video", 30, "10:00:00:00", "A", 25.0),
                          media("/m/S001.wav", "audio", 30, "10:00:00:00", "R", 25.0)});
  const auto state = register_group_assets({group}, 25.0);
  const double base = 36000.0;
  group.transcript = ExportTranscript{.status = "complete"};
  group.transcript->lines = {{.start_secs = base - 0.01, .text = "too early"},
                             {.start_secs = base + 2.0, .text = "Sea <and> sky", .speaker = "ANA"},
                             {.start_secs = base + 4.0, .text = std::string(300, 'x')}};
  std::string out;
  write_fcp_transcript_project(out, group, state, {});
  EXPECT_NE(out.find("<project name=\"Ana &amp; Bea — Full Transcript\">"), std::string::npos) << out;
  EXPECT_NE(out.find("lane=\"2\""), std::string::npos);
  // Less than half a frame before the timeline's start: on its first frame.
  EXPECT_NE(out.find("<marker start=\"0s\" duration=\"100/2500s\" value=\"SUBJ: too early\"/>"), std::string::npos);
  EXPECT_NE(out.find("<marker start=\"5000/2500s\" duration=\"100/2500s\" value=\"ANA: Sea &lt;and&gt; sky\"/>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("value=\"SUBJ: " + std::string(200, 'x') + "\"/>"), std::string::npos);
  EXPECT_EQ(judged(state, out), "");
}

TEST(FcpxmlTranscriptProject, ALineJustBeforeTheBaseSnapsWhenTheClocksDisagree) {
  // Sync laid the camera and the recorder together although their clocks are two hours apart:
  // the transcript counts from the recorder's clock.
  auto group = interview({media("/m/A001.mov", "video", 30, "10:00:00:00", "A", 25.0),
                          media("/m/S001.wav", "audio", 30, "12:00:00:00", "R", 25.0)});
  auto state = register_group_assets({group}, 25.0);
  for (auto& a : state.assets) a.start_secs = 0.0;
  group.transcript = ExportTranscript{.status = "complete"};
  group.transcript->lines = {{.start_secs = 43200.0 - 0.01, .text = "just before"},
                             {.start_secs = 43200.0 - 0.5, .text = "well before"}};
  std::string out;
  write_fcp_transcript_project(out, group, state, {});
  EXPECT_NE(out.find("<marker start=\"0s\" duration=\"100/2500s\" value=\"SUBJ: just before\"/>"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("well before"), std::string::npos);
  EXPECT_EQ(judged(state, out), "");
}

}  // namespace
}  // namespace tobrel::export_
