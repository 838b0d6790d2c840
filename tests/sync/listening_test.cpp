// The listening services' pure parts: the span clamp, the ffmpeg arguments of a segment, the
// WAV walk, the error summary, silencedetect parsing, the mix graph and the suggestion window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <random>

#include "common/siphash_reference.hpp"
#include "common/test_support.hpp"

#include "sync/gcc_phat.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {
namespace {

// The expected cache names in the media tests are built with this reference hash, so it is first
// checked against digests from elsewhere.
TEST(ListeningKeys, ReferenceSipHashMatchesPublishedValues) {
  std::vector<uint8_t> msg;
  for (int i = 0; i < 64; ++i) msg.push_back(static_cast<uint8_t>(i));
  auto first = [&](size_t n) { return std::vector<uint8_t>(msg.begin(), msg.begin() + n); };
  // SipHash-2-4, key 00..0f, message 00..n-1: the authors' vectors.
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  // The lengths sit around the 8-byte words that SipHash reads: 0 is the empty message, 8 a whole
  // word, and 1, 15 and 63 end in a partial word that is padded.
  struct Case {
    size_t n;
    uint64_t digest;
  } two_four[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {8, 0x93f5f5799a932462ull},
                  {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull}};
  for (const auto& c : two_four) EXPECT_EQ(test::reference_siphash(first(c.n), k0, k1, 2, 4), c.digest) << c.n;
  // SipHash-1-3 with the zero key: CPython 3.11's bytes hash under PYTHONHASHSEED=0.
  Case one_three[] = {{1, 0x68a914128e01e473ull}, {7, 0x2f098ab0c751325aull}, {8, 0xead411e67ebe2eeaull},
                      {15, 0xf30eb725bb91c9eaull}, {16, 0x8972188433a5c5b7ull}, {63, 0x385d3e39e5f37359ull}};
  for (const auto& c : one_three) EXPECT_EQ(test::reference_siphash13(first(c.n)), c.digest) << c.n;
}

TEST(ListeningKeys, KeyBytesAndLtcSetHash) {
  // The byte stream of a key: text and 0xFF, milliseconds rounded half away from zero.
  KeyBytes k;
  // 1.0005 s is 1000.5 ms and rounds to 1001, or e9 03 in little-endian order. -0.0025 s is -2.5
  // ms and rounds away from zero to -3, whose two's complement bytes are fd and seven times ff.
  k.text("ab").millis(1.0005).millis(-0.0025).u32(48000).u64(7);
  // The lengths are given outright because the literals contain zero bytes; without them the
  // strings would end at the first zero.
  std::string want = std::string("ab\xff", 3) + std::string("\xe9\x03\0\0\0\0\0\0", 8) +
                     std::string("\xfd\xff\xff\xff\xff\xff\xff\xff", 8) + std::string("\x80\xbb\0\0", 4) +
                     std::string("\x07\0\0\0\0\0\0\0", 8);
  EXPECT_EQ(k.bytes(), want);
  EXPECT_EQ(k.key(), test::reference_siphash13(std::vector<uint8_t>(want.begin(), want.end())));

  const std::string p = "/nowhere/ltc_set.mov";
  EXPECT_EQ(ltc_channel_set_hash(p), 0u);
  // The pairs are deliberately not sorted. The bytes expected below keep the order 1, 2, 0, 3, so
  // the same set registered in another order gives another hash.
  remember_ltc_channels(p, {{1, 2}, {0, 3}});
  EXPECT_EQ(ltc_channel_set_hash(p), test::reference_siphash13({1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
  remember_ltc_channels(p, {});
  EXPECT_EQ(ltc_channel_set_hash(p), 0u);
}

TEST(PlaybackSegment, SpanClamp) {
  // The duration ends up between 0.05 s and the longest allowed, and a start below zero becomes 0.
  // Values that are not finite do not go through that range: the start falls back to 0 and the
  // duration to the longest, so even minus infinity gives 95 and not 0.05.
  struct Case {
    double start, duration, longest, want_start, want_duration;
  } cases[] = {
      {3, 0, 95, 3, 0.05},
      {3, 200, 95, 3, 95},
      {3, 200, 30, 3, 30},
      {-4, 10, 30, 0, 10},
      {NAN, NAN, 30, 0, 30},
      {INFINITY, -INFINITY, 95, 0, 95},
      {12.25, 0.5, 30, 12.25, 0.5},
  };
  for (const auto& c : cases) {
    auto s = clamp_segment_span(c.start, c.duration, c.longest);
    EXPECT_EQ(s.start, c.want_start) << c.start << " " << c.duration;
    EXPECT_EQ(s.duration, c.want_duration) << c.start << " " << c.duration;
  }
}

// An -ss before -i jumps in the input, and the one after it decodes and drops what is left. At
// most 10 s go to the second: 25.5 splits into 15.5 and 10, while 4 is too short to split and
// becomes 0 and 4. The file: prefix makes ffmpeg take the name as a path even if it contains a
// colon.
TEST(PlaybackSegment, FfmpegArgumentsSplitTheSeekAndMapTheStream) {
  using V = std::vector<std::string>;
  struct Case {
    double start;
    AudioInputChoice choice;
    V want;
  };
  // A vector, not an array: GCC 12 misreads an array of these as partly uninitialized.
  const std::vector<Case> cases = {
      {4,
       {0, std::nullopt},
       {"-y", "-ss", "0.000", "-i", "file:in.mov", "-map", "0:a:0", "-ss", "4.000", "-t", "2.500", "-vn", "-ac", "1",
        "-ar", "48000", "-c:a", "pcm_s16le", "file:out.wav"}},
      {25.5,
       {2, "pan=mono|c0=1.000000*c0"},
       {"-y", "-ss", "15.500", "-i", "file:in.mov", "-map", "0:a:2", "-ss", "10.000", "-t", "2.500", "-vn", "-af",
        "pan=mono|c0=1.000000*c0", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", "file:out.wav"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(segment_ffmpeg_args("in.mov", c.choice, {c.start, 2.5}, "out.wav"), c.want) << c.start;
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}
// The size in the header and the length of the body are separate arguments, so a test can build a
// chunk whose header promises more than the file holds.
std::string chunk(std::string_view id, uint32_t size, size_t body) {
  return std::string(id) + le32(size) + std::string(body, 'x');
}

TEST(PlaybackSegment, RiffWalk) {
  // The size in the RIFF header is 0 in these files, and the first case still counts as audio, so
  // the verdict does not rest on that field.
  const std::string head = "RIFF" + le32(0) + "WAVE";
  const std::string fmt = chunk("fmt ", 16, 16);
  // Chunks start at even offsets. A LIST of size 3 at byte 12 puts the next chunk at 12 + 8 + 3 +
  // 1 = 24; if the pad byte is missing, data begins at 23 and the walk reads past its first
  // letter. Files that are not RIFF/WAVE are judged by length alone: 44 bytes is no audio, 45 is.
  struct Case {
    const char* what;
    std::string bytes;
    bool audio;
  } cases[] = {
      {"data with one sample", head + fmt + chunk("data", 2, 2), true},
      {"data chunk of size 0", head + fmt + chunk("data", 0, 0), false},
      {"data header ends the file", head + fmt + chunk("data", 2, 0), false},
      {"odd chunk is padded", head + chunk("LIST", 3, 4) + chunk("data", 2, 2), true},
      {"odd chunk read without its pad", head + chunk("LIST", 3, 3) + chunk("data", 2, 2), false},
      {"chunk runs past the end", head + chunk("LIST", 4000, 30), false},
      {"no data chunk", head + fmt, false},
      {"RIFF shorter than 20 bytes", head + "abcd", false},
      {"11 bytes", std::string(11, 'x'), false},
      {"not RIFF, 44 bytes", std::string(44, 'x'), false},
      {"not RIFF, 45 bytes", std::string(45, 'x'), true},
      {"RIFF but not WAVE", "RIFF" + le32(0) + "AVI " + std::string(40, 'x'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(wav_has_audio(c.bytes), c.audio) << c.what;
}

TEST(PlaybackSegment, StderrSummary) {
  // Lines indented by two spaces are dropped along with the version banner, but one leading space
  // is not enough. If nothing else would be left, the indented text is used after all. A byte that
  // is not valid UTF-8 becomes the replacement character EF BF BD.
  struct Case {
    std::string err, want;
  } cases[] = {
      {"ffmpeg version 6.1 Copyright (c) 2000-2023 the FFmpeg developers\n  built with gcc 12\n"
       "  libavutil      58. 29.100\n/x.mov: No such file or directory\n",
       "/x.mov: No such file or directory"},
      {"first line  \r\n\n second\n", "first line  second"},
      {"x\n", "x"},
      {"  only indented\n  lines\n", "only indented\n  lines"},
      {"ffmpeg versio\n", "ffmpeg versio"},
      {std::string("bad \xff byte\n"), "bad \xEF\xBF\xBD byte"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_stderr_summary(c.err), c.want) << c.err;
  // é takes two bytes in UTF-8, so the line has 300 characters in 600 bytes, and a cut at 240
  // characters leaves 480 bytes. A cut counted in bytes would give 240.
  std::string long_line;
  for (int i = 0; i < 300; ++i) long_line += "é";
  EXPECT_EQ(ffmpeg_stderr_summary(long_line).size(), 480u) << "240 characters, not bytes";
}

TEST(PlaybackSegment, TempRawNames) {
  auto a = temp_raw_path("suggest_clip"), b = temp_raw_path("suggest_ref");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), b.parent_path());
  // The process id in the name keeps two running processes from writing to the same raw file.
  std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(a.filename().string().starts_with("tobrel_suggest_clip_" + pid + "_")) << a;
  EXPECT_TRUE(a.filename().string().ends_with(".raw"));
  test::write_text(a, "x");
  // Only a was ever written. The other two paths do not exist, one of them not even its folder,
  // and the removal has to pass over them without an error.
  remove_temp_files({a, b, "/nonexistent/dir/file.raw"});
  EXPECT_FALSE(fs::exists(a));
}

TEST(ActiveAudio, SilenceReportParsing) {
  EXPECT_EQ(parse_number_after("[silencedetect @ 0x1] silence_end: 3.5 | silence_duration: 3.5", "silence_end: "), 3.5);
  EXPECT_EQ(parse_number_after("silence_start: -0.0213", "silence_start: "), -0.0213);
  EXPECT_EQ(parse_number_after("silence_start: x", "silence_start: "), std::nullopt);
  EXPECT_EQ(parse_number_after("nothing here", "silence_start: "), std::nullopt);

  // Silence times in the report count from the start of the span, so an end at 4.2 becomes 10 +
  // 4.2 = 14.2. Where no opening silence is found the answer is the midpoint, 10 + 20 / 2 = 20. An
  // end at 45 would give 55 and is held to the span's end at 30.
  struct Case {
    const char* what;
    std::string report;
    double want;  // span [10, 30]
  } cases[] = {
      {"opening silence", "silence_start: 0\nsilence_end: 4.2 | silence_duration: 4.2\n", 14.2},
      {"negative start counts as opening", "silence_start: -0.02\nsilence_end: 3.1 | d\n", 13.1},
      {"first silence at 0.6 s", "silence_start: 0.6\nsilence_end: 5 | d\n", 20},
      {"no silence", "size=N/A time=00:00:20.00\n", 20},
      {"silent throughout", "silence_start: 0\n", 20},
      {"only the first pair counts", "silence_start: 0\nsilence_end: 2 | d\nsilence_start: 0.1\nsilence_end: 9\n", 12},
      {"an end before any start is taken", "silence_end: 6 | d\nsilence_start: 0\nsilence_end: 9\n", 16},
      {"end beyond the span is clamped", "silence_start: 0\nsilence_end: 45\n", 30},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(active_time(first_silence(c.report), 10, 20), c.want) << c.what;
}

TEST(OffsetSuggestion, MixGraphs) {
  const std::string none = "/nowhere/three_streams.mov", one_ltc_stream = "/nowhere/ltc_stream.mov",
                    half_ltc = "/nowhere/half_ltc.mov", last_left = "/nowhere/one_left.mov",
                    all_ltc = "/nowhere/all_ltc_streams.mov";
  // The pairs are stream and channel. These paths name no real files, so the channel counts are
  // stored by hand for the graph to be built from.
  remember_ltc_channels(one_ltc_stream, {{1, 0}, {1, 1}});
  store_audio_streams(one_ltc_stream, {{2, true}, {2, true}, {2, true}});
  remember_ltc_channels(half_ltc, {{1, 1}});
  store_audio_streams(half_ltc, {{2, true}, {2, true}});
  remember_ltc_channels(last_left, {{0, 0}, {1, 1}});
  store_audio_streams(last_left, {{1, true}, {2, true}});
  remember_ltc_channels(all_ltc, {{0, 0}, {1, 0}});
  store_audio_streams(all_ltc, {{1, true}, {1, true}});
  // A stream whose channels are all LTC drops out; one with a channel to spare is reduced to it by
  // pan and enters the mix as ltc1. With a single source left there is nothing to mix and anull
  // passes it on. If every stream would drop out, as in the last case, all of them are mixed after
  // all.
  struct Case {
    std::string path;
    uint32_t streams;
    std::string graph;
  } cases[] = {
      {none, 3, "[0:a:0][0:a:1][0:a:2]amix=inputs=3:normalize=0[a]"},
      {one_ltc_stream, 3, "[0:a:0][0:a:2]amix=inputs=2:normalize=0[a]"},
      {half_ltc, 2, "[0:a:1]pan=mono|c0=1.000000*c0[ltc1];[0:a:0][ltc1]amix=inputs=2:normalize=0[a]"},
      {last_left, 2, "[0:a:1]pan=mono|c0=1.000000*c0[ltc1];[ltc1]anull[a]"},
      {all_ltc, 2, "[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestion_mix_graph(c.path, c.streams), c.graph) << c.path;
}

TEST(OffsetSuggestion, Windows) {
  // ws is where the reference excerpt starts: center - half, but not below 0. lo and hi are the
  // window's ends measured from ws, so 10 ± 30 gives ws 0 and lags from -20 to 40. half is held to
  // 180, and NaN counts as 0. ref_secs is 2 * half + clip + 1: for 500 that is 360 + 10 + 1 = 371.
  struct Case {
    double center, half, clip_secs;
    double ws, lo, hi, ref_secs;
  } cases[] = {
      {100, 30, 10, 70, 0, 60, 71},
      {10, 30, 10, 0, -20, 40, 71},
      {25, 0, 10, 25, 0, 0, 11},
      {25, 500, 10, 0, -155, 205, 371},
      {25, NAN, 10, 25, 0, 0, 11},
  };
  for (const auto& c : cases) {
    auto w = suggestion_window(c.center, c.half, c.clip_secs);
    EXPECT_EQ(w.ws, c.ws) << c.center << " " << c.half;
    EXPECT_EQ(w.lo, c.lo) << c.center << " " << c.half;
    EXPECT_EQ(w.hi, c.hi) << c.center << " " << c.half;
    EXPECT_EQ(w.ref_secs, c.ref_secs) << c.center << " " << c.half;
  }
}

// Noise with a copy of the clip planted in it: the measurement on samples alone.
TEST(OffsetSuggestion, MeasureOnSamples) {
  std::mt19937 gen(5);
  std::normal_distribution<double> g(0.0, 0.2);
  std::vector<double> ref(8000 * 40);
  for (auto& v : ref) v = g(gen);
  const size_t at = 8000 * 17 + 1234;  // 17.15425 s
  std::vector<double> clip(ref.begin() + at, ref.begin() + at + 8000 * 5);
  // The added noise has half the reference's amplitude, so the clip resembles its source without
  // being equal to it.
  for (auto& v : clip) v += g(gen) * 0.5;

  auto w = suggestion_window(20, 10, 5);
  // The window 20 ± 10 starts at 10 s and needs 20 + 5 + 1 = 26 s of reference, which is exactly
  // the part passed in. The copy lies 7.15425 s into that part, so the answer must have the
  // window's start added back.
  auto m = measure_suggestion(clip, std::span<const double>(ref).subspan(8000 * 10, 8000 * 26), w);
  EXPECT_NEAR(m.answer.offset_secs, at / 8000.0, 1e-3);
  EXPECT_NEAR(m.coarse_offset, at / 8000.0, 1e-3);
  EXPECT_GT(m.answer.ncc, 0.45);
  EXPECT_GT(m.answer.prominence, 6);
  EXPECT_EQ(m.debug.size(), 4u) << "coarse, two competitors, refinement";

  // No window to search: the coarse offset is the centre, no competitor, the refinement still runs.
  auto zero = suggestion_window(at / 8000.0, 0, 5);
  // The excerpt starts at the planted copy itself, so the right lag is 0. Turning seconds back
  // into a sample index may lose one sample, 0.125 ms, well inside the tolerance of 1 ms.
  auto z = measure_suggestion(clip, std::span<const double>(ref).subspan(static_cast<size_t>(zero.ws * 8000)), zero);
  EXPECT_NEAR(z.coarse_offset, at / 8000.0, 1e-9);
  // With no competitor there is nothing to compare the peak with, and 999 is the value given in
  // that case.
  EXPECT_EQ(z.answer.prominence, 999);
  EXPECT_EQ(z.debug.size(), 2u);
  EXPECT_NEAR(z.answer.offset_secs, at / 8000.0, 1e-3);

  // A copy of the clip twice in the reference: the competitor equals the peak.
  std::vector<double> twice(8000 * 30);
  for (auto& v : twice) v = g(gen);
  // The window 12 ± 12 covers 0 to 24 s, so the copies at 2 and 20 s both lie inside it and
  // compete.
  std::copy(clip.begin(), clip.end(), twice.begin() + 8000 * 2);
  std::copy(clip.begin(), clip.end(), twice.begin() + 8000 * 20);
  auto both = measure_suggestion(clip, twice, suggestion_window(12, 12, 5));
  EXPECT_NEAR(both.answer.prominence, 1.0, 0.05);
}

// The widest window with the longest clip: the reference excerpt and the clip together are past
// one transform, so the reference is searched in pieces. Placements near both edges of the window
// and on both sides of the seam between pieces (284.288 s) are found.
TEST(OffsetSuggestion, WidestWindowWithTheLongestClip) {
  std::mt19937 gen(11);
  std::normal_distribution<double> g(0.0, 0.2);
  // The excerpt starts at 200 - 180 = 20 s and lasts 360 + 120 + 1 = 481 s, or 3848000 samples at
  // 8 kHz.
  const SuggestionWindow w = suggestion_window(200, 180, 120);
  ASSERT_EQ(w.ws, 20);
  std::vector<double> ref(static_cast<size_t>(w.ref_secs * 8000));
  for (auto& v : ref) v = g(gen);
  // If the transform limit were raised far enough, everything would fit in one piece and the test
  // would no longer reach the seam; this check makes that visible.
  ASSERT_GT(phat_fft_len(8000 * 120, ref.size()), k_max_fft_len);
  for (const double lag : {1.5, 284.2, 284.4, 358.7}) {
    // The 77 samples add about 0.0096 s, so the middle placements become 284.2096 and 284.4096 and
    // still lie on either side of the seam. The last clip ends near 478.7 s, inside the 481 s
    // excerpt.
    const auto at = static_cast<size_t>(lag * 8000) + 77;
    std::vector<double> clip(ref.begin() + static_cast<long>(at), ref.begin() + static_cast<long>(at + 8000 * 120));
    for (auto& v : clip) v += g(gen) * 0.5;
    const auto m = measure_suggestion(clip, ref, w);
    ASSERT_FALSE(m.too_wide);
    // The answer counts from the start of the whole reference, not of the excerpt: a lag of 1.5 is
    // sample 12077 and must come back as 20 + 1.509625 s.
    EXPECT_NEAR(m.answer.offset_secs, w.ws + static_cast<double>(at) / 8000, 1e-3) << lag;
    EXPECT_GE(m.answer.ncc, 0.45) << lag;
    EXPECT_GE(m.answer.prominence, 6) << lag;
  }
}

}  // namespace
}  // namespace tobrel::sync
