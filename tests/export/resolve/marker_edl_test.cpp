/*
 * Pins down the text of a marker EDL and the helpers that feed it: timecodes, colour names and
 * file stems. Most tests run a table of cases through write_marker_edl or one helper and compare
 * exact text, since spacing and separators are part of the format. The last test goes the whole
 * way round, writing a file to disk and having a Python reader turn it back into frames, colours,
 * names and durations.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/test_support.hpp"
#include "export/resolve/marker_edl.hpp"

namespace tobrel::export_ {
namespace {

// Drops the TITLE line. With no entries, what remains is the FCM line and the blank line that ends
// the header.
std::string fcm_line(double fps) {
  const std::string text = write_marker_edl("t", {}, fps);
  return text.substr(text.find('\n') + 1);
}

TEST(MarkerEdl, FcmLineFollowsTheTimelineDropFrameRule) {
  // 30, 60 and 59.9 are near a drop-frame rate but are not one: their timelines say NDF.
  const struct {
    double fps;
    const char* fcm;
  } cases[] = {
      {29.97, "DROP FRAME"},     {30000.0 / 1001.0, "DROP FRAME"}, {59.94, "DROP FRAME"},
      {30.0, "NON-DROP FRAME"},  {23.976, "NON-DROP FRAME"},       {25.0, "NON-DROP FRAME"},
      {59.9, "NON-DROP FRAME"},  {60.0, "NON-DROP FRAME"},
  };
  for (const auto& c : cases) EXPECT_EQ(fcm_line(c.fps), fmt::format("FCM: {}\n\n", c.fcm)) << c.fps;
}

TEST(MarkerEdl, WholeFileText) {
  // The first entry rolls over the hour, as 23.976 counts 24 frames to a second. In the second,
  // the accented letter and the line break each become a space, lower-case "green" is no known
  // colour and turns Blue, and a duration of 0 is written as 1. The third starts earlier than the
  // others but stays last: entries are not sorted.
  const std::vector<MarkerEdlEntry> entries = {
      {"12A-3 (C)", "00:59:59:23", "Yellow", 1},
      {"Ana \xE2\x80\x94 caf\xC3\xA9\nend", "01:00:00:00", "green", 0},
      {"crew talk - 3 s", "00:00:10:20", "Purple", 72},
  };
  EXPECT_EQ(write_marker_edl("Kitchen \xC2\xB7 12 \xE2\x80\x94 Takes", entries, 23.976),
            "TITLE: Kitchen   12 - Takes\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  001      V     C        00:59:59:23 01:00:00:00 00:59:59:23 01:00:00:00\n"
            " |C:ResolveColorYellow |M:12A-3 (C) |D:1\n"
            "\n"
            "002  001      V     C        01:00:00:00 01:00:00:01 01:00:00:00 01:00:00:01\n"
            " |C:ResolveColorBlue |M:Ana - caf  end |D:1\n"
            "\n"
            "003  001      V     C        00:00:10:20 00:00:13:20 00:00:10:20 00:00:13:20\n"
            " |C:ResolveColorPurple |M:crew talk - 3 s |D:72\n"
            "\n");
}

TEST(MarkerEdl, RecordOut) {
  // A drop-frame record-in counts on in drop frame; a non-drop one, or one that is no timecode, as it is.
  const struct {
    // The separator decides, not the rate alone: at 29.97 the frame after 59;29 is 01:00;02,
    // because two labels are skipped, while after 59:29 it is 01:00:00. At 59.94 four are skipped,
    // and the tenth minute skips none. Hours run on past 24.
    const char* record_in;
    uint64_t duration;
    double fps;
    const char* record_out;
  } cases[] = {
      {"00:00:59:29", 1, 29.97, "00:01:00:00"},
      {"00:00:59;29", 1, 29.97, "00:01:00;02"},
      {"00:09:59;29", 1, 29.97, "00:10:00;00"},
      {"00:00:59;59", 1, 59.94, "00:01:00;04"},
      {"23:59:59:24", 26, 25.0, "24:00:01:00"},
      {"00:00:01", 5, 25.0, "00:00:01"},
      {"", 5, 25.0, ""},
      {"00:00:xx:10", 2, 25.0, "00:00:xx:10"},
      {"00:00:00:00", 90061 * 60, 60.0, "25:01:01:00"},
  };
  for (const auto& c : cases) {
    const std::string text = write_marker_edl("t", {{"m", c.record_in, "Red", c.duration}}, c.fps);
    // Source and record times are the same pair, so each in and out appears twice.
    const std::string want = fmt::format("C        {} {} {} {}\n", c.record_in, c.record_out, c.record_in, c.record_out);
    EXPECT_NE(text.find(want), std::string::npos) << c.record_in << "\n" << text;
  }
}

TEST(MarkerEdl, EventNumbersGrowPastThreeDigits) {
  // Numbers are padded to three digits and simply grow wider after 999. The final check makes sure
  // no event follows the thousandth.
  std::vector<MarkerEdlEntry> entries(1000, MarkerEdlEntry{"m", "00:00:00:00", "Cream", 1});
  const std::string text = write_marker_edl("t", entries, 25.0);
  EXPECT_NE(text.find("\n001  001 "), std::string::npos);
  EXPECT_NE(text.find("\n999  001 "), std::string::npos);
  EXPECT_NE(text.find("\n1000  001      V     C        00:00:00:00 00:00:00:01"), std::string::npos);
  EXPECT_EQ(text.find("\n1001  "), std::string::npos);
}

// Its FCM line is the export's fallback rate's, as every document declares for such a figure.
TEST(MarkerEdl, RateWithoutFramesWritesHeaderAlone) {
  const std::vector<MarkerEdlEntry> one = {{"m", "00:00:00:00", "Red", 1}};
  // 0.4 rounds to zero frames a second and -24 is negative, so the entry is dropped and only the
  // header is left.
  EXPECT_EQ(write_marker_edl("t", one, 0.4), "TITLE: t\nFCM: DROP FRAME\n\n");
  EXPECT_EQ(write_marker_edl("t", one, -24.0), "TITLE: t\nFCM: DROP FRAME\n\n");
  EXPECT_EQ(format_frames_timecode(100, 0.0), "00:00:00:00");
}

TEST(MarkerEdl, FramesTimecode) {
  const struct {
    // For 29.97, an hour holds 107892 frames. Fourteen hours are 1510488, so 1510520 leaves 32
    // frames, which is one second and two frames. At 59.94 an hour is twice as long, 215784.
    int64_t frames;
    double fps;
    const char* text;
  } cases[] = {
      {86400, 23.976, "01:00:00:00"}, {86399, 23.976, "00:59:59:23"}, {0, 25.0, "00:00:00:00"},
      {1799, 29.97, "00:00:59;29"},   {1800, 29.97, "00:01:00;02"},  {25 * 90000 + 3, 25.0, "25:00:00:03"},
      {1510520, 29.97, "14:00:01;02"}, {215784, 59.94, "01:00:00;00"}, {60LL * 360000, 60.0, "100:00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_frames_timecode(c.frames, c.fps), c.text) << c.frames << " @ " << c.fps;
}

TEST(MarkerEdl, ColourNames) {
  const struct {
    uint8_t kind;
    const char* word;
  } cases[] = {{0, "Yellow"}, {1, "Cyan"}, {2, "Red"}, {3, "Purple"}, {4, "Blue"}, {200, "Blue"}};
  for (const auto& c : cases) EXPECT_EQ(marker_color_name(c.kind, "Blue"), c.word) << int(c.kind);
  // Another fallback is passed here to show that the word for an unknown kind comes from the
  // caller and is not a fixed Blue.
  EXPECT_EQ(marker_color_name(9, "Cyan"), "Cyan");

  // The two arrays are read in step, so a new word needs its written form at the same index.
  // Matching is case-sensitive, and unknown or empty words become Blue.
  const char* words[] = {"Red", "Cyan", "Blue", "Green", "Cream", "Yellow", "Purple", "green", "Magenta", ""};
  const char* written[] = {"Red", "Cyan", "Blue", "Green", "Cream", "Yellow", "Purple", "Blue", "Blue", "Blue"};
  for (size_t i = 0; i < std::size(words); ++i) {
    const std::string text = write_marker_edl("t", {{"m", "00:00:00:00", words[i], 1}}, 25.0);
    EXPECT_NE(text.find(fmt::format(" |C:ResolveColor{} |M:m", written[i])), std::string::npos) << words[i];
  }
}

TEST(MarkerEdl, FileStem) {
  const std::string eighty(80, 'k');
  // Replacement is per character, not per byte, and outer underscores are trimmed, so a name made
  // only of them ends as "untitled". The literal with the stray byte is split in two because "cd"
  // would otherwise be read as part of the hex escape.
  const struct {
    std::string name;
    std::string stem;
  } cases[] = {
      {"Kitchen \xC2\xB7 12", "Kitchen___12"},
      {"\xE5\xA4\xA7\xE5\xB1\xB1 \xC3\xA9\xC3\xA8", "untitled"},
      {"", "untitled"},
      {"___", "untitled"},
      {eighty, eighty.substr(0, 50)},
      {"  Street scenes!", "Street_scenes"},
      {"a/../b\\c", "a____b_c"},
      {"x-1 " + std::string(45, 'y') + "  z", "x-1_" + std::string(45, 'y')},  // cut at 50, '_' trimmed again
      {std::string("ab\xFF" "cd"), "ab_cd"},  // a stray byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(edl_file_stem(c.name), c.stem) << c.name;
}

TEST(MarkerEdl, SetupScriptReadsWhatIsWritten) {
  test::TempDir dir;
  const std::vector<MarkerEdlEntry> entries = {
      {"Ana \xE2\x80\x94 river", format_frames_timecode(0, 25.0), "Green", 1},
      {"12A-3 (C)", format_frames_timecode(25 * 3600 + 7, 25.0), "Yellow", 1},
      {"crew talk - 2 s", format_frames_timecode(250, 25.0), "Purple", 50},
      {"odd", format_frames_timecode(251, 25.0), "Magenta", 0},
  };
  // The title on disk has no star and a plain hyphen, while the timeline names given to the reader
  // have both the star and the long dash. The expected first line is the matching timeline name,
  // not the title as written.
  test::write_text(dir / "x_resolve_Selects_markers.edl", write_marker_edl("Selects - All Subjects", entries, 25.0));
  const std::string cmd = fmt::format(
      "/usr/bin/python3 -B '{}' '{}' '{}' 25 'Ana \xE2\x80\x94 Sync' '\xE2\x98\x85 Selects \xE2\x80\x94 All Subjects' > '{}'",
      (test::source_dir() / "tests/export/support/marker_edl_read.py").string(), test::source_dir().string(),
      (dir / "x_resolve_Selects_markers.edl").string(), (dir / "read.txt").string());
  // The reader's exit status is checked first, so a failed run stops here instead of showing up as
  // a text mismatch. Frame 90007 is one hour at 25 fps, 90000 frames, plus 7.
  ASSERT_EQ(test::sh(cmd), 0);
  EXPECT_EQ(test::read_text(dir / "read.txt"),
            "\xE2\x98\x85 Selects \xE2\x80\x94 All Subjects\n"
            "0\tGreen\tAna - river\t1\n"
            "90007\tYellow\t12A-3 (C)\t1\n"
            "250\tPurple\tcrew talk - 2 s\t50\n"
            "251\tBlue\todd\t1\n");
}

}  // namespace
}  // namespace tobrel::export_
