#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "export/resolve/marker_edl_files.hpp"

namespace tobrel::export_ {
namespace {

// "record-in colour name duration" for every event of a marker file.
std::vector<std::string> markers_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, record_in;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      record_in = line.substr(line.find("C        ") + 9, 11);
    } else if (line.rfind(" |C:ResolveColor", 0) == 0) {
      const size_t m = line.find(" |M:"), d = line.find(" |D:");
      out.push_back(fmt::format("{} {} {} {}", record_in, line.substr(16, m - 16), line.substr(m + 4, d - m - 4),
                                line.substr(d + 4)));
    }
  }
  return out;
}

BrollTreeClip clip(std::string name, double secs, double rate) {
  BrollTreeClip c;
  c.display_name = std::move(name);
  c.duration_secs = secs;
  c.frame_rate = rate;
  return c;
}

TEST(MarkerEdlFiles, CrewTalk) {
  const auto entries = crew_talk_edl_markers({{"a", 240, 72}, {"b", 300, 12}, {"c", 400, 5}, {"d", 500, 0}}, 24.0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (MarkerEdlEntry{"crew talk - 3 s", "00:00:10:00", "Purple", 72}));
  EXPECT_EQ(entries[1].value, "crew talk - 1 s");  // half a second rounds up
  EXPECT_EQ(entries[2].value, "crew talk - 1 s");  // never under a second
  EXPECT_EQ(entries[3].duration, 0u);              // written as one frame
  EXPECT_EQ(crew_talk_edl_markers({{"a", 10, 30}}, 0.0)[0].value, "crew talk - 1 s");
}

TEST(MarkerEdlFiles, BrollClipsBackToBack) {
  // 1.02 s at 25 rounds to 26 frames, a frame past the clip: it lasts 25. An empty clip lasts 1.
  const std::vector<BrollTreeClip> clips = {clip("one frame", 0.04, 25), clip("river", 1.02, 25),
                                            clip("street", 2.0, 25), clip("empty", 0.0, 25), clip("last", 1, 25)};
  const std::vector<BrollEdlBin> bins = {{"Drone \xE2\x80\x94 B-roll", {0, 1}}, {"Street scenes", {2, 3, 4}}};
  EXPECT_EQ(markers_of(write_broll_edl(clips, "All B-roll", bins, true)),
            (std::vector<std::string>{
                "00:00:00:00 Green Drone - B-roll (2 clips) 1",  // the one-frame clip has no Blue marker
                "00:00:00:01 Blue river 1",
                "00:00:01:01 Green Street scenes (3 clips) 1",
                "00:00:01:02 Blue street 1",
                "00:00:03:01 Blue empty 1",
                "00:00:03:02 Blue last 1",
            }));
  EXPECT_EQ(markers_of(write_broll_edl(clips, "Drone", {bins[0]}, false)),
            (std::vector<std::string>{"00:00:00:00 Blue one frame 1", "00:00:00:01 Blue river 1"}));
}

TEST(MarkerEdlFiles, BrollFileTakesTheDominantRate) {
  const std::vector<BrollTreeClip> clips = {clip("a", 1, 29.97), clip("b", 1, 29.97), clip("c", 1, 24)};
  const std::string text = write_broll_edl(clips, "B-roll", {{"x", {0, 1, 2}}}, false);
  EXPECT_EQ(text.substr(0, 34), "TITLE: B-roll\nFCM: DROP FRAME\n\n001");
  // A second at 29.97 is 29.97 frames: 30 would run past the clip, so each lasts 29.
  // The list says drop frame, and so do its timecodes.
  EXPECT_EQ(markers_of(text), (std::vector<std::string>{"00:00:00;00 Blue a 1", "00:00:00;29 Blue b 1",
                                                        "00:00:01;28 Blue c 1"}));
}

TEST(MarkerEdlFiles, TranscriptLinesOnTheSubjectClock) {
  auto line = [](double at, std::string speaker, std::string text) {
    TranscriptLine l;
    l.start_secs = at;
    l.speaker = std::move(speaker);
    l.text = std::move(text);
    return l;
  };
  const std::vector<TranscriptLine> lines = {line(9.9, "ANA", "early"), line(9.99, "ANA", "just before"),
                                             line(12.48, "", "unnamed"), line(3610, "BEN", "an hour in")};
  EXPECT_EQ(transcript_edl_markers(lines, {10.0, 25.0, 100000}, 25.0, 0),
            (std::vector<MarkerEdlEntry>{{"ANA: just before", "00:00:00:00", "Cream", 1},
                                         {"SUBJ: unnamed", "00:00:02:12", "Cream", 1},
                                         {"BEN: an hour in", "01:00:00:00", "Cream", 1}}));
  // A timeline of 4 s holds no marker an hour in.
  EXPECT_EQ(transcript_edl_markers(lines, {10.0, 25.0, 100}, 25.0, 0).size(), 2u);
  // On a timeline that starts at 10:00:00:00, record-ins are that clock's.
  EXPECT_EQ(transcript_edl_markers(lines, {10.0, 25.0, 100}, 25.0, 900000)[1].record_in, "10:00:02:12");
}

}  // namespace
}  // namespace tobrel::export_
