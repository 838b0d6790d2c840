/*
 * Runs the playback commands by name with JSON arguments and checks the JSON or the error text
 * that comes back. The commands work on the allowlist, the calibration file and the bench folder
 * with its log, so a test first builds a BenchHome, which points the cache folder at a temporary
 * one and creates the bench folder unless told not to. Results are often checked against the files
 * themselves or against the media functions the commands share.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "age/primitives.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "playback/media_access.hpp"

namespace tobrel::playback {
namespace {

using ipc::Json;
using test::call_command;

struct BenchHome {
  test::TempDir home;
  test::ScopedEnv cache{"XDG_CACHE_HOME", home.path().string()};
  explicit BenchHome(bool fixtures = true) {
    if (fixtures) fs::create_directories(bench_fixture_dir());
  }
  // The allowlist is not tied to the temporary folder, so without this its paths would stay
  // registered for the next test.
  ~BenchHome() { clear_playable(); }
};

// A command that succeeds where it should fail gives "(no error)", which shows as an ordinary
// mismatch instead of a read of an error that is not there.
std::string error_of(const std::string& cmd, Json args) {
  auto r = call_command(cmd, std::move(args));
  return r ? "(no error)" : r.error();
}

TEST(PlayableCommands, RegisterCountsWhatWasTakenAndClearEmpties) {
  BenchHome b;
  test::write_text(b.home / "a.wav", "RIFF");
  test::write_text(b.home / "b.mov", "moov");
  Json list = {(b.home / "a.wav").string(), b.home.path().string(), (b.home / "gone.mov").string(),
               (b.home / "b.mov").string()};
  EXPECT_EQ(*call_command("register_playable", {{"paths", list}}), 1);
  // Still 1 the second time, since the answer counts accepted paths and not new ones.
  EXPECT_EQ(*call_command("register_playable", {{"paths", list}}), 1);
  EXPECT_EQ(*call_command("clear_playable", Json::object()), nullptr);
  EXPECT_FALSE(is_playable_path(fs::canonical(b.home / "b.mov")));
  EXPECT_NE(error_of("register_playable", Json::object()).find("paths"), std::string::npos);
}

TEST(CalibrationCommands, ReadAndWriteTheFile) {
  BenchHome b(false);
  // No file and a file that does not parse both read as null, not as an error. Valid JSON comes
  // back as it is, even an array, which the write command would refuse.
  EXPECT_EQ(*call_command("read_calibration", Json::object()), nullptr);
  fs::create_directories(calibration_file_path().parent_path());
  test::write_text(calibration_file_path(), "{not json");
  EXPECT_EQ(*call_command("read_calibration", Json::object()), nullptr);
  test::write_text(calibration_file_path(), "[1, \"a\"]");
  EXPECT_EQ(*call_command("read_calibration", Json::object()), Json::parse("[1, \"a\"]"));

  auto written = call_command("vp_spike_write_calibration", {{"json", R"({"29.97": -12, "25": 0, "23.976": 1.5})"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, calibration_file_path().string());
  // The stored text is laid out anew, with keys in string order and two spaces of indent, and no
  // newline at the end.
  EXPECT_EQ(test::read_text(calibration_file_path()), "{\n  \"23.976\": 1.5,\n  \"25\": 0,\n  \"29.97\": -12\n}");
  EXPECT_EQ(*call_command("read_calibration", Json::object()), Json::parse(R"({"25":0,"29.97":-12,"23.976":1.5})"));

  struct Case {
    std::string text, error;
  };
  // The message names the key at fault, 'a', and not the valid 'b'. Text after a complete object
  // is refused as well. Where the parser's own words may follow, the comparison covers just the
  // expected start.
  const Case refused[] = {
      {R"({"b": 1, "a": "x"})", "calibration['a'] is not a number"},
      {"[1]", "calibration must be a JSON object"},
      {"{", "not JSON: "},
      {"{} {}", "not JSON: "},
  };
  for (const auto& c : refused) EXPECT_EQ(error_of("vp_spike_write_calibration", {{"json", c.text}}).substr(0, c.error.size()), c.error) << c.text;
  // A refused calibration leaves the stored one whole.
  EXPECT_EQ(*call_command("read_calibration", Json::object()), Json::parse(R"({"25":0,"29.97":-12,"23.976":1.5})"));
  ASSERT_TRUE(call_command("vp_spike_write_calibration", {{"json", "{}"}}));
  EXPECT_EQ(test::read_text(calibration_file_path()), "{}");
}

TEST(BenchCommands, NeedTheFixtureFolder) {
  BenchHome b(false);
  EXPECT_EQ(error_of("vp_spike_append", {{"line", "x"}}), "no fixture dir");
  EXPECT_EQ(error_of("vp_spike_log_reset", Json::object()), "no fixture dir");
  EXPECT_EQ(error_of("vp_spike_register_fixtures", Json::object()), "no fixture dir — run scripts/vp-spike-fixtures.sh");
  // Reading the log passes on the system's error for the missing file, unlike the three commands
  // above with their own message.
  EXPECT_NE(error_of("vp_spike_log_read", Json::object()).find("No such file"), std::string::npos);
  EXPECT_FALSE(fs::exists(bench_fixture_dir()));
  // The environment is reported even without the folder. Its two limits are 8 MiB, the cap on an
  // open-ended range, and 128 MiB, the cap on an answer without a range.
  Json env = *call_command("vp_spike_env", Json::object());
  EXPECT_EQ(env["exists"], false);
  EXPECT_EQ(env["files"], Json::array());
  EXPECT_EQ(env["chunk_cap"], 8388608);
  EXPECT_EQ(env["no_range_max"], 134217728);
  EXPECT_EQ(env["protocol"], "vpmedia");
  EXPECT_EQ(env["pid"], ::getpid());
  EXPECT_EQ(env["fixture_dir"], bench_fixture_dir().string());
  EXPECT_EQ(env["debug_build"], false);  // the tests run a release build
}

TEST(BenchCommands, LogFixturesAndEnvironment) {
  BenchHome b;
  fs::path dir = bench_fixture_dir();
  test::write_text(dir / "a.mov", "m");
  test::write_text(dir / "b.MP4", "m");
  test::write_text(dir / "tone.wav", "w");
  test::write_text(dir / "notes.txt", "t");
  fs::create_directory(dir / "sub.mov");
  fs::create_symlink(dir / "a.mov", dir / "link.m4v");
  // The link and its target are both counted, so 3 is the number of entries accepted, not of
  // distinct files. The folder named sub.mov is passed over.
  EXPECT_EQ(*call_command("vp_spike_register_fixtures", Json::object()), 3);  // a.mov, b.MP4, link.m4v

  Json env = *call_command("vp_spike_env", Json::object());
  EXPECT_EQ(env["exists"], true);
  std::set<std::string> names;
  for (const auto& f : env["files"]) names.insert(f["name"].get<std::string>());
  // The listing takes plain files whatever their extension, and leaves out the folder and the
  // link.
  EXPECT_EQ(names, (std::set<std::string>{"a.mov", "b.MP4", "tone.wav", "notes.txt"}));

  // The line feed and the carriage return each become a space, so that one record stays on one
  // line; the closing newline is added.
  ASSERT_TRUE(call_command("vp_spike_append", {{"line", "{\"a\":\"1\n2\r3\"}"}}));
  EXPECT_EQ(*call_command("vp_spike_log_read", Json::object()), "{\"a\":\"1 2 3\"}\n");
  ASSERT_TRUE(call_command("vp_spike_log_reset", Json::object()));
  // After a reset the log still reads, as empty text, where a missing file would give an error.
  EXPECT_EQ(*call_command("vp_spike_log_read", Json::object()), "");
}

TEST(BenchCommands, WavComesInPiecesThatDecodeOnTheirOwn) {
  BenchHome b;
  std::string wav(2500000, '\0');
  for (size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<char>(i * 131 % 251);
  test::write_text(bench_fixture_dir() / "t.wav", wav);
  test::write_text(bench_fixture_dir() / ".wav", "abcd");
  test::write_text(bench_fixture_dir() / "six.wav", "abcdef");
  // An offset equal to the size is allowed and gives an empty piece; one byte further is an error.
  EXPECT_EQ(*call_command("vp_spike_wav", {{"name", "six.wav"}, {"offset", 6}}),
            (Json{{"total", 6}, {"offset", 6}, {"len", 0}, {"b64", ""}}));
  // The suffix must be exactly .wav in lower case, and a slash or two dots in a row are refused
  // wherever they stand. A bare ".wav" passes, as the next check shows.
  for (std::string name : {"t.WAV", "a/b.wav", "a..b.wav", "", "wav", "t.wav.x"})
    EXPECT_EQ(error_of("vp_spike_wav", {{"name", name}, {"offset", 0}}), "bench wav only") << name;
  EXPECT_EQ(*call_command("vp_spike_wav", {{"name", ".wav"}, {"offset", 0}}),
            (Json{{"total", 4}, {"offset", 0}, {"len", 4}, {"b64", "YWJjZA=="}}));
  EXPECT_EQ(error_of("vp_spike_wav", {{"name", "t.wav"}, {"offset", 4}}),
            "offset must be a multiple of 3 so chunks decode independently");
  // This offset is not a multiple of 3 either, so the check against the end comes first.
  EXPECT_EQ(error_of("vp_spike_wav", {{"name", "t.wav"}, {"offset", 2500001}}), "offset 2500001 past end (2500000)");
  EXPECT_NE(error_of("vp_spike_wav", {{"name", "none.wav"}, {"offset", 0}}).find("No such file"), std::string::npos);
  EXPECT_NE(error_of("vp_spike_wav", {{"name", "t.wav"}, {"offset", -3}}).find("offset"), std::string::npos);

  std::string joined;
  std::vector<uint64_t> lens;
  for (uint64_t offset = 0; offset < wav.size();) {
    auto answer = call_command("vp_spike_wav", {{"name", "t.wav"}, {"offset", offset}});
    ASSERT_TRUE(answer) << answer.error();
    Json piece = *answer;
    EXPECT_EQ(piece["total"], 2500000);
    uint64_t len = piece["len"];
    std::string b64 = piece["b64"];
    // A piece of 1048575 bytes is 3 * 349525, so its base64 needs no padding and the next offset
    // is again a multiple of 3. The last piece, 2500000 - 2 * 1048575 = 402850 bytes, leaves one
    // byte over and may be padded.
    if (lens.size() < 2) {
      EXPECT_NE(b64.back(), '=');
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    joined += age::detail::base64_decode_raw(b64).value();
    lens.push_back(len);
    offset += len;
  }
  EXPECT_EQ(lens, (std::vector<uint64_t>{1048575, 1048575, 402850}));
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(joined == wav);
}

TEST(BenchCommands, ResidentSizeMatchesTheKernelsFigure) {
  auto rss = call_command("vp_spike_rss", Json::object());
  ASSERT_TRUE(rss) << rss.error();
  uint64_t ours = *rss;
  EXPECT_EQ(ours % 1024, 0u);
  std::ifstream status("/proc/self/status");
  uint64_t kib = 0;
  // The kernel gives this figure in units of 1024 bytes. If the line is not found, kib stays 0 and
  // the assertion below stops the test.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) kib = std::stoull(line.substr(6));
  ASSERT_GT(kib, 0u);
  // The two readings are taken one after the other and memory use can change in between, hence the
  // margin of a tenth.
  EXPECT_NEAR(static_cast<double>(ours), kib * 1024.0, kib * 1024.0 * 0.1);
}

}  // namespace
}  // namespace tobrel::playback
