/*
 * Checks how one channel of a multichannel recording is picked to listen to, first as a plain
 * ranking of rows and then as a full run over audio made with ffmpeg. The ranking sees one row per
 * channel plus the incumbent channel; the run fills such rows by looking for the script's lines in
 * the channels, and takes their labels from the comment tag. Emissions and the finished answer
 * stay in the aligner state, so the later calls of a check rely on what its first call stored.
 */
#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_verify.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

ChannelAudition heard(uint32_t channel, uint64_t lines, double mean) { return {channel, HeardLines{lines, mean}}; }
ChannelAudition unheard(uint32_t channel, bool silent = false) { return {channel, std::nullopt, std::nullopt, silent}; }

TEST(AuditionChoice, Table) {
  struct Case {
    std::vector<ChannelAudition> rows;
    uint32_t incumbent;
    uint32_t chosen;
  };
  // With line counts level, a challenger needs a clear lead in mean score to unseat the incumbent:
  // -0.44 against -0.60 is 0.16 better and wins, while -0.46 is 0.14 better and does not. More
  // lines heard outweigh the mean, so five lines at -0.5 hold against four at -0.1. Among
  // challengers no lead is needed: -0.4 beats -0.5, and a full tie goes to the lower channel.
  const std::vector<Case> cases = {
      {{heard(0, 4, -0.60), unheard(1), heard(2, 4, -0.44)}, 0, 2},
      {{heard(0, 4, -0.60), unheard(1), heard(2, 4, -0.46)}, 0, 0},
      {{unheard(0, true), unheard(1), unheard(2), heard(3, 1, -0.9)}, 0, 3},
      {{heard(0, 3, -0.5), heard(1, 5, -0.5), heard(2, 5, -0.5)}, 0, 1},
      {{heard(0, 3, -0.5), heard(1, 5, -0.5), heard(2, 5, -0.4)}, 0, 2},
      {{heard(0, 5, -0.5), heard(1, 4, -0.1)}, 0, 0},
      // An incumbent the roll does not have is not heard.
      {{unheard(0), heard(1, 1, -0.8)}, 7, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(choose_audition_channel(cases[i].rows, cases[i].incumbent), cases[i].chosen) << "case " << i;
}

TEST(CommentTag, TrackNamesFillAndLabels) {
  // The tags are out of order and one name has a trailing space; the result is still in channel
  // order and trimmed. Channel 2 has no tag and gets the fill "Ch3", which channel_label then
  // treats as no label.
  auto names = comment_tag_names("sTRK2=Lav\nsSCENE=4\nsTRK1=Boom \nsTRK9= \n", 3);
  EXPECT_EQ(names, (std::vector<std::string>{"Boom", "Lav", "Ch3"}));
  EXPECT_EQ(channel_label(names, 0), "Boom");
  EXPECT_EQ(channel_label(names, 2), std::nullopt);
  EXPECT_EQ(channel_label(names, 3), std::nullopt);
  std::vector<std::string> odd = {"", "Ch1"};
  EXPECT_EQ(channel_label(odd, 0), std::nullopt);
  EXPECT_EQ(channel_label(odd, 1), "Ch1");  // names channel 0's fill, not its own
  // The first line that reads as a plain number wins, spaces aside, so "N/A" is passed over and 3
  // beats the later 2. A signed number does not count.
  EXPECT_EQ(parse_channel_count("N/A\n 3 \n2\n"), 3u);
  EXPECT_EQ(parse_channel_count("-2\n+3\n"), std::nullopt);
}

class RollAuditionRun : public test::ToneModelTest {};

// The ASSERT leaves this helper alone, not the calling test, which carries on after a failed
// command.
void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = process::run({"ffmpeg", all});
  ASSERT_TRUE(out.ok()) << out.describe() << out.err_tail();
}

// Room tone on 0, the script's lines on 1, digital silence on 2, track names in the comment.
TEST_F(RollAuditionRun, PicksTheChannelThatSpeaksTheLines) {
  const fs::path room = dir_ / "room.wav", lines = dir_ / "lines.wav", silence = dir_ / "silence.wav",
                 merged = dir_ / "merged.wav", roll = dir_ / "roll.wav";
  test::write_tone_media(room, false, 16);
  test::write_tone_media(lines, false, 16, {{2.0, "GOOD MORNING EVERYONE"}, {9.0, "HELLO WORLD"}});
  // anullsrc has no end of its own, so -t is what stops the command at 16 seconds.
  run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "16", "-c:a", "pcm_s16le", silence.string()});
  test::merge_channels(merged, {room, lines, silence});
  run_ffmpeg({"-i", merged.string(), "-metadata", "comment=sTRK2=Lav\nsTRK1=Boom", "-c", "copy", roll.string()});
  // Entries 1 and 2 are spoken, in other case and without punctuation; 3 and 4 are not, hence two
  // lines found.
  const std::vector<LineEntry> entries = {{1, {"Good", "morning,", "everyone!"}}, {2, {"Hello", "world."}},
                                          {3, {"Absent", "words", "here"}}, {4, {"One"}}};

  auto check = [&](const fs::path& path) {
    // A new state for each path starts the counters at zero, which the exact counts below depend
    // on.
    AlignerState state = init_aligner_state();
    auto a = roll_audition_cached(state, path.string(), 0, false, entries);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->channel_count, 3u);
    EXPECT_EQ(a->chosen_channel, 1u);
    EXPECT_EQ(a->incumbent_channel, 0u);
    ASSERT_EQ(a->rows.size(), 3u);
    // Room tone is unheard without being silent; digital silence is both.
    EXPECT_FALSE(a->rows[0].heard);
    EXPECT_FALSE(a->rows[0].silent);
    ASSERT_TRUE(a->rows[1].heard);
    EXPECT_EQ(a->rows[1].heard->lines_found, 2u);
    EXPECT_GT(a->rows[1].heard->mean_score, -0.3);
    EXPECT_TRUE(a->rows[2].silent);
    EXPECT_FALSE(a->rows[2].heard);
    EXPECT_EQ(a->chosen, a->rows[1].heard);
    EXPECT_FALSE(a->incumbent);
    EXPECT_EQ(a->rows[0].label, "Boom");
    EXPECT_EQ(a->rows[1].label, "Lav");
    EXPECT_EQ(a->rows[2].label, std::nullopt);
    EXPECT_EQ(a->chosen_label, "Lav");
    EXPECT_EQ(a->incumbent_label, "Boom");
    EXPECT_EQ(a->origin, 0);
    EXPECT_FALSE(a->re_auditioned);
    // Channels 0 and 1 have emissions on disk; the chosen one is in memory, so asking for it
    // reads nothing.
    for (uint32_t c : {0u, 1u}) {
      auto key = emission_cache_key(path.string(), c, false);
      ASSERT_TRUE(key);
      EXPECT_TRUE(read_cached_emission(*key)) << c;
    }
    EXPECT_TRUE(get_line_emission(state, path.string(), "Roll", 1, false));
    EXPECT_EQ(state.emissions_from_disk, 0u);
    // Once per run and language: another incumbent or lines get the stored answer.
    EXPECT_EQ(roll_audition_cached(state, path.string(), 2, false, {}), a);
    EXPECT_EQ(state.auditions_run, 1u);
  };
  check(roll);
  // A name that reads as an option inside a folder that reads as a protocol.
  fs::create_directories(dir_ / "concat:x");
  const fs::path odd = dir_ / "concat:x" / "-roll.wav";
  fs::copy_file(roll, odd);
  check(odd);

  AlignerState state = init_aligner_state();
  // With a single channel there is nothing to compare: a result still comes back, with no rows and
  // the incumbent as the choice.
  auto mono = roll_audition_cached(state, lines.string(), 0, false, entries);
  EXPECT_EQ(mono->channel_count, 0u);
  EXPECT_EQ(mono->chosen_channel, 0u);
  EXPECT_TRUE(mono->rows.empty());
}

}  // namespace
}  // namespace tobrel::export_
