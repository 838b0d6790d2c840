#include "transcription/whisper_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "json/record.hpp"
#include "records/transcript_records_json.hpp"
#include "transcription/whisper_model.hpp"

namespace tobrel::transcription {
namespace {

namespace fs = std::filesystem;

// The whisper-cli stand-in, for what the real program cannot be made to do (the real one is
// driven by suite_whisper_cli_invoke), a models folder under a private XDG_DATA_HOME and an
// interview WAV in its own folder.
class WhisperRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.emplace("XDG_DATA_HOME", (dir_ / "data").string());
    log_.emplace("TOBREL_FAKE_WHISPER_LOG", (dir_ / "args.log").string());
    model(1'533'763'059);
    fs::create_directories(dir_ / "group");
    test::write_text(audio(), "RIFF");
  }
  void model(uint64_t bytes) {
    fs::create_directories(whisper_model_path().parent_path());
    { std::ofstream(whisper_model_path(), std::ios::trunc); }
    fs::resize_file(whisper_model_path(), bytes);  // sparse, as `truncate -s` makes it
  }
  static std::string standin() { return test::fixture_program("whisper_cli").string(); }
  std::string audio() const { return (dir_ / "group" / "interview_audio.wav").string(); }
  fs::path output_json() const { return dir_ / "group" / "whisper_output.json"; }
  WhisperRequest request(uint32_t subjects = 1, std::optional<std::string> language = std::nullopt) const {
    return {audio(), 3600.0, "01:00:00:00", "g1", subjects, std::move(language)};
  }
  Result<InterviewTranscript> run(const WhisperRequest& r) const { return run_whisper_with(standin(), r); }
  Result<InterviewTranscript> run() const { return run(request()); }
  void answer_with(const std::string& json) {
    test::write_text(dir_ / "answer.json", json);
    answer_.emplace("TOBREL_FAKE_WHISPER_JSON", (dir_ / "answer.json").string());
  }

  test::TempDir dir_;
  std::optional<test::ScopedEnv> data_, log_, answer_, status_, stderr_, help_;
};

TEST(WhisperArguments, EndWithLanguageDiarizeAndTheAudio) {
  struct Case {
    uint32_t subjects;
    std::optional<std::string> language;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {1, std::nullopt, {}},
      {1, "en", {}},
      {1, "es", {"-l", "es"}},
      {2, std::nullopt, {"--diarize"}},
      {3, "es", {"-l", "es", "--diarize"}},
  };
  for (const auto& c : cases) {
    const WhisperRequest r{"/media/g1/interview_audio.wav", 0.0, "00:00:00:00", "g1", c.subjects, c.language};
    std::vector<std::string> want = {"-m", "/models/ggml-medium.bin", "--output-json-full", "--no-prints", "-mc",
                                     "0",  "-of", "/media/g1/whisper_output"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    want.push_back(r.audio_path);
    EXPECT_EQ(whisper_arguments("/models/ggml-medium.bin", "/media/g1/whisper_output", r), want)
        << c.subjects << " " << c.language.value_or("-");
  }
}

TEST_F(WhisperRunTest, OutputsTheRealProgramDoesNotWrite) {
  // A character split over two tokens leaves invalid UTF-8 (the real program now merges them).
  answer_with("{\"transcription\":[{\"text\":\" Se\xC3\xB1or.\",\"offsets\":{\"from\":0,\"to\":900},"
              "\"tokens\":[{\"text\":\" Se\xC3\",\"offsets\":{\"from\":0,\"to\":400}},"
              "{\"text\":\"\xB1or.\",\"offsets\":{\"from\":400,\"to\":900}}]}]}");
  auto split = run();
  ASSERT_TRUE(split) << split.error();
  ASSERT_EQ(split->lines.size(), 1u);
  EXPECT_EQ(split->lines[0].text, "Se\xC3\xB1or.");
  ASSERT_EQ(split->lines[0].words.size(), 1u);
  EXPECT_EQ(split->lines[0].words[0].end_secs, 3600.9);
  EXPECT_FALSE(fs::exists(output_json()));

  // Both faults at once, as a split character beside a raw tab.
  answer_with("{\"transcription\":[{\"text\":\" Se\xC3\tx.\",\"offsets\":{\"from\":0,\"to\":900}}]}");
  auto both = run();
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->lines.size(), 1u);
  EXPECT_EQ(both->lines[0].text, "Se\xEF\xBF\xBD\tx.");

  answer_with(R"({"transcription":[]})");
  auto empty = run();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->lines.empty());
  EXPECT_EQ(empty->duration_secs, 0);
  EXPECT_EQ(empty->detected_language, std::nullopt);
}

TEST_F(WhisperRunTest, FailuresKeepTheOutputForALook) {
  answer_with(R"({"transcription":[{"text":)");
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("Failed to parse Whisper JSON: ", 0), 0u) << broken.error();
  EXPECT_TRUE(fs::exists(output_json()));

  answer_with(R"({"segments":[]})");
  EXPECT_EQ(run().error(), "No transcription array in Whisper output");
  EXPECT_TRUE(fs::exists(output_json()));

  // Status 3 without the model's context error is any other failure: the first 500 characters.
  const std::string long_err = "whisper_init: failed to load model\n" + std::string(600, 'x');
  status_.emplace("TOBREL_FAKE_WHISPER_STATUS", "3");
  stderr_.emplace("TOBREL_FAKE_WHISPER_STDERR", long_err);
  EXPECT_EQ(run().error(), "Whisper transcription failed: " + long_err.substr(0, 500));
  status_.reset();
  stderr_.reset();

  // An earlier output that cannot be cleared away is not mistaken for this run's.
  fs::remove(output_json());
  fs::create_directories(output_json() / "kept");
  auto blocked = run();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Failed to run whisper-cli: the earlier output " + output_json().string() +
                                      " could not be removed: ",
                                  0),
            0u)
      << blocked.error();
  fs::remove_all(output_json());

  auto no_audio = request();
  no_audio.audio_path = (dir_ / "group" / "gone.wav").string();
  EXPECT_EQ(run(no_audio).error(), "Audio file not found: " + no_audio.audio_path);

  EXPECT_EQ(run_whisper_with((dir_ / "no such program").string(), request()).error().rfind("Failed to run whisper-cli: ", 0),
            0u);

  fs::remove(whisper_model_path());
  EXPECT_EQ(run().error(), "The speech model is missing. Quit and reopen Tobrel to download it.");
}

// A 16 kHz mono 16-bit PCM WAV of `secs` of silence.
std::string silent_wav(double secs) {
  const uint32_t data = static_cast<uint32_t>(secs * 32000);
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return b;
  };
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// Inputs that would hold the run for ever or cost gigabytes: audio or a model that is no regular
// file (a FIFO with no writer, a folder) is refused before anything opens it, and an output far
// larger than any transcript of the audio's length is refused unread, naming the bound.
TEST_F(WhisperRunTest, AudioThatIsNoFileAndOutputPastTheBoundAreRefused) {
  const fs::path fifo = dir_ / "group" / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, dir_ / "group"}) {
    auto r = request();
    r.audio_path = p.string();
    EXPECT_EQ(run(r).error(), "Audio file is not a regular file: " + p.string());
  }
  const std::string model_refused = "The speech model is not a regular file: " + whisper_model_path().string() +
                                    ". Delete it and reopen Tobrel to download it again.";
  fs::remove(whisper_model_path());
  ASSERT_EQ(::mkfifo(whisper_model_path().c_str(), 0600), 0);
  EXPECT_EQ(run().error(), model_refused);
  fs::remove(whisper_model_path());
  fs::create_directories(whisper_model_path());
  EXPECT_EQ(run().error(), model_refused);
  fs::remove(whisper_model_path());
  model(1'533'763'059);
  EXPECT_FALSE(fs::exists(dir_ / "args.log")) << "whisper-cli was run";

  // 2 s of audio allow 1 MiB and 32 KiB a second: 1,114,112 bytes.
  test::write_text(audio(), silent_wav(2.0));
  auto segments = [](size_t count) {
    std::string json = "{\"transcription\":[";
    for (size_t i = 0; i < count; ++i)
      json += std::string(i ? "," : "") + R"({"text":" Yes.","offsets":{"from":0,"to":2000},"tokens":[]})";
    return json + "]}";
  };
  const std::string over = segments(20000);
  ASSERT_GT(over.size(), 1'114'112u);
  answer_with(over);
  EXPECT_EQ(run().error(), "Failed to read Whisper output: " + output_json().string() + " holds " +
                               std::to_string(over.size()) +
                               " bytes, more than the 1114112 bytes that 2.0 s of audio can give; it was not read.");
  EXPECT_TRUE(fs::exists(output_json()));  // kept for a look, as after other failed reads

  answer_with(segments(10));
  auto under = run();
  ASSERT_TRUE(under) << under.error();
  EXPECT_EQ(under->lines.size(), 10u);
}

TEST_F(WhisperRunTest, StatusReportsEngineAndModel) {
  // The command runs the real whisper-cli laid beside the test program.
  auto status = test::call_command("check_whisper_status", nullptr);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (nlohmann::json{{"whisper_installed", true},
                                     {"model_exists", true},
                                     {"model_path", whisper_model_path().string()},
                                     {"model_size_mb", 1533}}));
  model(900'000'000);
  auto small = check_whisper_status_with(standin());
  EXPECT_FALSE(small.model_exists);
  EXPECT_EQ(small.model_size_mb, 900u);

  // A whisper-cli that hangs on --help started, so it is installed; the window waits a moment only.
  help_.emplace("TOBREL_FAKE_WHISPER_HELP", "hang");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(check_whisper_status_with(standin()).whisper_installed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  fs::remove(whisper_model_path());
  auto none = check_whisper_status_with((dir_ / "no such program").string());
  EXPECT_FALSE(none.whisper_installed);
  EXPECT_FALSE(none.model_exists);
  EXPECT_EQ(none.model_size_mb, 0u);
}

TEST_F(WhisperRunTest, CommandDecodesItsArguments) {
  auto missing = test::call_command("run_whisper", {{"audioPath", audio()}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("interviewStartSecs"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tobrel::transcription
