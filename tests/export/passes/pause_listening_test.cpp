/*
 * Checks how long silences inside interview answers are found and judged. Answers are split into
 * blocks at long questions, the speech regions of a block give candidate gaps, and judge_pause
 * aligns the words around a gap to decide whether it is a clear pause and which part may be cut.
 * The first tests feed judge_pause planted letters, one runs it with models on a tone roll, and
 * the rest drive the whole pass on a generated interview. Times are either roll time or timeline
 * time, which differ by the roll's start.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "align/model.hpp"
#include "commands/metadata/media_kind.hpp"
#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/pause_listening.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;
using transcription::TranscriptWord;

// --- the verdict on given emissions ------------------------------------------------------

constexpr double k_frame = 0.02;

// A roll placed at `roll_start` and heard as `frames` from the aligner window's start.
struct HeardPause {
  double roll_start = 100;
  // One vocabulary index for each 20 ms of the window, with 0 as the blank.
  std::vector<uint32_t> frames;
  std::vector<AnswerWord> words;
  // Counts calls to the decode ear, so a test can show that a pause was turned down before audio
  // was read.
  int decodes = 0;

  // The decode and model ears hold a pointer to this object, so it must outlive the returned value
  // and must not be moved while that is in use.
  PauseEars ears() {
    PauseEars e;
    e.decode = [this](double, double length) {
      ++decodes;
      // The samples are silence at 16 kHz; their number follows the requested length, but their
      // content does not matter because the model ear ignores it.
      return std::optional<std::vector<float>>(std::vector<float>(static_cast<size_t>(std::llround(length * 16000))));
    };
    e.model = [this](std::span<const float>) {
      return Result<align::Emission>(test::emission_from_frames(frames, align::english_vocabulary_size, k_frame));
    };
    // Alignment is the real one, so the letter times in the verdicts come from the planted frames
    // and not from the transcript.
    e.align = [](const align::Emission& em, const std::vector<std::string>& targets) {
      return align::align_word_letters(em.values, em.frames, em.vocabulary, targets, align::english_char_index,
                                       align::english_separator);
    };
    return e;
  }
};

// The window starts 8 s before the pause: roll time 2 s for a pause at roll time 10 s. Each
// planted letter holds 3 frames and is followed by a blank, so a word of n letters ends
// (4n - 1) frames after it starts; the right word's first letter may be held for `hold` s.
HeardPause pause_at_ten(double pause_secs, double right_letter_at, std::vector<std::pair<double, std::string>> inside = {},
                        double hold = 0) {
  HeardPause h;
  const double ws = 2.0;
  // The window reaches 8 s past the pause as well: a pause of 3.5 s gives 19.5 s, or 975 frames.
  h.frames.assign(static_cast<size_t>(std::llround((10 + pause_secs + 8 - ws) / k_frame)), 0);
  // Roll time 10 s is frame 400, so the 19 frames of HELLO start at 381 and stop right where the
  // pause begins.
  auto frame_of = [&](double roll_secs) { return static_cast<size_t>(std::llround((roll_secs - ws) / k_frame)); };
  // "HELLO" ends exactly at the pause start.
  test::plant_spoken(h.frames, frame_of(10) - 19, "HELLO", false);
  test::plant_spoken(h.frames, frame_of(right_letter_at + hold), "WORLD", false);
  // Fills the hold with the word's first letter, so it begins at right_letter_at and runs into the
  // planted word. With 12.7 s and a hold of 0.4 s, frames 535 to 554 are added before the word at
  // 555.
  for (size_t f = frame_of(right_letter_at); f < frame_of(right_letter_at + hold); ++f)
    h.frames[f] = *align::english_char_index(U'W');
  // Marks a word boundary halfway through the pause. A separator is not a letter, so it does not
  // count as speech in the gap.
  h.frames[frame_of(10 + pause_secs / 2)] = align::english_separator;
  // The transcript times are coarse on purpose: Hello is given 4 s here, while its letters take up
  // only the last 0.38 s before the pause.
  h.words = {{"Hello", 106, 110}, {"world.", 100 + right_letter_at, 100 + right_letter_at + 0.5}};
  // Planted last, so these letters would replace the separator if they met; at 11.5 s in a 4 s
  // pause they end before it at 12 s.
  for (auto& [at, text] : inside) test::plant_spoken(h.frames, frame_of(at), text, false);
  return h;
}

TEST(JudgePause, VerdictRules) {
  struct Case {
    const char* name;
    double pause;
    double right_letter_at;  // roll time
    // Letters put into the sound only. A word that the transcript also knows goes into extra_words
    // as well, and the two are refused for different reasons.
    std::vector<std::pair<double, std::string>> inside;
    std::vector<AnswerWord> extra_words;
    PauseVerdict verdict;
    double hold = 0;
  };
  // The cut ends 0.4 s before the pause's end or the right word's first letter, whichever is
  // earlier. In the first case that is 113.5 - 0.4 = 113.1, which lies 0.70 s before the letter at
  // 113.8. In the second the letter at 112.7 leaves only 110 to 112.3, and 2.3 s is too short,
  // while the 2.6 s of the third is enough.
  const std::vector<Case> cases = {
      {"3.5 s, the right word 0.3 s after the pause", 3.5, 13.8, {}, {},
       {"corroborated", "clear pause: the words either side placed 0.00 s and 0.70 s clear", TimeSpan{110, 113.1}}},
      {"3.0 s, the right letter 0.3 s before its end", 3.0, 12.7, {}, {},
       {"abstained", "too short once the words either side are protected", {}}, 0.4},
      {"3.0 s, the right letter at its end", 3.0, 13.0, {}, {},
       {"corroborated", "clear pause: the words either side placed 0.00 s and 0.40 s clear", TimeSpan{110, 112.6}}},
      {"a confident letter of a word inside", 4.0, 14.0, {{11.5, "SO"}}, {{"so", 111.5, 111.8}},
       {"abstained", "a confident letter inside the silence (so)", {}}},
      {"three letters heard in the gap", 4.0, 14.0, {{11.5, "YES"}}, {},
       {"abstained", "the gap decodes to speech (YES)", {}}},
      {"two letters heard in the gap", 4.0, 14.0, {{11.5, "UM"}}, {},
       {"corroborated", "clear pause: the words either side placed 0.00 s and 0.40 s clear", TimeSpan{110, 113.6}}},
  };
  for (const auto& c : cases) {
    HeardPause h = pause_at_ten(c.pause, c.right_letter_at, c.inside, c.hold);
    auto words = h.words;
    // Goes between the two outer words, which keeps the list in time order.
    words.insert(words.begin() + 1, c.extra_words.begin(), c.extra_words.end());
    auto v = judge_pause(h.ears(), words, h.roll_start, 110, 110 + c.pause);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->verdict, c.verdict.verdict) << c.name;
    EXPECT_EQ(v->evidence, c.verdict.evidence) << c.name;
    // Stops here on a mismatch, because the lines below read both cuts.
    ASSERT_EQ(v->cut.has_value(), c.verdict.cut.has_value()) << c.name;
    if (v->cut) {
      EXPECT_NEAR(v->cut->first, c.verdict.cut->first, 1e-9) << c.name;
      EXPECT_NEAR(v->cut->second, c.verdict.cut->second, 1e-9) << c.name;
    }
  }
}

TEST(JudgePause, NothingConfidentOrNoCheck) {
  // Nothing but blanks heard: the letters land where the aligner can put them, none with confidence.
  HeardPause quiet;
  // 1000 frames are 20 s, the window of a 4 s pause with 8 s on either side.
  quiet.frames.assign(1000, 0);
  quiet.words = {{"Hello", 106, 110}, {"world.", 114, 114.5}};
  auto v = judge_pause(quiet.ears(), quiet.words, 100, 110, 114);
  ASSERT_TRUE(v);
  // An abstention is still a verdict, with a reason to show. An empty result, as in the cases
  // below, means that no check took place.
  EXPECT_EQ(*v, (PauseVerdict{"abstained", "no confident aligned word on either side", {}}));

  HeardPause h = pause_at_ten(3.5, 13.8);
  // Fewer than two words the aligner can spell, or none near the pause: no check, nothing decoded.
  EXPECT_FALSE(judge_pause(h.ears(), {{"Hello", 106, 110}, {"42", 114, 114.5}}, 100, 110, 113.5));
  // Both words can be spelled, but they end 47 s before the pause and so lie outside the window.
  EXPECT_FALSE(judge_pause(h.ears(), {{"Hello", 60, 61}, {"world", 62, 63}}, 100, 110, 113.5));
  EXPECT_FALSE(judge_pause(h.ears(), h.words, 100, 110, 110));
  // Must come before the failing model below, whose case still decodes through the counting ear.
  EXPECT_EQ(h.decodes, 0);

  auto ears = h.ears();
  // 100 samples are about 6 ms, less than a single 20 ms frame, so there is nothing to align.
  ears.decode = [](double, double) { return std::optional<std::vector<float>>(std::vector<float>(100)); };
  EXPECT_FALSE(judge_pause(ears, h.words, 100, 110, 113.5));
  // Fresh ears undo the previous replacement, so each case has one fault only.
  ears = h.ears();
  ears.decode = [](double, double) { return std::optional<std::vector<float>>(); };
  EXPECT_FALSE(judge_pause(ears, h.words, 100, 110, 113.5));
  ears = h.ears();
  ears.model = [](std::span<const float>) { return Result<align::Emission>(fail("wav2vec2 run: broken")); };
  EXPECT_FALSE(judge_pause(ears, h.words, 100, 110, 113.5));
}

// The check with the process-wide edge models, on a roll spelled for the tone models: ffmpeg,
// the acoustic model and the aligner for real, and the lock free again whatever the outcome.
class PauseCheckOnToneRoll : public test::ToneModelTest {};

TEST_F(PauseCheckOnToneRoll, HearsTheWordsEitherSide) {
  const fs::path roll = dir_ / "roll.wav";
  test::write_tone_media(roll, false, 20, {{4.0, "HELLO"}, {7.0, " "}, {9.5, "WORLD"}});
  // The roll starts at 30 on the timeline, so HELLO at roll time 4.0 is heard at 34.0. Its 19
  // frames end at 34.38, which is the pause start used below.
  align::TranscribedRoll r{roll.string(), align::ChannelMode::channel, 0, 30, media::media_audio};
  const std::vector<AnswerWord> words = {{"Hello", 34, 34.4}, {"world", 39.5, 40}};
  auto lock_is_free = [] {
    // Does not wait, and lets go again on return, so asking never holds up the next check.
    std::unique_lock lock(align::edge_slot_mutex(), std::try_to_lock);
    return lock.owns_lock();
  };
  auto v = check_pause_with_edge_models(r, words, 34.38, 39.5);
  EXPECT_TRUE(lock_is_free());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->verdict, "corroborated");
  EXPECT_EQ(v->evidence, "clear pause: the words either side placed 0.00 s and 0.40 s clear");
  ASSERT_TRUE(v->cut);
  EXPECT_NEAR(v->cut->first, 34.38, 0.021);
  // The right word starts at 39.5 and keeps 0.4 s before it. The tolerance is one 20 ms frame and
  // a little more.
  EXPECT_NEAR(v->cut->second, 39.1, 0.021);

  EXPECT_FALSE(check_pause_with_edge_models(r, {words[0]}, 34.38, 39.5));
  EXPECT_TRUE(lock_is_free());
  test::restore_aligner_models();
  // The same roll and words now get no verdict, and the lock has to be released on this path too.
  EXPECT_FALSE(check_pause_with_edge_models(r, words, 34.38, 39.5));
  EXPECT_TRUE(lock_is_free());
}

// --- candidates and blocks ---------------------------------------------------------------

TEST(PauseCandidates, LengthBoundsAndInterviewer) {
  using Regions = std::vector<align::SpeechRegion>;
  struct Case {
    const char* name;
    Regions speech;
    std::vector<TimeSpan> interviewer;
    std::vector<TimeSpan> gaps;
  };
  const std::vector<Case> cases = {
      {"2.9 s is never a pause", {{0, 5}, {7.9, 10}}, {}, {}},
      {"3.0 s is", {{0, 5}, {8, 10}}, {}, {{5, 8}}},
      {"3.0 s from rounded edges", {{0, 10.7913}, {13.7913, 20}}, {}, {{10.7913, 13.7913}}},
      {"past the last answer", {{0, 5}, {8, 28}, {32, 35}}, {}, {{5, 8}}},
      {"before the first answer", {{-6, -1}, {3, 10}}, {}, {}},
      {"the interviewer overlapping 1.0 s", {{0, 5}, {9, 10}}, {{7, 8}}, {{5, 9}}},
      {"the interviewer overlapping 1.1 s", {{0, 5}, {9, 10}}, {{7, 8.1}}, {}},
      {"one region has no gap", {{0, 30}}, {}, {}},
  };
  // Gaps are taken whole or not at all, between the bounds 0 and 30. The one from -1 to 3 is not
  // clipped to 0 to 3, although that would be long enough, and the one from 28 to 32 is dropped
  // too. Subtracting decimals such as 13.7913 - 10.7913 can land a hair under 3, so the limit
  // needs some tolerance. An interviewer overlap of up to 1 s leaves the gap untrimmed.
  for (const auto& c : cases) EXPECT_EQ(pause_candidates(c.speech, 0, 30, c.interviewer), c.gaps) << c.name;
}

TEST(AnswerBlocks, SplitAtLongQuestions) {
  const std::vector<TimeSpan> answers = {{0, 10}, {20, 30}, {5, 12}};
  // The answers need not be sorted. A question of 1.5 s does not split them, while one of 2.5 s
  // does, at its middle: 12 to 14.5 cuts at 13.25.
  EXPECT_EQ(answer_blocks(answers, {{12, 13.5}}), (std::vector<TimeSpan>{{0, 30}}));
  EXPECT_EQ(answer_blocks(answers, {{12, 14.5}}), (std::vector<TimeSpan>{{0, 13.25}, {13.25, 30}}));
  // The questions at 15 to 19 and 14 to 20 share the middle 17 and make one cut. The middles of
  // the other two, -2.5 and 31, lie outside the answers and make none.
  EXPECT_EQ(answer_blocks(answers, {{15, 19}, {-5, 0}, {14, 20}, {29, 33}}),
            (std::vector<TimeSpan>{{0, 17}, {17, 30}}));
  EXPECT_TRUE(answer_blocks({}, {{0, 5}}).empty());
}

// --- the pass on a spoken interview ----------------------------------------------------------

struct Interview {
  double question_end = 0;
  std::vector<TranscriptWord> words;
  TimeSpan pause;
  double duration = 0;
};

class PauseListeningRun : public ::testing::Test {
 protected:
  // The interview is generated once and shared by the tests, which must leave it unchanged. Files
  // that a single test makes go into scratch_.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    interview_ = new Interview;
    roll_ = new fs::path(dir_->path() / "interview.wav");
    // The script writes the sound to the given path and prints its timings as JSON on standard
    // output.
    auto run = process::run({"/usr/bin/python3",
                             {(test::source_dir() / "tests/fixtures/export/pause_interview.py").string(), roll_->string()}});
    ASSERT_TRUE(run.ok()) << run.describe() << run.err_tail();
    auto doc = nlohmann::json::parse(run.out_text());
    interview_->question_end = doc["question"][1];
    for (const auto& w : doc["words"]) interview_->words.push_back({w[0], w[1], w[2]});
    interview_->pause = {doc["pause"][0], doc["pause"][1]};
    interview_->duration = doc["duration"];
  }
  static void TearDownTestSuite() {
    delete roll_;
    delete interview_;
    delete dir_;
  }

  // The interview as the page sends it, every time moved by `shift`.
  static ExportGroup group(const std::string& id, double shift = 0) {
    ExportGroup g;
    g.id = id;
    g.subject_name = "Ana";
    // No timecode is set, which places the roll at 0. A caller that passes a shift has to give the
    // file a timecode to match, such as 00:10:00:00 for 600 s.
    ExportFile f;
    f.path = roll_->string();
    f.filename = "interview.wav";
    f.file_type = "audio";
    f.duration_secs = interview_->duration;
    f.lane_id = "A";
    g.files = {f};
    g.transcription_lane_ids = {"A"};
    // The question has to stay the first line: tests make a group without answers by keeping only
    // that one.
    TranscriptLine question;
    question.is_interviewer = true;
    question.start_secs = shift;
    question.end_secs = shift + interview_->question_end;
    question.words = {{"So", shift, shift + 0.4}, {"coast?", shift + 2.0, shift + interview_->question_end}};
    g.transcript = ExportTranscript{"complete", {question}};
    TranscriptLine answer;
    for (auto w : interview_->words) {
      w.start_secs += shift;
      w.end_secs += shift;
      if (answer.words.empty()) answer.start_secs = w.start_secs;
      answer.words.push_back(w);
      answer.end_secs = w.end_secs;
      // A full stop closes a line. Words after the last full stop would never be added, so the
      // generated text has to end with one.
      if (w.text.ends_with('.')) {
        g.transcript->lines.push_back(answer);
        answer = TranscriptLine{};
      }
    }
    return g;
  }

  static PauseListening unaligned() {
    PauseListening l = app_pause_listening();
    // This does not keep the pass from calling check, as the timeline test shows with its own
    // check. It accounts for the missing-aligner evidence when check gives no verdict.
    l.aligner_ready = [] { return false; };
    l.check = [](const align::TranscribedRoll&, const std::vector<AnswerWord>&, double, double) {
      return std::optional<PauseVerdict>();
    };
    return l;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline Interview* interview_ = nullptr;
  static inline fs::path* roll_ = nullptr;
  test::TempDir scratch_;
};

TEST_F(PauseListeningRun, HearsThePauseInsideTheAnswer) {
  auto log = std::make_shared<PhaseLog>();
  ExportGroup asked = group("asked");
  asked.transcript->lines.erase(asked.transcript->lines.begin() + 1, asked.transcript->lines.end());
  ExportGroup scripted = group("scripted");
  scripted.script_id = "s1";
  auto r = clear_pauses_with({group("g1"), scripted, asked}, ProgressSink{false, log}, unaligned());
  ASSERT_TRUE(r) << r.error();
  // The scripted group is left out of the result and of the progress total; the group without
  // answers stays, with a note.
  ASSERT_EQ(r->size(), 2u);
  const auto& heard = r->at(0);
  EXPECT_EQ(heard.group_id, "g1");
  EXPECT_EQ(heard.blocks_listened, 1u);
  EXPECT_TRUE(heard.unheard.empty());
  ASSERT_EQ(heard.regions.size(), 1u);
  const auto& region = heard.regions[0];
  EXPECT_EQ(region.kind, "silence");
  EXPECT_EQ(region.producer, "silero-vad+ctc");
  EXPECT_NEAR(region.start_secs, interview_->pause.first, 0.25);
  EXPECT_NEAR(region.end_secs, interview_->pause.second, 0.25);
  EXPECT_EQ(region.verdict, "abstained");
  EXPECT_EQ(region.evidence, std::string(k_aligner_missing));
  EXPECT_FALSE(region.cut_start_secs);
  EXPECT_EQ(r->at(1).group_id, "asked");
  EXPECT_EQ(r->at(1).unheard, std::vector<std::string>{"no answer has usable word timings"});
  EXPECT_EQ(r->at(1).blocks_listened, 0u);
  EXPECT_EQ(log->entries(), (std::vector<PhaseLogEntry>{{"regions", 1, 2}, {"regions", 2, 2}}));

  // The same stored group heard again gives the same regions; a second copy of the roll on the
  // lane is listened to as well, and the pause it repeats is not added twice.
  auto again = clear_pauses_with({group("g1")}, ProgressSink{}, unaligned());
  ASSERT_TRUE(again);
  ASSERT_EQ(again->at(0).regions.size(), 1u);
  EXPECT_NEAR(again->at(0).regions[0].start_secs, region.start_secs, 0.001);
  EXPECT_NEAR(again->at(0).regions[0].end_secs, region.end_secs, 0.001);
  ExportGroup twice = group("g1");
  fs::copy_file(*roll_, scratch_ / "copy.wav");
  twice.files.push_back(twice.files[0]);
  twice.files[1].path = (scratch_ / "copy.wav").string();
  auto doubled = clear_pauses_with({twice}, ProgressSink{}, unaligned());
  ASSERT_TRUE(doubled);
  // One block is listened to once on each of the two rolls, which makes two.
  EXPECT_EQ(doubled->at(0).blocks_listened, 2u);
  EXPECT_EQ(doubled->at(0).regions, again->at(0).regions);

  // The project mode does not change the pass.
  EXPECT_EQ(clear_pauses_by_listening({}, "scripted", ProgressSink{})->size(), 0u);
}

TEST_F(PauseListeningRun, RegionsComeBackOnTheStoredTimeline) {
  // A roll whose 23.976 timecode counts 0.6 s more in frames than its wall-clock reading: the
  // preparation moves the transcript onto the frame count, the answer moves back.
  const double placed = 14400.0 * 1001 / 24000;  // its 14400 frames of 24000/1001
  ExportGroup g = group("tc", 600);
  g.files[0].timecode_start = "00:10:00:00";
  g.files[0].frame_rate = 23.976;
  PauseListening l = unaligned();
  std::vector<TimeSpan> heard;
  l.check = [&](const align::TranscribedRoll& roll, const std::vector<AnswerWord>& words, double gs, double ge) {
    // Gap times arrive on the prepared timeline, 0.6 s later than the stored one, so they are kept
    // for comparison with the returned region.
    heard.emplace_back(gs, ge);
    EXPECT_NEAR(roll.start, placed, 1e-6);
    EXPECT_NEAR(words.front().start_secs, interview_->words.front().start_secs + placed, 1e-6);
    return std::optional<PauseVerdict>(PauseVerdict{"corroborated", "clear", TimeSpan{gs + 0.1, ge - 0.4}});
  };
  auto r = clear_pauses_with({g}, ProgressSink{}, l);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->at(0).regions.size(), 1u);
  ASSERT_EQ(heard.size(), 1u);
  const auto& region = r->at(0).regions[0];
  EXPECT_NEAR(region.start_secs, heard[0].first - (placed - 600), 1e-6);
  EXPECT_NEAR(region.start_secs, 600 + interview_->pause.first, 0.25);
  EXPECT_NEAR(region.end_secs, 600 + interview_->pause.second, 0.25);
  // The cut has to move back by the same 0.6 s as the region, or it would no longer fit inside it.
  EXPECT_NEAR(*region.cut_start_secs, region.start_secs + 0.1, 1e-6);
  EXPECT_NEAR(*region.cut_end_secs, region.end_secs - 0.4, 1e-6);
}

TEST_F(PauseListeningRun, NothingHeard) {
  // Three blocks, split by two long questions, all over a camera RAW roll.
  auto raw_group = [&](const std::string& id) {
    ExportGroup g;
    g.id = id;
    const fs::path raw = scratch_ / "x.braw";
    // Creates an empty file. A missing one also ends the roll search, so without it the RAW format
    // would not be what is tested.
    std::ofstream{raw};
    ExportFile f;
    f.path = raw.string();
    f.filename = "x.braw";
    f.file_type = "video";
    f.duration_secs = 60;
    f.lane_id = "A";
    g.files = {f};
    g.transcription_lane_ids = {"A"};
    auto said = [](double s, double e, bool interviewer) {
      TranscriptLine l;
      l.start_secs = s;
      l.end_secs = e;
      l.is_interviewer = interviewer;
      // A short word at each end makes the word timings span the whole line.
      l.words = {{"well", s, s + 0.5}, {"yes", e - 0.5, e}};
      return l;
    };
    // Both questions last 2.8 s and split at their middles, 11.6 and 21.6, which the notes print
    // rounded as 12s and 22s.
    g.transcript = ExportTranscript{"complete", {said(0, 10, false), said(10.2, 13, true), said(13, 20, false),
                                                 said(20.2, 23, true), said(23, 30, false)}};
    return g;
  };
  auto r = clear_pauses_with({raw_group("r1")}, ProgressSink{}, unaligned());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "No audio could be read, so nothing was measured and nothing was stored. Reconnect the media and run this "
            "again. First reasons: 0s-12s: no transcription roll covers it; 12s-22s: no transcription roll covers it; "
            "22s-30s: no transcription roll covers it");

  // Beside a group that is heard, the notes are the group's own.
  r = clear_pauses_with({raw_group("r1"), group("g1")}, ProgressSink{}, unaligned());
  ASSERT_TRUE(r) << r.error();
  // One note for each block. They no longer fail the run, because the other group was heard.
  EXPECT_EQ(r->at(0).unheard.size(), 3u);
  EXPECT_EQ(r->at(0).blocks_listened, 0u);
  EXPECT_EQ(r->at(1).blocks_listened, 1u);

  // Without a roll on the lanes, or with only interviewer lines, there is nothing to read.
  ExportGroup unplaced = group("u");
  // The group still transcribes lane A, so a file on lane B is not considered as its roll.
  unplaced.files[0].lane_id = "B";
  ExportGroup asked = group("asked");
  asked.transcript->lines.resize(1);
  r = clear_pauses_with({unplaced, asked}, ProgressSink{}, unaligned());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(" First reasons: no transcription roll is placed for this interview; no answer has "
                                  "usable word timings"))
      << r.error();

  // A roll that does not decode.
  ExportGroup broken = group("b");
  std::ofstream(scratch_ / "broken.wav") << "not audio";
  broken.files[0].path = (scratch_ / "broken.wav").string();
  r = clear_pauses_with({broken}, ProgressSink{}, unaligned());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(" First reasons: 3s-16s: the media could not be read")) << r.error();

  // A FIFO in the roll's place is refused at once instead of holding ffmpeg until its limit.
  const fs::path fifo = scratch_ / "fifo.wav";
  // Nobody writes to this FIFO, so a plain open for reading would block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  broken.files[0].path = fifo.string();
  const auto before = process::child_wall_time();
  r = clear_pauses_with({broken}, ProgressSink{}, unaligned());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(" First reasons: 3s-16s: the media could not be read")) << r.error();
  // An ffmpeg run would have added to this total, so equal values mean the FIFO was refused before
  // a child was started.
  EXPECT_EQ(process::child_wall_time(), before);
}

TEST_F(PauseListeningRun, DetectorMissing) {
  PauseListening l = unaligned();
  l.vad_model = scratch_ / "missing.onnx";
  auto r = clear_pauses_with({group("g1")}, ProgressSink{}, l);
  ASSERT_FALSE(r);
  // Only the two ends are compared, since the text between them depends on the path and the
  // loader's own message.
  EXPECT_TRUE(r.error().starts_with("the silence detector could not be loaded (Silero: couldn't load ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("). It ships with the app at resources/silero_vad.onnx.")) << r.error();
  // No group to listen to needs no detector.
  r = clear_pauses_with({}, ProgressSink{}, l);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(PauseListeningRun, RollLookup) {
  ExportGroup g = group("g1");
  ExportTimelineState state = register_group_assets({g}, 25);
  auto roll = find_transcription_roll_at(g, state, {1, 5});
  ASSERT_TRUE(roll);
  EXPECT_EQ(roll->path, roll_->string());
  EXPECT_EQ(roll->mode, align::ChannelMode::channel);
  EXPECT_EQ(roll->channel, 0u);
  EXPECT_EQ(roll->start, 0);
  // Tracks count from 1 and channels from 0, so track 2 is channel 1, and a track of 0 falls back
  // to the first channel. The state is not registered again because the track is read from the
  // group.
  g.transcription_track = 2;
  EXPECT_EQ(find_transcription_roll_at(g, state, {1, 5})->channel, 1u);
  g.transcription_track = 0;
  EXPECT_EQ(find_transcription_roll_at(g, state, {1, 5})->channel, 0u);
  // A span past the roll's end, within a nanosecond of it, and past that.
  EXPECT_TRUE(find_transcription_roll_at(g, state, {1, interview_->duration + 1e-10}));
  EXPECT_FALSE(find_transcription_roll_at(g, state, {1, interview_->duration + 1e-6}));
  // A roll gone from disk stops the search.
  ExportGroup gone = g;
  // The missing roll goes in front of a good one on the same lane. The lookup then gives nothing
  // at all instead of moving on to the second file.
  gone.files.insert(gone.files.begin(), g.files[0]);
  gone.files[0].path = (scratch_ / "gone.wav").string();
  state = register_group_assets({gone}, 25);
  EXPECT_FALSE(find_transcription_roll_at(gone, state, {1, 5}));
  EXPECT_EQ(transcription_roll_finder(state)(gone, 1, 5), std::nullopt);
  // The state belongs to the files it was registered with, so it is built again for the group
  // without the missing roll.
  state = register_group_assets({g}, 25);
  EXPECT_EQ(transcription_roll_finder(state)(g, 1, 5)->path, roll_->string());
  g.transcription_lane_ids.clear();
  // The file is still registered, but with no transcription lanes there is nowhere to look for it.
  EXPECT_FALSE(find_transcription_roll_at(g, state, {1, 5}));
}

}  // namespace
}  // namespace tobrel::export_
