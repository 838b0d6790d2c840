// The ffmpeg stand-in other tests rely on: each variable does what its comment promises.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::process {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The child takes its behaviour from the environment, so the ScopedEnv objects of the caller must
// still be alive when this runs. Without a `limit` the run gets no time limit.
Output standin(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
               std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  return run({.program = test::fixture_program("ffmpeg_standin").string(), .args = std::move(args),
              .time_limit = limit, .stdin_data = std::move(input)});
}

TEST(FfmpegStandin, LogsArgumentsWritesOutputAndExitsAsTold) {
  TempDir dir;
  test::ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log.jsonl").string());
  test::ScopedEnv bytes("FAKE_FFMPEG_OUTPUT_BYTES", "moov");
  test::ScopedEnv err("FAKE_FFMPEG_STDERR", "Conversion failed!\n");
  test::ScopedEnv status("FAKE_FFMPEG_EXIT", "3");
  // In this mode the child reads its input to the end. The count file then holds the number of
  // bytes, so a short feed would show there.
  test::ScopedEnv mode("FAKE_FFMPEG_STDIN", "read");
  test::ScopedEnv count("FAKE_FFMPEG_STDIN_COUNT", (dir / "count").string());
  // The quote and the tab are there for the log's JSON escaping. The input of 100000 bytes is more
  // than a default Linux pipe holds (65536), so it can only arrive while the child is reading.
  auto out = standin({"-i", "pipe:0", "say \"hi\"\t", (dir / "out.mp4").string()}, std::string(100000, 'x'));
  EXPECT_EQ(out.outcome, Outcome::exited);
  EXPECT_EQ(out.exit_status, 3);
  EXPECT_EQ(out.err, "Conversion failed!\n");
  EXPECT_EQ(test::read_text(dir / "out.mp4"), "moov");
  EXPECT_EQ(test::read_text(dir / "count"), "100000\n");
  // The same variables still apply, but `-` as the last argument sends the bytes to standard
  // output instead of a file.
  auto second = standin({"-"});
  EXPECT_EQ(second.out, "moov");
  EXPECT_EQ(test::read_text(dir / "log.jsonl"),
            std::string(R"(["-i","pipe:0","say \"hi\"\u0009",")") + (dir / "out.mp4").string() + "\"]\n[\"-\"]\n");
}

TEST(FfmpegStandin, StallsOnItsInputAndDiesBySignal) {
  test::ScopedEnv mode("FAKE_FFMPEG_STDIN", "stall");
  test::ScopedEnv after("FAKE_FFMPEG_STALL_AFTER", "10");
  // 1 << 20 is 1048576 bytes, too much for the pipe once the child stops reading, so the feed
  // cannot finish and the 300 ms limit has to end the run.
  auto stalled = standin({"out.mp4"}, std::string(1 << 20, 'x'), std::chrono::milliseconds(300));
  EXPECT_EQ(stalled.outcome, Outcome::timed_out);

  // `mode` is still in scope, so its stall is taken back here for the second run, which has no
  // time limit.
  test::ScopedEnv no_mode("FAKE_FFMPEG_STDIN", std::nullopt);
  test::ScopedEnv sig("FAKE_FFMPEG_SIGNAL", "9");
  auto killed = standin({"-"});
  EXPECT_EQ(killed.outcome, Outcome::signalled);
  EXPECT_EQ(killed.signal, 9);
}

// The streamed input: a writer thread feeds the pipe while the runner drains and watches it.
TEST(StreamedStdin, FeedsTheChildAndTripsTheStallLimit) {
  TempDir dir;
  test::ScopedEnv count("FAKE_FFMPEG_STDIN_COUNT", (dir / "count").string());
  // `total` is captured by value because the returned function is called after this one has
  // returned. Each write is cut to what is left, and a partial write counts only what was taken.
  // Starting again at the head of `chunk` does no harm, as its bytes are all alike.
  auto writer = [](size_t total) {
    return [total](int fd) {
      std::string chunk(65536, 'f');
      for (size_t done = 0; done < total;) {
        const ssize_t put = ::write(fd, chunk.data(), std::min(chunk.size(), total - done));
        if (put <= 0) return;
        done += static_cast<size_t>(put);
      }
    };
  };
  {
    test::ScopedEnv mode("FAKE_FFMPEG_STDIN", "read");
    auto out = run({.program = test::fixture_program("ffmpeg_standin").string(), .args = {"-"},
                    .stdin_writer = writer(8u << 20), .stall_limit = std::chrono::milliseconds(2000)});
    EXPECT_EQ(out.outcome, Outcome::exited);
    EXPECT_EQ(test::read_text(dir / "count"), std::to_string(8u << 20) + "\n");
  }
  {
    test::ScopedEnv mode("FAKE_FFMPEG_STDIN", "stall");
    const auto started = std::chrono::steady_clock::now();
    // 8u << 20 is 8388608 bytes, so the writer is left blocked on a full pipe. The run must still
    // come back soon after 400 ms, not wait for the writer to finish.
    auto out = run({.program = test::fixture_program("ffmpeg_standin").string(), .args = {"-"},
                    .stdin_writer = writer(8u << 20), .stall_limit = std::chrono::milliseconds(400)});
    EXPECT_EQ(out.outcome, Outcome::stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  {
    // A slow reader behind a pipe the writer keeps full is no stall.
    test::ScopedEnv mode("FAKE_FFMPEG_STDIN", "read");
    test::ScopedEnv pause("FAKE_FFMPEG_READ_PAUSE_MS", "10");
    // 640u << 10 is 655360 bytes, ten full chunks, and the count shows that none is lost.
    auto out = run({.program = test::fixture_program("ffmpeg_standin").string(), .args = {"-"},
                    .stdin_writer = writer(640u << 10), .stall_limit = std::chrono::milliseconds(800)});
    EXPECT_EQ(out.outcome, Outcome::exited);
    EXPECT_EQ(test::read_text(dir / "count"), std::to_string(640u << 10) + "\n");
  }
  {
    // Input closed, no exit: the limit counts from the close.
    test::ScopedEnv mode("FAKE_FFMPEG_STDIN", "read");
    test::ScopedEnv hold("FAKE_FFMPEG_HOLD_MS", "20000");
    // 1000 bytes go out in one write, so the writer is done at once and the child's 20 s hold is
    // all that is left to trip the limit.
    auto out = run({.program = test::fixture_program("ffmpeg_standin").string(), .args = {"-"},
                    .stdin_writer = writer(1000), .stall_limit = std::chrono::milliseconds(400)});
    EXPECT_EQ(out.outcome, Outcome::stalled);
  }
}

// Real ffmpeg padding its input: the padded frames go out in real time after the input has
// closed, well past the stall limit, while ffmpeg keeps writing. Finishing is no stall.
TEST(StreamedStdin, AnEncoderFinishingAfterItsInputClosesIsNoStall) {
  TempDir dir;
  constexpr size_t frame_bytes = 320 * 240;
  // Ten frames at 25 a second last 0.4 s, and the four seconds of padding add 4 * 25 = 100 frames,
  // far longer than the 1500 ms stall limit.
  constexpr int input_frames = 10, padded_frames = 4 * 25;
  const fs::path out_path = dir / "out.raw";
  auto out = run({.program = "ffmpeg",
                  .args = {"-hide_banner", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "320x240", "-r", "25", "-i",
                           "pipe:0", "-vf", "tpad=stop_duration=4,realtime", "-f", "rawvideo", "-y", out_path.string()},
                  .stdin_writer =
                      [](int fd) {
                        const std::string frames(frame_bytes * input_frames, '\x80');
                        for (size_t done = 0; done < frames.size();) {
                          // The pointer moves on with `done`, so a partial write is continued
                          // where it stopped.
                          const ssize_t put = ::write(fd, frames.data() + done, frames.size() - done);
                          if (put <= 0) return;
                          done += static_cast<size_t>(put);
                        }
                      },
                  .stall_limit = std::chrono::milliseconds(1500)});
  ASSERT_EQ(out.outcome, Outcome::exited) << out.err_tail();
  EXPECT_EQ(out.exit_status, 0) << out.err_tail();
  // Gray takes one byte a pixel, 76800 a frame, so 110 frames make 8448000 bytes. A run ended
  // early would leave fewer.
  EXPECT_EQ(fs::file_size(out_path), frame_bytes * (input_frames + padded_frames));
}

}  // namespace
}  // namespace tobrel::process
