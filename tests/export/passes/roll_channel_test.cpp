/*
 * Checks which channel of a recording is listened to when a choice may already be stored with the
 * file, and the sentence that explains the choice to the reader. A decision comes from a valid
 * stored choice or from a fresh audition, and is kept in the aligner state under path and
 * language, where later groups on the same recording find it. The note is then worded from that
 * record alone: its origin, its two channels, their labels and what was heard on them.
 */
#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/perf_findall.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

// Shared ending of the notes that report a listening channel. The note for a repeated audition
// that kept the transcription channel goes without it.
constexpr std::string_view kClosing = "every scan and probe on this roll used it, and the clips ship unchanged";

// The track is a zero-based index, and a channel count of 0 stands for unknown.
ExportFile stored_file(const std::string& path, uint32_t track, const char* origin, uint32_t channels) {
  ExportFile f;
  f.path = path;
  f.listening_track = track;
  f.listening_track_origin = origin;
  f.listening_track_channels = channels;
  return f;
}

TEST(RollChannel, NamesAndSummaries) {
  // Channels are counted from 0 in code and from 1 in text, so index 1 shows as "ch 2".
  EXPECT_EQ(channel_display_name(1, std::nullopt), "ch 2");
  EXPECT_EQ(channel_display_name(1, "Boom"), "Boom (ch 2)");
  // "Ch2" at index 1 is that channel's own fill and "" is no name at all, so both fall back to the
  // bare number instead of giving "Ch2 (ch 2)".
  const std::vector<std::string> names = {"Ch1", "Ch2", ""};
  EXPECT_EQ(channel_display_name(1, channel_label(names, 1)), "ch 2");
  EXPECT_EQ(channel_display_name(2, channel_label(names, 2)), "ch 3");
  EXPECT_EQ(hearing_summary(HeardLines{1, 0.416}), "1 line heard, mean 0.42");
  EXPECT_EQ(hearing_summary(HeardLines{0, 0.0}), "0 lines heard, mean 0.00");
  EXPECT_EQ(hearing_summary(HeardLines{3, -1.5}), "3 lines heard, mean -1.50");
  EXPECT_EQ(hearing_summary(std::nullopt), "nothing heard");
}

TEST(RollChannel, NotesByCase) {
  // Origin 0 is a fresh audition, 1 a stored audition and 2 the editor's override. The incumbent
  // is left without label or hearing, which is why the notes call it "ch 1" and say "nothing
  // heard".
  auto audition = [](uint32_t chosen, uint8_t origin, bool re) {
    RollAudition a;
    a.chosen_channel = chosen;
    a.incumbent_channel = 0;
    a.origin = origin;
    a.re_auditioned = re;
    a.chosen_label = "Boom";
    a.chosen = HeardLines{2, 0.5};
    return a;
  };
  const std::string head = "Slate 4 · A001.wav — ";
  struct Case {
    RollAudition a;
    std::optional<std::string> note;
  };
  // A choice equal to the transcription channel needs no note, with two exceptions: an override is
  // still reported as the editor's choice, and a repeated audition still tells why the stored
  // choice was dropped.
  for (const auto& [a, note] : std::vector<Case>{
           {audition(0, 0, false), std::nullopt},
           {audition(0, 1, false), std::nullopt},
           {audition(1, 1, false), head + "listening on Boom (ch 2) instead of the transcription channel ch 1; "
                                          "chosen before export, and " + std::string(kClosing)},
           {audition(0, 2, false), head + "listening on Boom (ch 1) — your choice; " + std::string(kClosing)},
           {audition(0, 0, true), head + "the stored choice was out of range, so this roll was re-auditioned and "
                                         "the transcription channel ch 1 kept it"},
           {audition(1, 0, true), head + "the stored choice was out of range, so this roll was re-auditioned: "
                                         "listening on Boom (ch 2) (2 lines heard, mean 0.50) instead of the "
                                         "transcription channel ch 1 (nothing heard); " + std::string(kClosing)},
           {audition(1, 0, false), head + "listening on Boom (ch 2) (2 lines heard, mean 0.50) instead of the "
                                          "transcription channel ch 1 (nothing heard); " + std::string(kClosing)},
       })
    EXPECT_EQ(track_choice_note(a, "Slate 4", "A001.wav"), note);
}

TEST(RollChannel, DecisionFromStoredChoices) {
  test::TempDir dir;
  const auto roll = (dir / "roll.wav").string();
  // The sine source is mono and -ac 2 spreads it over two channels, so nothing but the names in
  // the comment tag tells the channels apart.
  auto out = process::run({"ffmpeg",
                           {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1:r=16000", "-ac", "2",
                            "-metadata", "comment=sTRK1=Mix\nsTRK2=Boom", "-c:a", "pcm_s16le", roll}});
  ASSERT_TRUE(out.ok()) << out.describe();
  const std::vector<LineEntry> lines = {{1, {"Hello", "world"}}};

  {  // equal to the transcription channel: nothing to explain, and no label read
    // Each block starts with its own state. With a shared one, the record stored for this path by
    // the first block would answer the later ones too.
    AlignerState state;
    const auto file = stored_file(roll, 0, "audition", 2);
    auto a = decide_roll_channel(state, roll, &file, 0, false, lines);
    EXPECT_EQ(a->origin, 1);
    EXPECT_FALSE(a->chosen_label);
    EXPECT_FALSE(track_choice_note(*a, "S", "roll.wav"));
    // A decision taken from a stored choice is filed as well, though no audition ran.
    EXPECT_EQ(state.auditions.at({roll, "en"}), a);
  }
  {  // the editor's channel, labelled in the file's comment tag
    AlignerState state;
    const auto file = stored_file(roll, 1, "override", 2);
    auto a = decide_roll_channel(state, roll, &file, 0, false, lines);
    EXPECT_EQ(a->chosen_channel, 1u);
    EXPECT_EQ(a->origin, 2);
    EXPECT_EQ(a->chosen_label, "Boom");
    EXPECT_EQ(a->incumbent_label, "Mix");
    EXPECT_EQ(track_choice_note(*a, "S", "roll.wav"),
              "S · roll.wav — listening on Boom (ch 2) — your choice; " + std::string(kClosing));
    // a later group on the same roll shares the record, whatever its own stored choice
    const auto other = stored_file(roll, 0, "audition", 2);
    // Taken alone, this file would give channel 0 with origin 1. The override's record comes back
    // because the state is asked before the file's own choice.
    EXPECT_EQ(decide_roll_channel(state, roll, &other, 0, false, lines), a);
  }
  {  // an override equal to the transcription channel still says so
    AlignerState state;
    const auto file = stored_file(roll, 0, "override", 2);
    auto a = decide_roll_channel(state, roll, &file, 0, false, lines);
    EXPECT_EQ(track_choice_note(*a, "S", "roll.wav"),
              "S · roll.wav — listening on Mix (ch 1) — your choice; " + std::string(kClosing));
  }
  for (uint32_t count : {2u, 0u}) {  // channel 3 of two, or of an unknown count: auditioned afresh
    AlignerState state;
    // Index 2 is the first one past a two-channel file, whose valid indices are 0 and 1. With a
    // count of 0 no index can be confirmed, so the stored choice is dropped there too.
    const auto file = stored_file(roll, 2, "audition", count);
    auto a = decide_roll_channel(state, roll, &file, 0, false, lines);
    EXPECT_TRUE(a->re_auditioned);
    EXPECT_EQ(a->chosen_channel, 0u);
    EXPECT_EQ(track_choice_note(*a, "S", "roll.wav"),
              "S · roll.wav — the stored choice was out of range, so this roll was re-auditioned and the "
              "transcription channel ch 1 kept it");
  }
  {  // no stored choice: an audition, with nothing heard without a model
    AlignerState state;
    // The incumbent is 1 here, so an audition that hears nothing is seen to keep the incumbent and
    // not simply to fall back to channel 0.
    auto a = decide_roll_channel(state, roll, nullptr, 1, false, lines);
    EXPECT_EQ(a->origin, 0);
    EXPECT_EQ(a->chosen_channel, 1u);
    EXPECT_FALSE(track_choice_note(*a, "S", "roll.wav"));
  }
}

}  // namespace
}  // namespace tobrel::export_
