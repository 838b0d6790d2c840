// The RED bridge initialises its SDK once per process, so each scenario runs in a child
// (fixture_raw_driver) with its own environment.
#include "media/red_bridge.hpp"

#include <gtest/gtest.h>


#include "../fixtures/sdk/fake_clip.hpp"
#include "common/test_support.hpp"
#include "media/media_test_support.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

std::string fake_folder() { return (test::build_dir() / "fixtures/vendor/red/Redistributable/linux").string(); }

using DriverRun = test::RawDriverRun;

// Runs the driver with the given arguments ("--" separates calls) and environment.
DriverRun drive(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The five variables are cleared first, so that one set in the surrounding shell cannot steer a
  // scenario, and the scenario's own are set afterwards; the other order would wipe them. They are
  // held until the driver has returned, because the child takes its environment from this process.
  std::vector<std::unique_ptr<test::ScopedEnv>> scoped;
  for (const char* name : {"TOBREL_RED_CPU", "TOBREL_RED_GPU_FAIL", "TOBREL_RED_GPU_WINDOW", "FAKE_RED_INIT", "FAKE_RED_GPU"})
    scoped.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  for (const auto& [k, v] : env) scoped.push_back(std::make_unique<test::ScopedEnv>(k, v));
  return test::run_raw_driver(args);
}

// A driver line carries more fields than one check is about, so the tests look for the part that
// matters and leave the rest free.
bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

class RedBridge : public ::testing::Test {
 protected:
  // As with the BRAW clips, a key repeated in extra replaces the default before it, for example
  // frames=10 over frames=12. The default samplerate=0 is deliberate input: metadata reports it as
  // 0, while the WAV test expects 48000 in the header.
  std::string clip(const std::string& extra, const std::string& name = "A001C003.R3D") {
    const std::string p = (dir_ / name).string();
    test::write_text(p, "FAKE-R3D\nwidth=1024\nheight=512\nframes=12\nfps=25\nedge_tc=01.02.03.04\n"
                        "abs_tc=10:00:00:00\naudio_channels=2\naudio_samples=50000\nsamplerate=0\n" + extra);
    return p;
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  test::TempDir dir_;
};

TEST(RedDecodeWindow, EnvironmentTable) {
  struct Case { const char* value; int expected; };
  // Values that are not a positive number fall back to the default of 2, and larger ones are
  // capped at 8, so 20 becomes 8 while 5 is kept.
  for (const Case& c : {Case{"0", 2}, Case{"-3", 2}, Case{"abc", 2}, Case{"", 2}, Case{"5", 5}, Case{"20", 8}, Case{"8", 8}}) {
    test::ScopedEnv env("TOBREL_RED_GPU_WINDOW", std::string(c.value));
    EXPECT_EQ(red_metal_decode_window(), c.expected) << c.value;
  }
  test::ScopedEnv unset("TOBREL_RED_GPU_WINDOW", std::nullopt);
  EXPECT_EQ(red_metal_decode_window(), 2);
  // Of the three pairs tried, just (0, 1) gives 1; a 1 in the first place or a 0 in the second is
  // enough to get 0.
  EXPECT_EQ(red_decoder_plan(0, 1), 1);
  EXPECT_EQ(red_decoder_plan(1, 1), 0);
  EXPECT_EQ(red_decoder_plan(0, 0), 0);
  // 0 permits the fallback and 1 forbids it. The failure table further down shows the same rule
  // from outside: once frames are in the output, a GPU error ends the run.
  EXPECT_EQ(red_gpu_fallback_allowed(0), 1);
  EXPECT_EQ(red_gpu_fallback_allowed(1), 0);
}

TEST_F(RedBridge, WithoutTheSdkEveryCallSaysSoNamingTheFirstFolder) {
  const std::string c = clip("");
  const std::string empty = dir_.path().string();
  // The calls share one process on purpose: the empty folder comes first, and since initialisation
  // happens once, the later calls with the good folder must still report the failure and name the
  // first folder.
  DriverRun r = drive({empty, "meta", c, "--", empty, "validate", c, "--", empty, "identify", c, "--", empty, "unavailable",
                 "--", fake_folder(), "validate", c, "--", fake_folder(), "thumb", c, path("t.jpg")});
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_TRUE(has(r.lines[0], "rc=-5 msg=InitializeSdk failed (status=-1, path=" + empty +
                                  "): RED R3D SDK is not installed")) << r.lines[0];
  EXPECT_EQ(r.lines[1], "rc=-5 msg=");
  // Identifying a clip without a usable SDK answers 0, the same as for a file that is no clip, and
  // not an error code.
  EXPECT_TRUE(has(r.lines[2], "rc=0 ")) << r.lines[2];
  EXPECT_TRUE(has(r.lines[3], "rc=-5 msg=InitializeSdk failed")) << r.lines[3];
  EXPECT_TRUE(has(r.lines[4], "rc=-5 ")) << "a later folder is ignored: " << r.lines[4];
  EXPECT_TRUE(has(r.lines[5], "rc=-5 msg=InitializeSdk failed (status=-1, path=" + empty)) << r.lines[5];
  // Equal first and last positions mean that the log line does not occur a second time, although
  // several calls ran into the missing SDK.
  EXPECT_EQ(r.err.find("[red] RED R3D SDK is not installed"), r.err.rfind("[red] RED R3D SDK is not installed"))
      << "said once: " << r.err;

  // Here the folder is right but initialisation itself fails; validation and identification answer
  // as they did without the SDK.
  DriverRun failed = drive({fake_folder(), "validate", c, "--", fake_folder(), "identify", c}, {{"FAKE_RED_INIT", "fail"}});
  EXPECT_TRUE(has(failed.lines[0], "rc=-5 ")) << failed.lines[0];
  EXPECT_TRUE(has(failed.lines[1], "rc=0 ")) << failed.lines[1];
}

TEST_F(RedBridge, MetadataStillsPlanAndSidecar) {
  // The camera id is two blanks and is expected back unchanged: "cam=" is followed by those two
  // and the separator before "reel=".
  const std::string c = clip("camera_id=  \nreel_id=A001\nreel_id_full=A001_C003\nsample_size=24\nsidecar=/cards/A001/A001C003_audio.wav\n");
  // The preference switches the reported timecode from edge_tc to abs_tc, which is why the second
  // metadata line reads 10:00:00:00.
  const std::string tod = clip("user_timecode_preference=1\n", "tod.R3D");
  const std::string text = path("notes.R3D");
  test::write_text(text, "not a clip");
  // A thumbnail is taken at the middle, 10 / 2 = 5, which is exactly where decoding starts to
  // fail. With status 5 the bridge tries frame 0, which still decodes; the next clip differs just
  // in status 4, which is reported as it is.
  const std::string mid = clip("frames=10\ncpu_fail_from=5\ncpu_fail_status=5\n", "mid.R3D");
  const std::string bad = clip("frames=10\ncpu_fail_from=5\ncpu_fail_status=4\n", "bad.R3D");
  const std::string f = fake_folder();
  DriverRun r = drive({f, "meta", c, "--", f, "meta", tod, "--", f, "identify", c, "--", f, "identify", text, "--",
                 f, "validate", text, "--", f, "thumb", c, path("t.jpg"), "--", f, "frame", c, "200", path("f.jpg"), "99",
                 "--", f, "plan", c, "300", "--", f, "sidecar", c, "10", "--", f, "sidecar", c, "200", "--",
                 f, "thumb", mid, path("m.jpg"), "--", f, "thumb", bad, path("b.jpg"), "--", f, "unavailable"});
  ASSERT_EQ(r.lines.size(), 13u) << r.err;
  EXPECT_TRUE(has(r.lines[0], "rc=0 msg= w=1024 h=512 fps=25.000 frames=12 ch=2 rate=0 size=24 tc=01.02.03.04 cam=   reel=A001 full=A001_C003")) << r.lines[0];
  EXPECT_TRUE(has(r.lines[1], "tc=10:00:00:00")) << r.lines[1];
  EXPECT_TRUE(has(r.lines[2], "rc=1 "));
  EXPECT_TRUE(has(r.lines[3], "rc=0 "));
  EXPECT_TRUE(has(r.lines[4], "rc=-12 ")) << r.lines[4];
  EXPECT_TRUE(has(r.lines[5], "rc=0 ")) << r.lines[5];
  // 1024 / 8 = 128, the smallest scale.
  EXPECT_EQ(test::ffprobe_size(path("t.jpg")), "128x64");
  EXPECT_TRUE(has(r.lines[6], "rc=0 ")) << r.lines[6];
  // For a width of 200, 1024 / 4 = 256 is enough and 1024 / 8 = 128 is not.
  EXPECT_EQ(test::ffprobe_size(path("f.jpg")), "256x128");
  // For 300 the 256 of a quarter is too narrow, so the plan halves the picture: 512x256, div=2.
  EXPECT_TRUE(has(r.lines[7], "rc=0 msg= w=512 h=256 n=12 div=2")) << r.lines[7];
  // The path has 30 characters. Given 10 the call answers -3 with an empty path, not a shortened
  // one, and given 200 it returns the path whole.
  EXPECT_TRUE(has(r.lines[8], "rc=-3 msg= path= ")) << r.lines[8];
  EXPECT_TRUE(has(r.lines[9], "rc=0 msg= path=/cards/A001/A001C003_audio.wav")) << r.lines[9];
  EXPECT_TRUE(has(r.lines[10], "rc=0 ")) << "status 5 at the middle falls back to frame 0: " << r.lines[10];
  EXPECT_TRUE(has(r.lines[11], "rc=-20 msg=DecodeVideoFrame failed (status=4, frame=5)")) << r.lines[11];
  EXPECT_TRUE(has(r.lines[12], "rc=0 "));
}

TEST_F(RedBridge, AudioWavIs32BitInFileOrder) {
  const std::string wav = path("a.wav");
  const std::string f = fake_folder();
  // The three clips are written while this list is built, before the driver starts, so they need
  // different names; with a shared one the last clip would stand in all three places.
  DriverRun r = drive({f, "audio", clip(""), wav, "--", f, "audio", clip("audio_channels=0\n", "silent.R3D"), path("s.wav"),
                 "--", f, "audio", clip("audio_fail_from=48000\n", "broken.R3D"), path("b.wav")});
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_TRUE(has(r.lines[0], "rc=0 ")) << r.lines[0];
  std::string bytes = test::read_text(wav);
  // A 44-byte header and 50000 samples of 2 channels at 4 bytes, that is 400000 bytes.
  ASSERT_EQ(bytes.size(), 44u + 50000u * 8);
  EXPECT_EQ(test::ffprobe_value(wav, "a:0", "stream=codec_name,channels,sample_rate"), "pcm_s32le\n48000\n2");
  // The samples around 48000 check the join between two reads; the broken clip below fails at that
  // same index.
  for (uint64_t s : {0ull, 47999ull, 48000ull, 49999ull})
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t b = 0; b < 4; ++b)
        ASSERT_EQ(static_cast<uint8_t>(bytes[44 + s * 8 + ch * 4 + b]), fake_sdk::audio_byte(s, ch, b));
  EXPECT_TRUE(has(r.lines[1], "rc=-22 msg=Clip has no embedded audio (channels=0, samples=50000)")) << r.lines[1];
  EXPECT_TRUE(has(r.lines[2], "rc=-33 msg=DecodeAudio failed at sample 48000 (status=6)")) << r.lines[2];
  // The failure comes after the first 48000 samples were decoded, so this also checks that no
  // half-finished WAV is left.
  EXPECT_FALSE(fs::exists(path("b.wav")));
}

// GPU and CPU decode the same pictures; the window bounds the jobs in flight.
TEST_F(RedBridge, GpuSequenceMatchesCpuAndKeepsItsWindow) {
  const std::string c = clip("");
  const std::string f = fake_folder();
  // Width 0 selects the smallest scale, 1024 / 8 = 128, and limit 0 the whole clip, which gives 12
  // frames of 128x64.
  DriverRun gpu = drive({f, "seq", c, "0", "0", path("gpu.bgra")});
  DriverRun cpu = drive({f, "seq", c, "0", "0", path("cpu.bgra")}, {{"TOBREL_RED_CPU", "1"}});
  ASSERT_TRUE(has(gpu.lines.at(0), "rc=0 msg= max_in_flight=")) << gpu.lines[0];
  EXPECT_TRUE(has(gpu.lines[0], "submitted=12 ")) << gpu.lines[0];
  // The default window is 2. How many jobs overlap depends on timing, so the test rules out a
  // third one and does not demand a fixed peak.
  EXPECT_FALSE(has(gpu.lines[0], "max_in_flight=3")) << gpu.lines[0];
  EXPECT_TRUE(has(cpu.lines.at(0), "rc=0 msg= max_in_flight=0 submitted=0 inits=1")) << cpu.lines[0];
  const std::string a = test::read_text(path("gpu.bgra")), b = test::read_text(path("cpu.bgra"));
  // Four bytes per pixel: 12 × 128 × 64 × 4 = 393216.
  ASSERT_EQ(a.size(), 12u * 128 * 64 * 4);
  ASSERT_EQ(b.size(), a.size());
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3 && a[i] != b[i]) ++differing;  // the fourth byte of a CPU pixel is unused
  EXPECT_EQ(differing, 0u) << "GPU and CPU frames differ";

  // The window asked for is wider than the cap and than the five frames wanted; the limit must
  // still hold, so no sixth job is submitted.
  DriverRun wide = drive({f, "seq", c, "0", "5", path("w.bgra")}, {{"TOBREL_RED_GPU_WINDOW", "20"}});
  EXPECT_TRUE(has(wide.lines.at(0), "rc=0 ")) << wide.lines[0];
  EXPECT_TRUE(has(wide.lines[0], "submitted=5 ")) << "a limit of 5 decodes 5: " << wide.lines[0];
  EXPECT_EQ(test::read_text(path("w.bgra")).size(), 5u * 128 * 64 * 4);

  // A single frame can keep one job in flight at most, so here the peak is exact.
  DriverRun one = drive({f, "seq", clip("frames=1\n", "one.R3D"), "0", "0", path("o.bgra")});
  EXPECT_TRUE(has(one.lines.at(0), "rc=0 msg= max_in_flight=1 submitted=1 ")) << one.lines[0];

  DriverRun ten = drive({f, "seq", c, "0", "0", path("t.bgra")}, {{"TOBREL_RED_CPU", "10"}});
  EXPECT_TRUE(has(ten.lines.at(0), "submitted=12 ")) << "only exactly 1 disables the GPU: " << ten.lines[0];
}

TEST_F(RedBridge, GpuFailuresFallBackOnlyBeforeTheFirstFrame) {
  const std::string f = fake_folder();
  // One way for the GPU path to fail: extra holds lines for the clip, env holds variables for the
  // driver process.
  struct Case {
    const char* name;
    std::string extra;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;        // expected in the driver's line
    std::string fallback;    // expected in the fallback log line; empty: no fallback
    size_t frames_in_file;
  };
  // The file size tells the two outcomes apart. A failure at frame 0 is made up for by the CPU,
  // giving 12 frames; a failure at the tenth debayer leaves frames 0 to 8, so 9. A submit refused
  // at frame 6 leaves 4, because with a window of 2 frames 4 and 5 are still in flight and are not
  // written. In the size mismatch 128 × 64 × 6 = 49152 bytes are expected. Without the GPU option
  // the SDK is initialised twice, hence inits=2.
  const std::vector<Case> cases = {
      {"refused by env", "", {{"TOBREL_RED_GPU_FAIL", "1"}}, "rc=0 msg= max_in_flight=0 submitted=0",
       "TOBREL_RED_GPU_FAIL set — GPU path refused for testing", 12},
      {"first debayer", "debayer_fail_from=0\n", {}, "rc=0 ", "REDMetal::process failed (status=13, err=21) at frame 0 of 12", 12},
      {"tenth debayer", "debayer_fail_from=9\n", {}, "rc=-20 msg=REDMetal::process failed (status=13, err=21) at frame 9 of 12", "", 9},
      {"decompress", "gpu_fail_from=0\n", {}, "rc=0 ", "GPU decompress failed (status=12) at frame 0 of 12", 12},
      {"later decompress", "gpu_fail_from=4\n", {}, "rc=-20 msg=GPU decompress failed (status=12) at frame 4 of 12", "", 4},
      {"refused submit", "gpu_refuse_from=0\n", {}, "rc=0 ", "DecodeForGpuSdk refused frame 0 (status=11)", 12},
      {"refused later", "gpu_refuse_from=6\n", {}, "rc=-20 msg=DecodeForGpuSdk refused frame 6 (status=11)", "", 4},
      {"no debayer job", "debayer_job_null_from=0\n", {}, "rc=0 ", "createDebayerJob returned NULL", 12},
      {"colour version 1", "color_version=1\n", {}, "rc=0 ", "clip is ColorVersion1, which REDMetal does not accept", 12},
      {"unsupported", "gpu_unsupported=1\n", {}, "rc=0 ", "clip not supported for GPU decode (status=4)", 12},
      {"zero buffer", "gpu_buffer_zero=1\n", {}, "rc=0 ", "GpuDecoder::GetSizeBufferNeeded returned 0", 12},
      {"size mismatch", "gpu_size_mismatch=1\n", {}, "rc=0 ", "ResultFrameSize 49158 != expected 49152 for 128x64 RGB48", 12},
      {"incompatible", "", {{"FAKE_RED_GPU", "incompatible"}}, "rc=0 ", "Metal unavailable: REDMetal::checkCompatibility status=2 err=17", 12},
      {"no device", "", {{"FAKE_RED_GPU", "nodevice"}}, "rc=0 ", "Metal unavailable: no Metal device", 12},
      {"no gpu option", "", {{"FAKE_RED_INIT", "nogpu"}}, "rc=0 msg= max_in_flight=0 submitted=0 inits=2", "", 12},
  };
  // Cases without an environment of their own share one driver run; each writes its own file.
  std::vector<std::string> shared_args;
  // Holds pointers into cases, which stay valid because that vector is const. The position here is
  // also the index of the driver's output line.
  std::vector<const Case*> shared;
  for (const Case& c : cases) {
    if (!c.env.empty()) continue;
    if (!shared_args.empty()) shared_args.push_back("--");
    // The name must be taken before the case is added, so that the first one gets 0; the loop that
    // checks the results rebuilds the output names from the same index.
    const std::string name = std::to_string(shared.size());
    for (const std::string& a : {f, std::string("seq"), clip(c.extra, name + ".R3D"), std::string("0"),
                                 std::string("0"), path(name + ".bgra")})
      shared_args.push_back(a);
    shared.push_back(&c);
  }
  DriverRun together = drive(shared_args);
  ASSERT_EQ(together.lines.size(), shared.size());
  auto check = [&](const Case& c, const std::string& line, const std::string& err, const std::string& out) {
    EXPECT_TRUE(has(line, c.line)) << c.name << ": " << line;
    // Without a fallback the file holds only the GPU's frames (a fallback would add the CPU's).
    if (!c.fallback.empty()) {
      // For the shared run this is the log of the whole process, so the check says that the reason
      // occurs there; the line and the file size tie the result to its case.
      EXPECT_NE(err.find("[red] GPU decode unavailable for this run, using CPU: " + c.fallback), std::string::npos)
          << c.name << ": " << err;
    }
    EXPECT_EQ(test::read_text(out).size(), c.frames_in_file * 128 * 64 * 4) << c.name;
  };
  for (size_t i = 0; i < shared.size(); ++i)
    check(*shared[i], together.lines[i], together.err, path(std::to_string(i) + ".bgra"));
  // A case with its own environment needs its own process, since the SDK reads its start-up state
  // once.
  for (const Case& c : cases) {
    if (c.env.empty()) continue;
    const std::string out = path("seq.bgra");
    DriverRun r = drive({f, "seq", clip(c.extra), "0", "0", out}, c.env);
    ASSERT_EQ(r.lines.size(), 1u) << c.name;
    check(c, r.lines[0], r.err, out);
    // Possible because this log belongs to one case. In the shared run other cases do log a
    // fallback, so the file size has to show it there.
    if (c.fallback.empty()) {
      EXPECT_EQ(r.err.find("using CPU"), std::string::npos) << c.name;
    }
  }
}

TEST_F(RedBridge, CancelAndWriteFailures) {
  const std::string f = fake_folder();
  const std::string c = clip("");
  // The trailing "1" cancels after one frame, and "-" in place of a path gives the bridge a
  // descriptor whose writes fail with errno 9 (EBADF). The second call also shows that a cancelled
  // run does not spoil the next one in the process.
  DriverRun gpu = drive({f, "seq", c, "0", "0", path("g.bgra"), "1", "--", f, "seq", c, "0", "0", "-"});
  EXPECT_TRUE(has(gpu.lines.at(0), "rc=-30 msg=Cancelled at frame 1 of 12")) << gpu.lines[0];
  EXPECT_EQ(test::read_text(path("g.bgra")).size(), 128u * 64 * 4);
  EXPECT_TRUE(has(gpu.lines.at(1), "rc=-31 msg=Write to encoder failed at frame 0 of 12 (errno=9)")) << gpu.lines[1];
  // The same two endings on the CPU path, with the same codes and wording; cancelling at 3 shows
  // that the count follows the request.
  DriverRun cpu = drive({f, "seq", c, "0", "0", path("c.bgra"), "3", "--", f, "seq", c, "0", "0", "-"}, {{"TOBREL_RED_CPU", "1"}});
  EXPECT_TRUE(has(cpu.lines.at(0), "rc=-30 msg=Cancelled at frame 3 of 12")) << cpu.lines[0];
  EXPECT_TRUE(has(cpu.lines.at(1), "rc=-31 msg=Write to encoder failed at frame 0 of 12 (errno=9)")) << cpu.lines[1];
}

}  // namespace
}  // namespace tobrel::media
