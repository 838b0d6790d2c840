#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "transcription/whisper_model.hpp"
#include "transcription/whisper_run.hpp"

namespace tobrel::transcription {
namespace {

namespace fs = std::filesystem;

// The id in a file, once a child has written it whole.
std::string id_in(const fs::path& file) {
  const std::string text = test::read_text(file);
  return text.find('\n') == std::string::npos ? std::string() : text.substr(0, text.find('\n'));
}

// A whisper-cli that never finishes, floods standard output and has started a helper of its own:
// the page's cancel ends the run, its helper with it, and the run says it was cancelled.
TEST(WhisperCancel, CancelEndsAHungFloodingRunAndEverythingItStarted) {
  test::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "group");
  test::write_text(dir / "bin" / "whisper-cli",
                   "#!/bin/sh\nsleep 600 &\necho $! > '" + (dir / "helper").string() + "'\nexec yes flood\n");
  fs::permissions(dir / "bin" / "whisper-cli", fs::perms::owner_all);
  test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  fs::create_directories(whisper_model_path().parent_path());
  test::write_text(whisper_model_path(), "model");
  test::write_text(dir / "group" / "interview_audio.wav", "RIFF");

  // The stand-in is named directly: the real whisper-cli beside the test program comes first on
  // the sidecar search.
  auto run = std::async(std::launch::async, [&] {
    return run_whisper_with((dir / "bin" / "whisper-cli").string(),
                            {.audio_path = (dir / "group" / "interview_audio.wav").string(),
                             .interview_start_tc = "00:00:00:00",
                             .interview_id = "g1"});
  });
  std::string helper;
  for (int i = 0; i < 3000 && helper.empty(); ++i) {
    helper = id_in(dir / "helper");
    if (helper.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Cancelled whatever happened, so the run never outlives the test.
  ASSERT_TRUE(test::call_command("cancel_whisper", ipc::Json::object()));
  ASSERT_FALSE(helper.empty());
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = run.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Transcription was cancelled.");
  EXPECT_TRUE(test::process_ended(helper));
}

}  // namespace
}  // namespace tobrel::transcription
