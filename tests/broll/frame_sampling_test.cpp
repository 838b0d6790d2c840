/*
 * Tests the way from a clip to its stored vector. Sample times, target width and clip kind are
 * checked as plain functions; classify_broll_clip is then run on short clips made by ffmpeg. Some
 * tests pass it their own frame grabber, to inject failures or to show that no frame was asked
 * for. What it stored is found again through the clip's stamp, which leads to both the frame
 * pictures and the vector file. After stop_sorter, the next clip that isn't cached has to bring
 * the sorter up again.
 */
#include "broll/frame_sampling.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sstream>
#include <unistd.h>

#include "broll/sorter_fixture.hpp"
#include "broll/vector_cache.hpp"
#include "process/process.hpp"

namespace tobrel::broll {
namespace {

namespace fs = std::filesystem;
using test_fixture::SorterFixture;

// The sampling rule written again in Python, rounding half away from zero as the program does;
// one output line per case.
constexpr const char* k_reference = R"PY(
import math, sys
def r(x): return (math.floor(x * 1000 + 0.5) if x >= 0 else -math.floor(-x * 1000 + 0.5)) / 1000
def times(d, s):
    m = r(d * 0.5); h = s * 0.5
    if d <= h: return [m]
    ts = []; k = 0
    while s * (k + 0.5) < d:
        ts.append(r(s * (k + 0.5))); k += 1
    best = 0
    for i in range(1, len(ts)):
        if abs(ts[i] - m) < abs(ts[best] - m): best = i
    if abs(ts[best] - m) < h: ts[best] = m
    else: ts.append(m)
    def dedupe(xs):
        out = []
        for x in sorted(xs):
            if not out or abs(x - out[-1]) > 1e-9: out.append(x)
        return out
    ts = dedupe(ts)
    if len(ts) > 24:
        others = [t for t in ts if abs(t - m) > 1e-9]; n = len(others)
        pick = [others[int(math.floor(j * (n - 1) / 22 + 0.5))] for j in range(23)]
        ts = dedupe(pick + [m])
    return ts
for arg in sys.argv[1:]:
    d, s = map(float, arg.split(':'))
    print(' '.join(repr(t) for t in times(d, s)))
)PY";

// Runs Python once for all cases and reads one line back for each, in argument order. A failed run
// stops the test before any line is compared.
TEST(BrollSampleTimes, MatchThePythonReference) {
  struct Case {
    double d, s;
  } cases[] = {{12, 5}, {3, 5}, {30, 10}, {300, 5}, {2, 5}, {2.5, 5}, {0.001, 5}, {5, 5}, {7.4, 5}, {10, 5},
               {119.999, 5}, {120.5, 5}, {121, 5}, {240.0, 10}, {1234.567, 5}, {86400, 5}, {0.2, 10}, {17.3333, 10}};
  process::Invocation job{.program = "/usr/bin/python3", .args = {"-c", k_reference}};
  // fmt's "{}" and Python's repr both print the shortest text that reads back as the same double,
  // so no digits are lost in either direction.
  for (const auto& c : cases) job.args.push_back(fmt::format("{}:{}", c.d, c.s));
  auto out = process::run(job);
  ASSERT_TRUE(out.ok()) << out.describe() << out.err_text();
  std::istringstream lines(out.out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<double> expected;
    std::istringstream values(line);
    for (double v; values >> v;) expected.push_back(v);
    auto got = broll_sample_times(c.d, c.s);
    ASSERT_EQ(got.size(), expected.size()) << c.d << ":" << c.s << " -> " << line;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], expected[i]) << c.d << ":" << c.s << " #" << i;
    EXPECT_LE(got.size(), k_broll_max_samples);
  }
}

// For 12 s in steps of 5 the step centres are 2.5 and 7.5; the middle, 6, is less than half a step
// from 7.5 and replaces it. A 3 s clip has the one centre 2.5, which 1.5 replaces the same way. A
// 2 s clip is no longer than half a step and gets just its middle.
TEST(BrollSampleTimes, TheNamedCases) {
  EXPECT_EQ(broll_sample_times(12, 5), (std::vector<double>{2.5, 6.0}));
  EXPECT_EQ(broll_sample_times(3, 5), (std::vector<double>{1.5}));
  EXPECT_EQ(broll_sample_times(30, 10), (std::vector<double>{5, 15, 25}));
  EXPECT_EQ(broll_sample_times(2, 5), (std::vector<double>{1.0}));
  // 60 centres run from 2.5 to 297.5. The middle, 150, is exactly half a step from 147.5 and
  // 152.5, so it replaces neither and is added. Thinning then picks 23 of the centres, both ends
  // included, and the middle makes 24.
  auto long_clip = broll_sample_times(300, 5);
  ASSERT_EQ(long_clip.size(), 24u);
  EXPECT_EQ(long_clip.front(), 2.5);
  EXPECT_EQ(long_clip.back(), 297.5);
  EXPECT_EQ(std::count(long_clip.begin(), long_clip.end(), 150.0), 1);
}

// A portrait picture is scaled to a height of 896: 896 * 2160 / 3840 = 504. For 1x100000 the same
// sum gives less than one pixel, so the width is held at 1. Text that can't be read as two
// positive sizes falls back to 896.
TEST(BrollTargetWidth, PortraitKeepsItsShape) {
  struct Case {
    const char* text;
    uint32_t width;
  } cases[] = {{"2160 x 3840", 504}, {"3840x2160", 896},  {"2160 \xC3\x97 3840", 504}, {"+1080x+1920", 504},
               {"1x100000", 1},      {"1000x1000", 896},  {"unknown", 896},            {"0x1920", 896},
               {"-1080x1920", 896},  {"1080 by 1920", 896}, {"", 896},                 {"99999999999x1", 896}};
  for (const auto& c : cases) EXPECT_EQ(broll_target_width(c.text), c.width) << c.text;
}

// The paths under /x don't exist, so those two kinds come from the extension alone, in either
// case. The two real files hold mpeg4 video and are "other" under both extensions.
TEST(BrollClipKind, ExtensionsAndContent) {
  tobrel::test::TempDir dir;
  ASSERT_EQ(tobrel::test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x32:rate=25 -t 0.2 "
                                         "-c:v mpeg4 '{0}/plain.mov' && cp '{0}/plain.mov' '{0}/plain.mxf'",
                                         dir.path().string())),
            0);
  EXPECT_EQ(broll_clip_kind("/x/A.BRAW"), BrollClipKind::braw);
  EXPECT_EQ(broll_clip_kind("/x/a.R3D"), BrollClipKind::r3d);
  EXPECT_EQ(broll_clip_kind((dir / "plain.mov").string()), BrollClipKind::other);
  EXPECT_EQ(broll_clip_kind((dir / "plain.mxf").string()), BrollClipKind::other);
  EXPECT_EQ(broll_sample_step(BrollClipKind::other), 5.0);
  EXPECT_EQ(broll_sample_step(BrollClipKind::prores_raw), 10.0);
}

struct ClassifyFixture : SorterFixture {
  fs::path clip(const std::string& name, const std::string& size, double secs) {
    fs::path out = dir / name;
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // "file:" prefix makes ffmpeg take the rest as a plain path, even with a colon or a dash in
    // it.
    EXPECT_EQ(tobrel::test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size={}:rate=10 -t {} "
                                           "-c:v mpeg4 'file:{}'",
                                           size, secs, out.string())),
              0);
    return out;
  }
  // "WxH" of a cached frame picture, read by ffprobe.
  std::string picture_size(const fs::path& jpeg) {
    // "p=0" drops the section name and "s=x" joins the two fields with an x, so the output is
    // already "896x504" plus a line end.
    auto out = process::run({.program = "ffprobe",
                             .args = {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x",
                                      "file:" + jpeg.string()}});
    return std::string(trim(out.out_text()));
  }
  // Returns a view into its argument, which picture_size copies into a string while the output is
  // still alive. The cast is needed because isspace is undefined for negative char values.
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  }
};

// "A%03d.mov" looks like ffmpeg's pattern for numbered pictures and must still be opened as one
// literal name. Twelve seconds give the times 2.5 and 6.0, hence two frames.
TEST_F(ClassifyFixture, SamplesEmbedsCachesAndThenReadsTheCache) {
  struct Case {
    const char* name;
    const char* size;
    const char* frame;
  } cases[] = {{"A%03d.mov", "320x180", "896x504"}, {"tall.mp4", "180x320", "504x896"}};
  for (const auto& c : cases) {
    auto path = clip(c.name, c.size, 12).string();
    auto first = classify_broll_clip(path, std::nullopt);
    ASSERT_TRUE(first) << c.name << ": " << first.error();
    EXPECT_EQ(first->frames, 2u);
    EXPECT_FALSE(first->cached);
    auto stamp = clip_stamp(path);
    ASSERT_TRUE(stamp);
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(picture_size(*frame_cache_path(*stamp, k)), c.frame) << c.name << " #" << k;
    auto stored = read_broll_vector_file(*stamp);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->times_secs, (std::vector<double>{2.5, 6.0}));
  }
  // Cached clips start nothing: with the stand-in gone the answer still comes.
  stop_sorter();
  fs::remove(dir / "bin" / "llama-server");
  auto again = classify_broll_clip((dir / "A%03d.mov").string(), std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->cached);
  EXPECT_EQ(again->frames, 2u);
  // No extraction time and no process id show that neither ffmpeg's frame grab nor the sorter was
  // needed.
  EXPECT_EQ(again->extract_secs, 0);
  EXPECT_FALSE(current_pid());
}

TEST_F(ClassifyFixture, RelativeNameBeginningWithADash) {
  clip("-x.mov", "160x90", 3);
  auto old = fs::current_path();
  fs::current_path(dir.path());
  auto embedded = classify_broll_clip("-x.mov", std::nullopt);
  // Restored before the assertions, since a failing ASSERT would leave the whole test process in
  // the temporary directory.
  fs::current_path(old);
  ASSERT_TRUE(embedded) << embedded.error();
  EXPECT_EQ(embedded->frames, 1u);
}

// 25 s give the times 2.5, 7.5, 12.5, 17.5 and 22.5. Grabs 2 and 4 fail, so 7.5 and 17.5 drop out,
// and the three remaining pictures are numbered 0 to 2 without gaps.
TEST_F(ClassifyFixture, FailedSamplesOnlyLowerTheCount) {
  auto path = clip("five.mp4", "160x90", 25).string();
  int calls = 0;
  // Counts with a plain int, so it relies on frames being grabbed one after another and in time
  // order.
  auto flaky = [&](const std::string& p, BrollClipKind kind, uint32_t width, double t) -> Result<std::string> {
    ++calls;
    if (calls == 2 || calls == 4) return fail("FFmpeg frame grab failed: injected");
    return grab_broll_frame(p, kind, width, t);
  };
  auto embedded = classify_broll_clip(path, 25.0, flaky);
  ASSERT_TRUE(embedded) << embedded.error();
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(embedded->frames, 3u);
  auto stamp = *clip_stamp(path);
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(fs::exists(*frame_cache_path(stamp, k))) << k;
  EXPECT_FALSE(fs::exists(*frame_cache_path(stamp, 3)));
  EXPECT_EQ(read_broll_vector_file(stamp)->times_secs, (std::vector<double>{2.5, 12.5, 22.5}));

  // When no frame at all can be grabbed, the grabber's own message becomes the clip's error.
  auto none = classify_broll_clip(clip("none.mp4", "160x90", 4).string(), std::nullopt,
                                  [](auto&&...) -> Result<std::string> { return fail("last words"); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "last words");
}

// The client passes 767 values through, so the length has to be checked during classification,
// before anything is written. A vector file left behind would be read as this clip's cached answer
// next time.
TEST_F(ClassifyFixture, VectorsTheModelCannotHaveAreRefusedAndNotKept) {
  struct Case {
    const char* mode;
    const char* message;
  } cases[] = {
      {"short_vector", "The sorter answered a vector of 767 values for this clip; the model's have 768."},
      {"huge_value", "The sorter's answer had a value that isn't a finite number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    tobrel::test::ScopedEnv mode{"STANDIN_MODE", c.mode};
    stop_sorter();
    auto path = clip(std::string(c.mode) + ".mp4", "160x90", 3).string();
    auto embedded = classify_broll_clip(path, std::nullopt);
    ASSERT_FALSE(embedded);
    EXPECT_EQ(embedded.error(), c.message);
    auto stamp = *clip_stamp(path);
    EXPECT_FALSE(fs::exists(*broll_vector_file_path(stamp)));
    EXPECT_FALSE(read_broll_vector_file(stamp));
  }
}

TEST_F(ClassifyFixture, GivenLengthsNoClipHasAreRefused) {
  auto path = clip("four.mp4", "160x90", 4).string();
  for (double secs : {1e308, 60.0}) {
    auto embedded = classify_broll_clip(path, secs, [](auto&&...) -> Result<std::string> {
      ADD_FAILURE() << "no frame is grabbed for a refused length";
      return fail("grabbed");
    });
    ASSERT_FALSE(embedded) << secs;
    EXPECT_EQ(embedded.error().rfind("durationSecs ", 0), 0u) << embedded.error();
    // The message also names the measured length. Only "(4." is compared, which leaves its
    // decimals open.
    EXPECT_NE(embedded.error().find("(4."), std::string::npos) << embedded.error();
  }
  // The caller's length stands when the clip has it.
  auto embedded = classify_broll_clip(path, 4.0);
  ASSERT_TRUE(embedded) << embedded.error();
  EXPECT_EQ(embedded->frames, 1u);
}

// The second file exists but isn't a movie, and the 0.0 passed with it is no usable length either.
// The error is therefore about the length, not about being offline.
TEST_F(ClassifyFixture, OfflineAndLengthlessClips) {
  auto offline = classify_broll_clip((dir / "gone.mov").string(), std::nullopt);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "This clip is offline or can't be read, so it wasn't sorted.");
  tobrel::test::write_text(dir / "text.mov", "not a movie");
  auto lengthless = classify_broll_clip((dir / "text.mov").string(), 0.0);
  ASSERT_FALSE(lengthless);
  EXPECT_EQ(lengthless.error(), "Tobrel couldn't read this clip's length, so it wasn't sorted.");
}

}  // namespace
}  // namespace tobrel::broll
