// The three documents of one export (the FCPXML, the Premiere xmeml and the marker EDL) declare
// one rate for the same media and name its frames alike, at every rate a camera or a recorder
// runs at.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"
#include "export/fcpxml/stringout.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/premiere/elements.hpp"
#include "export/premiere/sequences.hpp"
#include "export/resolve/marker_edl.hpp"
#include "export/support/fcpxml_fixture_records.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {
namespace {

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t at = text.find(open);
  if (at == std::string::npos) return "";
  const size_t from = at + open.size();
  return text.substr(from, text.find(close, from) - from);
}

struct Media {
  const char* name;
  double figure;            // the rate as a record carries it
  const char* start_label;  // as the file's metadata writes it
  timebase::Rate rate;      // what the media run at
  bool drop;                // what the documents count it by
};

const Media k_media[] = {
    {"23.976", 23.976, "10:00:00:00", timebase::k_rate_23_976, false},
    {"24", 24.0, "10:00:00:00", {24, 1}, false},
    {"25", 25.0, "10:00:00:00", {25, 1}, false},
    {"29.97 NDF", 29.97, "10:00:00:00", timebase::k_rate_29_97, true},
    {"29.97 DF", 29.97, "10:00:00;00", timebase::k_rate_29_97, true},
    {"47.952", 47.952, "10:00:00:00", {48000, 1001}, false},
    {"50", 50.0, "10:00:00:00", {50, 1}, false},
    {"59.94 DF", 59.94, "10:00:00;00", timebase::k_rate_59_94, true},
    {"119.88", 119.88, "10:00:00:00", {120000, 1001}, false},
    {"ffprobe's 29.97", 30000.0 / 1001.0, "14:00:01;02", timebase::k_rate_29_97, true},
};

TEST(DocumentRates, OneRateAndOneLabelForTheSameMedia) {
  for (const auto& m : k_media) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(timebase::rate_of(m.figure), m.rate);
    const auto start = timebase::parse_timecode(m.start_label, m.rate);
    ASSERT_TRUE(start);
    const int64_t frame = start->frame;

    // FCPXML: one frame of the media, exactly, and the drop-frame rule of the media.
    const std::string duration = fcp_frame_duration(m.figure);
    int64_t fn = 0, fd = 0;
    ASSERT_EQ(std::sscanf(duration.c_str(), "%ld/%lds", &fn, &fd), 2) << duration;
    EXPECT_EQ(timebase::secs_of_count(1, m.rate), (timebase::ExactSecs{fn, fd})) << duration;
    EXPECT_EQ(timebase::secs_of_count(frame, m.rate), (timebase::ExactSecs{frame * fn, fd}));
    const std::string_view tc_format = fcp_tc_format(m.figure);
    EXPECT_EQ(tc_format, m.drop ? "DF" : "NDF");

    // xmeml: a timebase and ntsc flag that count the same rate, the same label for the frame.
    std::string xmeml;
    write_timecode(xmeml, 0, frame, m.figure);
    const std::string timebase = between(xmeml, "<timebase>", "</timebase>");
    const bool ntsc = between(xmeml, "<ntsc>", "</ntsc>") == "TRUE";
    const int64_t tb = std::stoll(timebase);
    const timebase::Rate declared = ntsc ? timebase::Rate{tb * 1000, 1001} : timebase::Rate{tb, 1};
    EXPECT_EQ(declared, m.rate) << xmeml;
    EXPECT_EQ(rate_timebase(m.figure), (Timebase{tb, ntsc}));
    EXPECT_EQ(between(xmeml, "<displayformat>", "</displayformat>"), tc_format);
    EXPECT_EQ(between(xmeml, "<frame>", "</frame>"), std::to_string(frame));
    const std::string label = between(xmeml, "<string>", "</string>");
    const auto read_back = timebase::parse_timecode(label, m.rate);
    ASSERT_TRUE(read_back) << label;
    EXPECT_EQ(read_back->frame, frame) << label;
    EXPECT_EQ(read_back->drop, m.drop) << label;

    // EDL: the same rule on its FCM line, the same label for the frame, and the event's out a
    // marker's length after it.
    const std::string edl_label = format_frames_timecode(frame, m.figure);
    EXPECT_EQ(edl_label, label);
    const std::string edl = write_marker_edl("T", {{"m", edl_label, "Red", 48}}, m.figure);
    EXPECT_NE(edl.find(m.drop ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n"), std::string::npos) << edl;
    const auto out_label = timebase::parse_timecode(edl.substr(edl.find(label) + label.size() + 1, label.size()), m.rate);
    ASSERT_TRUE(out_label) << edl;
    EXPECT_EQ(out_label->frame, frame + 48) << edl;
  }
}

// A clip cut from the same media at each rate: FCPXML's offset and duration and the xmeml's
// start and end count the same frames, and the clip's end is its start plus its length.
TEST(DocumentRates, AClipsFramesAgreeAcrossTheDocuments) {
  for (const auto& m : k_media) {
    SCOPED_TRACE(m.name);
    const double in = 12.0 + 0.5 / m.figure, out = 47.3 + 0.49 / m.figure;
    const auto range = timebase::frame_range(in, out, m.figure);
    EXPECT_EQ(range.start + range.length(), range.end);
    EXPECT_EQ(range.start, timebase::frames_at(in, m.rate));
    EXPECT_EQ(range.end, timebase::frames_at(out, m.rate));
    const auto [fn, fd] = fcp_frame_fraction(m.figure);
    EXPECT_EQ(fcp_time(range.end, m.figure), fmt::format("{}/{}s", range.end * fn, fd));
    EXPECT_EQ(fcp_time_after({range.start * fn, fd, 0.0}, range.length(), m.figure), fcp_time(range.end, m.figure));
  }
}


// Both documents' Sync timelines hold a camera for the same frames, each ending inside its file,
// when its placement falls between frames: the file started a part of a frame before the frame
// it is placed on, so that frame already shows that far into it and the last one would reach
// past its end.
TEST(DocumentRates, SyncTimelinesEndEachFileAliveInBoth) {
  for (const auto& m : k_media) {
    SCOPED_TRACE(m.name);
    const double frame = 1.0 / m.figure;
    const double length = (std::round(30.0 * m.figure) + 0.2) * frame;
    const auto group = fixtures::interview(
        "g", "Ana", {fixtures::media("/m/A001.mov", "video", length, "10:00:00:00", "A", m.figure)});
    auto state = register_group_assets({group}, m.figure);
    state.assets[state.asset_index.find("/m/A001.mov")->second].clock_correction_secs = -0.4 * frame;

    std::string fcp;
    write_fcp_sync_project(fcp, group, state, {});
    const std::string clip = fcp.substr(fcp.find("<asset-clip "));
    int64_t dn = 0, dd = 0;
    ASSERT_EQ(std::sscanf(between(clip, "duration=\"", "\"").c_str(), "%ld/%lds", &dn, &dd), 2) << fcp;
    const auto [fn, fd] = fcp_frame_fraction(m.figure);
    const int64_t fcp_frames = dn * fd / (dd * fn);

    PremiereIds ids;
    const std::string xml = write_sync_sequence(group, state, {}, ids, 0, false);
    const std::string item = xml.substr(xml.find("<clipitem"));
    const int64_t start = std::stoll(between(item, "<start>", "</start>"));
    const int64_t end = std::stoll(between(item, "<end>", "</end>"));
    const int64_t in = std::stoll(between(item, "<in>", "</in>"));
    const int64_t out = std::stoll(between(item, "<out>", "</out>"));

    EXPECT_EQ(end - start, fcp_frames) << fcp << xml;
    EXPECT_EQ(out - in, end - start) << xml;
    // The placed frame shows 0.4 of a frame into the file; 30 s and 0.2 of a frame of it are left,
    // so the last whole frame ends 0.2 of a frame before the file does.
    EXPECT_EQ(fcp_frames, std::llround(30.0 * m.figure) - 1);
  }
}

// "n/ds" or "0s" as exact seconds.
timebase::ExactSecs fcp_secs(const std::string& text) {
  int64_t n = 0, d = 1;
  if (text != "0s" && std::sscanf(text.c_str(), "%ld/%lds", &n, &d) != 2) ADD_FAILURE() << text;
  return timebase::secs_of_count(n, {d, 1});
}

// A string-out clip that runs on past a camera's last frame, cut from between two frames, in a
// timeline of the camera's rate and in one of 25: both documents keep the same frames, and
// each, entering the file where it writes its start, ends on or before the file's last frame.
TEST(DocumentRates, StringoutPiecesEndInsideTheirFileInBoth) {
  for (const auto& m : k_media)
    for (const double line : {m.figure, 25.0}) {
      SCOPED_TRACE(fmt::format("{} in {}", m.name, line));
      const timebase::ExactSecs length = timebase::secs_of_count(300, m.rate);
      const auto group = fixtures::interview(
          "g", "Ana", {fixtures::media("/m/A001.mov", "video", length.secs(), m.start_label, "A", m.figure)});
      const auto state = register_group_assets({group}, line);
      const ExportAssetEntry& a = state.assets[state.asset_index.find("/m/A001.mov")->second];
      const double in = a.start_secs + length.secs() - 2.0 - 0.37 / line;

      std::string fcp;
      StringoutClip clip;
      clip.group_id = "g";
      clip.asset_id = a.id;
      clip.in_secs = in;
      clip.out_secs = in + 3.0;
      write_fcp_stringout(fcp, "S", {clip}, {group}, state, {}, StringoutLanes::group_bands, {});
      const std::string piece = fcp.substr(fcp.find("<asset-clip "));
      const auto media_in = fcp_secs(between(piece, "start=\"", "\"")) - fcp_secs(fcp_start_text(fcp_asset_start(a)));
      const auto duration = fcp_secs(between(piece, "duration=\"", "\""));
      EXPECT_LE(media_in + duration, length) << fcp;

      ResolvedSegment segment;
      segment.group_id = "g";
      segment.primary_asset_id = a.id;
      segment.start_secs = clip.in_secs;
      segment.end_secs = clip.out_secs;
      PremiereIds ids;
      std::vector<std::string> notes;
      const std::string xml = write_stringout_sequence("S", {segment}, {group}, state, {}, {}, ids, 0, false, notes);
      const std::string item = xml.substr(xml.find("<clipitem"));
      const int64_t start = std::stoll(between(item, "<start>", "</start>"));
      const int64_t end = std::stoll(between(item, "<end>", "</end>"));
      const int64_t out = std::stoll(between(item, "<out>", "</out>"));
      const timebase::Rate r = *timebase::rate_of(line);
      EXPECT_LE(timebase::secs_of_count(out, r), length) << xml;
      EXPECT_EQ(timebase::secs_of_count(end - start, r), duration) << fcp << xml;
    }
}

}  // namespace
}  // namespace tobrel::export_
