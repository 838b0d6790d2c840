#include "transcription/whisper_run.hpp"

#include <gtest/gtest.h>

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

// The whisper-cli stand-in on PATH, a models folder under a private XDG_DATA_HOME and an
// interview WAV in its own folder.
class WhisperRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(test::fixture_program("whisper_cli"), dir_ / "bin" / "whisper-cli");
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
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
  std::string audio() const { return (dir_ / "group" / "interview_audio.wav").string(); }
  fs::path output_json() const { return dir_ / "group" / "whisper_output.json"; }
  WhisperRequest request(uint32_t subjects = 1, std::optional<std::string> language = std::nullopt) const {
    return {audio(), 3600.0, "01:00:00:00", "g1", subjects, std::move(language)};
  }
  void answer_with(const std::string& json) {
    test::write_text(dir_ / "answer.json", json);
    answer_.emplace("TOBREL_FAKE_WHISPER_JSON", (dir_ / "answer.json").string());
  }
  std::vector<std::string> logged_args() {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "args.log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  test::TempDir dir_;
  std::optional<test::ScopedEnv> path_, data_, log_, answer_, status_, stderr_, help_;
};

TEST_F(WhisperRunTest, ArgumentsEndWithLanguageDiarizeAndTheAudio) {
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
    fs::remove(dir_ / "args.log");
    auto t = run_whisper(request(c.subjects, c.language));
    ASSERT_TRUE(t) << t.error();
    std::vector<std::string> want = {"-m",  whisper_model_path().string(), "--output-json-full", "--no-prints", "-mc",
                                     "0",   "-of", (dir_ / "group" / "whisper_output").string()};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    want.push_back(audio());
    EXPECT_EQ(logged_args(), want) << c.subjects << " " << c.language.value_or("-");
  }
}

TEST_F(WhisperRunTest, AnswerIsTheTranscriptOnTheInterviewClock) {
  answer_with(R"({"result":{"language":"es"},"transcription":[
    {"text":" [SPEAKER_TURN] Where were you?","offsets":{"from":0,"to":1500},
     "tokens":[{"text":"[_BEG_]","offsets":{"from":0,"to":0}},{"text":" Where","offsets":{"from":0,"to":400}},
               {"text":" were","offsets":{"from":400,"to":800}},{"text":" you?","offsets":{"from":800,"to":1500}}]},
    {"text":" Home.","offsets":{"from":2000,"to":2750},"tokens":[{"text":" Home.","offsets":{"from":2000,"to":2750}}]}]})");
  auto t = run_whisper(request());
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(json::write_compact(*t),
            R"({"interview_id":"g1","lines":[)"
            R"({"speaker":"INTVW","words":[{"text":"Where","start_secs":3600.0,"end_secs":3600.4},)"
            R"({"text":"were","start_secs":3600.4,"end_secs":3600.8},{"text":"you?","start_secs":3600.8,"end_secs":3601.5}],)"
            R"("text":"Where were you?","start_secs":3600.0,"end_secs":3601.5,"is_interviewer":true,"flagged_for_review":true},)"
            R"({"speaker":"SUBJ","words":[{"text":"Home.","start_secs":3602.0,"end_secs":3602.75}],"text":"Home.",)"
            R"("start_secs":3602.0,"end_secs":3602.75,"is_interviewer":false,"flagged_for_review":false}],)"
            R"("interview_start_tc":"01:00:00:00","interview_start_secs":3600.0,"duration_secs":2.75,"subject_count":1,)"
            R"("status":"complete","error":null,"_words_merged":true,"pipeline_version":1,"detected_language":"es"})");
  EXPECT_FALSE(fs::exists(output_json()));  // read, then deleted

  // A character split over two tokens leaves invalid UTF-8 in the file.
  answer_with("{\"transcription\":[{\"text\":\" Se\xC3\xB1or.\",\"offsets\":{\"from\":0,\"to\":900},"
              "\"tokens\":[{\"text\":\" Se\xC3\",\"offsets\":{\"from\":0,\"to\":400}},"
              "{\"text\":\"\xB1or.\",\"offsets\":{\"from\":400,\"to\":900}}]}]}");
  auto split = run_whisper(request());
  ASSERT_TRUE(split) << split.error();
  ASSERT_EQ(split->lines.size(), 1u);
  EXPECT_EQ(split->lines[0].text, "Se\xC3\xB1or.");
  ASSERT_EQ(split->lines[0].words.size(), 1u);
  EXPECT_EQ(split->lines[0].words[0].end_secs, 3600.9);

  answer_with(R"({"transcription":[]})");
  auto empty = run_whisper(request());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->lines.empty());
  EXPECT_EQ(empty->duration_secs, 0);
  EXPECT_EQ(empty->detected_language, std::nullopt);
}

TEST_F(WhisperRunTest, FailuresKeepTheOutputForALook) {
  answer_with(R"({"transcription":[{"text":)");
  auto broken = run_whisper(request());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("Failed to parse Whisper JSON: ", 0), 0u) << broken.error();
  EXPECT_TRUE(fs::exists(output_json()));

  answer_with(R"({"segments":[]})");
  EXPECT_EQ(run_whisper(request()).error(), "No transcription array in Whisper output");
  EXPECT_TRUE(fs::exists(output_json()));

  const std::string long_err = "whisper_init: failed to load model\n" + std::string(600, 'x');
  status_.emplace("TOBREL_FAKE_WHISPER_STATUS", "3");
  stderr_.emplace("TOBREL_FAKE_WHISPER_STDERR", long_err);
  EXPECT_EQ(run_whisper(request()).error(), "Whisper transcription failed: " + long_err.substr(0, 500));
  status_.reset();
  stderr_.reset();

  // Exits well but writes somewhere else: nothing to read.
  fs::remove(output_json());
  answer_.emplace("TOBREL_FAKE_WHISPER_JSON", (dir_ / "no such answer.json").string());
  fs::create_directories(output_json());  // a folder where the file should be
  auto unreadable = run_whisper(request());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("Failed to read Whisper output: ", 0), 0u) << unreadable.error();
  fs::remove(output_json());

  auto no_audio = request();
  no_audio.audio_path = (dir_ / "group" / "gone.wav").string();
  EXPECT_EQ(run_whisper(no_audio).error(), "Audio file not found: " + no_audio.audio_path);

  path_.emplace("PATH", (dir_ / "empty").string());
  EXPECT_EQ(run_whisper(request()).error().rfind("Failed to run whisper-cli: ", 0), 0u);

  fs::remove(whisper_model_path());
  EXPECT_EQ(run_whisper(request()).error(), "The speech model is missing. Quit and reopen Tobrel to download it.");
}

TEST_F(WhisperRunTest, StatusReportsEngineAndModel) {
  auto status = test::call_command("check_whisper_status", nullptr);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (nlohmann::json{{"whisper_installed", true},
                                     {"model_exists", true},
                                     {"model_path", whisper_model_path().string()},
                                     {"model_size_mb", 1533}}));
  model(900'000'000);
  auto small = check_whisper_status();
  EXPECT_FALSE(small.model_exists);
  EXPECT_EQ(small.model_size_mb, 900u);

  // A whisper-cli that hangs on --help started, so it is installed; the window waits a moment only.
  help_.emplace("TOBREL_FAKE_WHISPER_HELP", "hang");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(check_whisper_status().whisper_installed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  path_.emplace("PATH", (dir_ / "empty").string());
  fs::remove(whisper_model_path());
  auto none = check_whisper_status();
  EXPECT_FALSE(none.whisper_installed);
  EXPECT_FALSE(none.model_exists);
  EXPECT_EQ(none.model_size_mb, 0u);
}

TEST_F(WhisperRunTest, CommandDecodesItsArguments) {
  auto t = test::call_command("run_whisper", {{"audioPath", audio()},
                                              {"interviewStartSecs", 10},
                                              {"interviewStartTc", "00:00:10:00"},
                                              {"interviewId", "g1"},
                                              {"subjectCount", 2},
                                              {"language", nullptr}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)["lines"][0]["speaker"], "SUBJ-1");
  EXPECT_EQ((*t)["lines"][0]["start_secs"], 10.0);
  auto missing = test::call_command("run_whisper", {{"audioPath", audio()}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("interviewStartSecs"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tobrel::transcription
