/*
 * Exercises the path from a media file to heard words: one channel is extracted through ffmpeg as
 * 16 kHz float samples, run through an English or Spanish model in chunks, and kept as per-frame
 * scores from which words are read or searched for. An AlignerState carries the verified flags,
 * the emissions in memory and the notes through one run, while the cache directory carries
 * emissions over to the next run. Planted tones tell the tests which symbol a frame should give. A
 * test that swaps the model checks must also reset the model state before it creates a new
 * AlignerState.
 */
#include "export/passes/perf_verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "align/model.hpp"
#include "common/test_support.hpp"
#include "export/passes/emission_cache.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_document.hpp"
#include "export/passes/perf_findall.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

const char* kUnreadable =
    "SCRIPTS — {} could not be read for edge verification (offline volume or an unreadable file); every edge on "
    "that roll ships unchanged";

// Puts the label in place of the first "{}". The template has to keep that placeholder, because
// std::string::replace throws when find returns npos.
std::string unreadable_note(const std::string& label) {
  std::string s = kUnreadable;
  s.replace(s.find("{}"), 2, label);
  return s;
}

// Scores lie row by row, one row of `vocabulary` values per frame, so frame t starts at t *
// vocabulary. On equal scores the lowest index wins, since max_element returns the first maximum.
std::vector<uint32_t> argmax_rows(const CtcEmission& e) {
  std::vector<uint32_t> out;
  for (size_t t = 0; t < e.frames; ++t) {
    const double* row = e.values.data() + t * e.vocabulary;
    out.push_back(static_cast<uint32_t>(std::max_element(row, row + e.vocabulary) - row));
  }
  return out;
}

// Counts regular files directly inside the directory, not in subdirectories. A directory that was
// never created counts as 0, so a test can show that nothing was cached without creating it first.
size_t files_in(const fs::path& dir) {
  size_t n = 0;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// The ffmpeg stand-in first on PATH as "ffmpeg".
struct StandInFfmpeg {
  explicit StandInFfmpeg(const fs::path& dir) : bin(dir / "standin-bin") {
    fs::create_directories(bin);
    fs::copy_file(test::fixture_program("ffmpeg_standin"), bin / "ffmpeg", fs::copy_options::overwrite_existing);
  }
  // Must stay declared before `path`: members are initialised in declaration order, and the
  // initialiser of `path` reads `bin`.
  fs::path bin;
  // The old PATH is kept behind the new directory, so sh, sox and the other programs are still
  // found while "ffmpeg" resolves to the copy.
  test::ScopedEnv path{"PATH", bin.string() + ":" + std::getenv("PATH")};
};

class Listening : public test::ToneModelTest {};

TEST_F(Listening, ExtractsOneChannelAt16kHzLikeSox) {
  // The file name has a dash, a space and a colon in it, hence the single quotes in each shell
  // command. The left channel carries 440 Hz and the right one 1000 Hz, so a mixed-up channel
  // index shows as the wrong tone.
  const fs::path wav = dir_ / "-stereo concat:roll.wav";
  ASSERT_EQ(test::sh("ffmpeg -v error -f lavfi -i sine=f=440:d=2:sample_rate=48000 -f lavfi -i "
                     "sine=f=1000:d=2:sample_rate=48000 -filter_complex amerge=inputs=2 -c:a pcm_s16le '" +
                     wav.string() + "'"),
            0);
  auto right = extract_channel_pcm(wav.string(), 1);
  auto left = extract_channel_pcm(wav.string(), 0);
  ASSERT_TRUE(right && left);
  // 2 s at 16000 samples per second are 32000 floats, or 128000 bytes, the same as 2 * 64000.
  EXPECT_EQ(right->size() * 4, 2u * 64000u);
  test::write_text(dir_ / "ours_right.f32", std::string(reinterpret_cast<const char*>(right->data()), right->size() * 4));
  test::write_text(dir_ / "ours_left.f32", std::string(reinterpret_cast<const char*>(left->data()), left->size() * 4));
  // sox counts channels from 1, so "remix 2" is the channel that extract_channel_pcm calls 1.
  ASSERT_EQ(test::sh("sox '" + wav.string() + "' -t raw -e floating-point -b 32 '" + (dir_ / "sox.f32").string() +
                     "' remix 2 rate 16k"),
            0);
  // Prints one correlation per file in argument order, right and then left. Both arrays are cut to
  // the shorter length first, because two resamplers may end a few samples apart and corrcoef
  // needs equal lengths.
  auto np = process::run({"/usr/bin/python3", {"-c", R"(
import sys, numpy as np
s = np.fromfile(sys.argv[1], dtype="<f4")
for ours in sys.argv[2:]:
    o = np.fromfile(ours, dtype="<f4")
    n = min(len(o), len(s))
    print(np.corrcoef(o[:n], s[:n])[0, 1])
)", (dir_ / "sox.f32").string(), (dir_ / "ours_right.f32").string(), (dir_ / "ours_left.f32").string()}});
  ASSERT_TRUE(np.ok()) << np.err_tail();
  std::istringstream in(np.out_text());
  double r_right = 0, r_left = 0;
  in >> r_right >> r_left;
  // Samples are not compared one by one, since resampling filters differ; the same tone in phase
  // gives a correlation close to 1. The 440 Hz channel against sox's 1000 Hz gives about 0, as
  // both complete whole cycles in 2 s.
  EXPECT_GT(r_right, 0.99);
  EXPECT_LT(std::abs(r_left), 0.1);
  EXPECT_FALSE(extract_channel_pcm((dir_ / "missing.wav").string(), 0));
  ASSERT_EQ(::mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0);
  EXPECT_FALSE(extract_channel_pcm((dir_ / "fifo.wav").string(), 0));  // would hold ffmpeg for ever
}

TEST_F(Listening, StandInOutputsDecideReadability) {
  StandInFfmpeg ffmpeg(dir_.path());
  const fs::path log = dir_ / "args.log";
  test::ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  {
    // Three bytes are less than one 4-byte float, so there is no sample to return and the roll
    // counts as unreadable.
    test::ScopedEnv out("FAKE_FFMPEG_OUTPUT_BYTES", "abc");
    EXPECT_FALSE(extract_channel_pcm("-roll.wav", 3));
  }
  auto args = nlohmann::json::parse(test::read_text(log)).get<std::vector<std::string>>();
  // Channel 3 becomes c3 in the pan filter, counted from 0. The "file:" prefix keeps ffmpeg from
  // taking the leading dash of "-roll.wav" for an option, or a colon in a name for a protocol.
  EXPECT_EQ(args, (std::vector<std::string>{"-hide_banner", "-nostats", "-v", "error", "-i", "file:-roll.wav", "-af",
                                            "pan=mono|c0=c3", "-ar", "16000", "-f", "f32le", "-"}));
  {
    test::ScopedEnv out("FAKE_FFMPEG_OUTPUT_BYTES", "abcdefg");
    auto one = extract_channel_pcm("-roll.wav", 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);  // the partial second sample is dropped
  }
  {
    // Eight bytes would be two whole samples, but a failing exit status discards the output
    // however complete it looks.
    test::ScopedEnv out("FAKE_FFMPEG_OUTPUT_BYTES", "abcdefgh");
    test::ScopedEnv exit("FAKE_FFMPEG_EXIT", "1");
    EXPECT_FALSE(extract_channel_pcm("-roll.wav", 0));
  }

  // Through the run: unreadable once per key, with one note.
  test::write_text(dir_ / "roll.wav", "not media");
  // Stays in force to the end of the test, so each extraction below yields three bytes and fails.
  test::ScopedEnv out("FAKE_FFMPEG_OUTPUT_BYTES", "abc");
  AlignerState state = init_aligner_state();
  ASSERT_TRUE(state.live && state.english_verified && state.spanish_verified);
  const std::string roll = (dir_ / "roll.wav").string();
  EXPECT_EQ(get_line_emission(state, roll, "Roll A", 0, false), nullptr);
  // The second request for the same key returns null again without adding a note, which the exact
  // comparison of the notes checks.
  EXPECT_EQ(get_line_emission(state, roll, "Roll A", 0, false), nullptr);
  EXPECT_EQ(state.notes, std::vector<std::string>{unreadable_note("Roll A")});
  // Channel 1 is a key of its own, so its failure is noted separately even though path and label
  // are the same.
  EXPECT_EQ(get_line_emission(state, roll, "Roll A", 1, false), nullptr);
  EXPECT_EQ(state.notes.size(), 2u);
  // A failure is not written to disk; otherwise a roll on a volume that was merely offline would
  // stay unreadable in later runs.
  EXPECT_EQ(files_in(cache_), 0u);
}

TEST_F(Listening, ChunksOfThirtySecondsEveryTwentyEight) {
  AlignerState state = init_aligner_state();
  std::vector<std::tuple<std::string, size_t, size_t>> progress;
  state.progress = [&](const std::string& label, size_t done, size_t total) { progress.emplace_back(label, done, total); };
  state.roll_label = "label";

  // Writes the planted tones to a file, reads them back as samples and, if asked, hands out the
  // expected symbol of each frame. Every call overwrites the same tone.wav, so only the returned
  // samples outlive it.
  auto samples_of = [&](double secs, const std::vector<std::pair<double, std::string>>& plants,
                        std::vector<uint32_t>* frames = nullptr) {
    const fs::path wav = dir_ / "tone.wav";
    auto planted = test::write_tone_media(wav, false, secs, plants);
    if (frames) *frames = planted;
    auto s = extract_channel_pcm(wav.string(), 0);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be
    // used in a lambda that returns a vector. On failure the caller gets an empty vector.
    EXPECT_TRUE(s);
    return s.value_or(std::vector<float>{});
  };

  // 0.9 s at 16 kHz are 14400 samples, too few to run the model on. The refusal comes before any
  // progress is reported.
  auto short_one = samples_of(0.9, {});
  ASSERT_EQ(short_one.size(), 14400u);
  EXPECT_FALSE(chunked_emission(state, short_one, false));
  EXPECT_TRUE(progress.empty());

  // 31 s is over the 30 s chunk length but still goes through as a single chunk, as the progress
  // total of 1 shows. At 0.02 s a frame it gives 1550 frames.
  auto whole = samples_of(31, {{1, "ETA OIN"}});
  auto once = chunked_emission(state, whole, false);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->frames, 1550u);
  EXPECT_EQ(once->vocabulary, 29u);
  EXPECT_EQ(progress, (std::vector<std::tuple<std::string, size_t, size_t>>{{"label", 1, 1}}));

  // 31.5 s: 0-30 s keeping 0-29 s, then 28-31.5 s keeping 29-31.5 s. Letters run through the
  // seam so that a frame kept twice or lost shows in the reading.
  progress.clear();
  std::string text;
  const std::string letters = "ETAONIHSRDLUMWCFGYPBVKXJQZ";
  // Every seventh character is a space in place of the letter due there. Neighbouring characters
  // always differ, so a shift of frames at the seam cannot hide in a run of equal letters.
  for (size_t i = 0; text.size() < 390; ++i) text += (i % 7 == 6) ? ' ' : letters[i % letters.size()];
  std::vector<uint32_t> planted;
  auto longer = samples_of(31.5, {{0.02, text}}, &planted);
  ASSERT_EQ(planted.size(), 1575u);
  auto two = chunked_emission(state, longer, false);
  ASSERT_TRUE(two);
  // The first chunk gives the frames of 0-29 s, 1450 of them. The second starts at 28 s, drops its
  // first second and adds 2.5 s, or 125 frames, which makes 1575.
  EXPECT_EQ(two->frames, 1575u);
  EXPECT_DOUBLE_EQ(two->frame_secs, 0.02);
  EXPECT_EQ(argmax_rows(*two), planted);
  EXPECT_EQ(progress, (std::vector<std::tuple<std::string, size_t, size_t>>{{"label", 1, 2}, {"label", 2, 2}}));

  // Spanish runs report through the Spanish runner's progress, as many chunks as English.
  progress.clear();
  auto es = chunked_emission(state, longer, true);
  ASSERT_TRUE(es);
  EXPECT_EQ(es->frames, 1575u);
  EXPECT_EQ(es->vocabulary, 41u);
  EXPECT_EQ(progress, (std::vector<std::tuple<std::string, size_t, size_t>>{{"label", 1, 2}, {"label", 2, 2}}));
}

// One file with an English channel and a Spanish one, merged with sox: emissions per key, in
// memory and on disk, then the heard words and a planted run found where it was planted.
TEST_F(Listening, RollChannelsThroughTheModelsAndTheCache) {
  const fs::path en = dir_ / "en.wav", es = dir_ / "es.wav", roll = dir_ / "roll.wav";
  // The space after MORNING plants a word break before HELLO, so this channel reads as four words.
  auto en_frames = test::write_tone_media(en, false, 20, {{2.0, "GOOD MORNING "}, {7.0, "HELLO WORLD"}});
  test::write_tone_media(es, true, 20, {{3.0, "buenos días"}});
  test::merge_channels(roll, {en, es});

  AlignerState state = init_aligner_state();
  auto english = get_line_emission(state, roll.string(), "Roll", 0, false);
  auto spanish = get_line_emission(state, roll.string(), "Roll", 1, true);
  ASSERT_TRUE(english && spanish);
  EXPECT_TRUE(state.notes.empty());
  // The state holds the full path here, not the label "Roll" that was passed in for notes.
  EXPECT_EQ(state.roll_label, roll.string());
  EXPECT_EQ(argmax_rows(*english), en_frames);
  // The same channel heard in Spanish too: another memory key and another disk entry.
  auto english_as_spanish = get_line_emission(state, roll.string(), "Roll", 0, true);
  ASSERT_TRUE(english_as_spanish);
  EXPECT_EQ(english_as_spanish->vocabulary, 41u);
  // The three keys are channel 0 in English, channel 1 in Spanish and channel 0 in Spanish, each
  // with its own file in the cache.
  EXPECT_EQ(state.emissions.size(), 3u);
  EXPECT_EQ(files_in(cache_), 3u);
  EXPECT_EQ(get_line_emission(state, roll.string(), "Roll", 0, false), english);  // shared, not recomputed

  std::vector<std::string> words = {"Hello,", "world!"};
  // spoken_words brings the script's spelling to what the model can emit, so "Hello," and "world!"
  // match the planted capitals without punctuation. The start may be off by one 0.02 s frame.
  auto runs = spot_words_in_emission(*english, false, spoken_words(words, false));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(runs[0].start_secs, 7.0, 0.02 + 1e-9);

  auto heard = heard_words(state, roll.string(), "roll.wav", 0, false);
  ASSERT_TRUE(heard);
  ASSERT_EQ(heard->size(), 4u);
  EXPECT_EQ((*heard)[0].text, "GOOD");
  EXPECT_NEAR((*heard)[0].start_secs, 2.0, 1e-9);
  EXPECT_EQ((*heard)[3].text, "WORLD");
  auto oido = heard_words(state, roll.string(), "roll.wav", 1, true);
  ASSERT_TRUE(oido);
  ASSERT_EQ(oido->size(), 2u);
  EXPECT_EQ((*oido)[1].text, "días");

  // The next run reads both from disk; ffmpeg is not needed any more.
  StandInFfmpeg broken(dir_.path());
  test::ScopedEnv exit("FAKE_FFMPEG_EXIT", "1");
  // A new state has nothing in memory, which forces the lookup on to disk; emissions_from_disk
  // then counts both channels.
  AlignerState next = init_aligner_state();
  auto again = get_line_emission(next, roll.string(), "Roll", 0, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frames, english->frames);
  EXPECT_EQ(argmax_rows(*again), en_frames);
  ASSERT_TRUE(get_line_emission(next, roll.string(), "Roll", 1, true));
  EXPECT_EQ(next.emissions_from_disk, 2u);
  EXPECT_TRUE(next.notes.empty());

  // Forgetting the file drops its emissions (every channel and language) and occurrences only.
  next.emissions[{"/other.wav", 0, "en"}] = again;
  next.occurrences[{roll.string(), 0, "en"}] = std::make_shared<const std::vector<LineOccurrence>>();
  forget_file_listening(next, roll.string());
  EXPECT_EQ(next.emissions.size(), 1u);
  EXPECT_TRUE(next.occurrences.empty());
}

TEST_F(Listening, WithoutVerifiedModelsNothingIsHeard) {
  // The expected size of one byte fits neither model file, so both checks fail and the state is
  // not live.
  align::override_aligner_checks(align::AlignerChecksOverride{
      {models_->english, 1, std::string(64, '0')}, {models_->spanish, 1, std::string(64, '0')}, nullptr});
  align::reset_model_state_for_tests();
  AlignerState none = init_aligner_state();
  EXPECT_FALSE(none.live);
  const fs::path wav = dir_ / "tone.wav";
  test::write_tone_media(wav, false, 2);
  EXPECT_EQ(get_line_emission(none, wav.string(), "Roll", 0, false), nullptr);
  EXPECT_EQ(heard_words(none, wav.string(), "tone.wav", 0, false), nullptr);
  // A state that is not live answers null without a note of its own; the missing model is reported
  // through note_missing_aligner.
  EXPECT_TRUE(none.notes.empty());
  EXPECT_EQ(files_in(cache_), 0u);

  // Only the Spanish model verified: English is missing, reported once per language and run.
  auto es = align::AlignerChecksOverride{{models_->english, 1, std::string(64, '0')}, {}, nullptr};
  // The true size and hash of the file let the Spanish model pass, while the English entry keeps
  // its mismatch. The state is live as soon as one language is verified.
  es.spanish = {models_->spanish, static_cast<uint64_t>(fs::file_size(models_->spanish)),
                *align::sha256_file_hex(models_->spanish)};
  align::override_aligner_checks(es);
  align::reset_model_state_for_tests();
  AlignerState state = init_aligner_state();
  EXPECT_TRUE(state.live && state.spanish_verified && !state.english_verified);
  EXPECT_EQ(get_line_emission(state, wav.string(), "Roll", 0, false), nullptr);
  EXPECT_TRUE(get_line_emission(state, wav.string(), "Roll", 0, true));
  note_missing_aligner(state, false);
  note_missing_aligner(state, false);
  // Writes the Spanish note although that model is verified here: the function does not look at
  // the flag, so a caller has to check it first.
  note_missing_aligner(state, true);
  EXPECT_EQ(state.notes, (std::vector<std::string>{
                             "SCRIPTS — the English performance cuts were not verified by listening: the english "
                             "aligner (wav2vec2-base-960h.onnx) is not installed",
                             "SCRIPTS — the Spanish performance cuts were not verified by listening: the spanish "
                             "aligner (wav2vec2-xlsr53-es.onnx) is not installed"}));
}

}  // namespace
}  // namespace tobrel::export_
