/*
 * Gives a test everything a sorter start needs inside one temporary folder, and undoes it
 * afterwards. The environment members take effect while the fixture is constructed, SetUp then
 * fills the folders they point to, and TearDown ends the child a test may have left. The static
 * readers look at the sorter's shared state under its lock, so a test can follow a start that runs
 * on another thread.
 */
#pragma once
// A sorter set-up for the tests: the stand-in llama-server on PATH, model files of the exact
// sizes (sparse), and a private cache folder. The stand-in's switches go through its environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "broll/sorter.hpp"
#include "common/test_support.hpp"

namespace tobrel::broll::test_fixture {

namespace fs = std::filesystem;

inline void make_sparse(const fs::path& path, uint64_t size) {
  // The file has to exist before resize_file can extend it; growing it from empty leaves a hole
  // instead of written data.
  tobrel::test::write_text(path, "");
  fs::resize_file(path, size);
}

struct SorterFixture : ::testing::Test {
  // Stays the first member: the initializers below build their values from it.
  tobrel::test::TempDir dir;
  tobrel::test::ScopedEnv cache{"TOBREL_BROLL_CACHE_DIR", (dir / "cache").string()};
  tobrel::test::ScopedEnv models{"TOBREL_BROLL_MODELS", (dir / "models").string()};
  tobrel::test::ScopedEnv path{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")};
  tobrel::test::ScopedEnv mode{"STANDIN_MODE", std::nullopt};
  tobrel::test::ScopedEnv warmup{"STANDIN_WARMUP", std::nullopt};
  tobrel::test::ScopedEnv anchors{"STANDIN_ANCHORS", std::nullopt};

  void SetUp() override {
    fs::create_directories(dir / "bin");
    fs::create_symlink(tobrel::test::fixture_program("llama_server"), dir / "bin" / "llama-server");
    make_sparse(dir / "models" / "embeddinggemma-2-Q8_0.gguf", 309855456);
    make_sparse(dir / "models" / "mmproj-embeddinggemma-2-Q8_0.gguf", 554821024);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the child ends while its folder still exists. The
    // ready limit outlives a fixture object, hence the reset.
    stop_sorter();
    set_sorter_ready_limit(std::chrono::seconds(90));
  }

  fs::path pid_file() const { return dir / "cache" / "llama-server.pid"; }
  fs::path log_file() const { return dir / "cache" / "llama-server.log"; }
  std::string log_text() const { return tobrel::test::read_text(log_file()); }

  static std::optional<int> current_pid() {
    auto state = lock_sorter_state();
    if (!state.record) return std::nullopt;
    return state.record->child.pid();
  }
  static std::string current_key() {
    auto state = lock_sorter_state();
    return state.record ? state.record->key : "";
  }
  static uint16_t current_port() {
    auto state = lock_sorter_state();
    return state.record ? state.record->port : 0;
  }
};

}  // namespace tobrel::broll::test_fixture
