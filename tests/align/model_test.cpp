#include "align/model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::align {
namespace {

namespace fs = std::filesystem;

// The system's sha256sum stands in for our hasher, so the checks are tried against a digest we
// did not compute, and every hash is counted.
struct CountingSha256sum {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  FileHasher hasher() const {
    auto c = calls;
    return [c](const fs::path& p) -> Result<std::string> {
      ++*c;
      auto out = process::run({"sha256sum", {"--", p.string()}});
      if (!out.ok()) return fail(out.err_tail());
      return out.out_text().substr(0, 64);
    };
  }
};

std::string sha256sum_of(const fs::path& p) {
  auto out = process::run({"sha256sum", {"--", p.string()}});
  return out.ok() ? out.out_text().substr(0, 64) : std::string();
}

void set_mtime(const fs::path& p, time_t t) {
  struct utimbuf times {t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

class ModelChecks : public ::testing::Test {
 protected:
  void SetUp() override { reset_model_state_for_tests(); }
  void TearDown() override {
    override_aligner_checks(std::nullopt);
    reset_model_state_for_tests();
  }
  // Points both aligners at files of dir with the given content's size and digest.
  void use_models(const std::string& english_content, const std::string& spanish_content) {
    test::write_text(dir_ / "good_en", english_content);
    test::write_text(dir_ / "good_es", spanish_content);
    override_aligner_checks(AlignerChecksOverride{
        {dir_ / "en.onnx", english_content.size(), sha256sum_of(dir_ / "good_en")},
        {dir_ / "es.onnx", spanish_content.size(), sha256sum_of(dir_ / "good_es")},
        sha256sum_.hasher()});
  }
  test::TempDir dir_;
  CountingSha256sum sha256sum_;
};

TEST_F(ModelChecks, Sha256OfFilesAndItsErrors) {
  std::string big(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  test::write_text(dir_ / "big", big);
  EXPECT_EQ(sha256_file_hex(dir_ / "big").value(), sha256sum_of(dir_ / "big"));
  auto missing = sha256_file_hex(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir_ / "none").string() + ": No such file or directory");
  auto folder = sha256_file_hex(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), dir_.path().string() + ": Is a directory");
}

TEST_F(ModelChecks, SizeFirstThenDigest) {
  const std::string good = "the english model bytes";
  use_models(good, "spanish");
  auto check = english_aligner_check();
  struct Case {
    std::optional<std::string> content;
    bool verdict;
    int hashes;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, false, 0},
                                         {good.substr(0, good.size() - 1), false, 0},
                                         {good + "!", false, 0},
                                         {std::string(good.size(), 'x'), false, 1},
                                         {good, true, 1}}) {
    fs::remove(check.path);
    if (c.content) test::write_text(check.path, *c.content);
    *sha256sum_.calls = 0;
    EXPECT_EQ(check_english_aligner_model(), c.verdict) << c.content.value_or("(missing)");
    EXPECT_EQ(*sha256sum_.calls, c.hashes) << c.content.value_or("(missing)");
  }
  // A digest of the wrong length never matches, even when a hasher agrees with it.
  EXPECT_FALSE(check_model_file({check.path, good.size(), "abc"}, [](const fs::path&) { return Result<std::string>("abc"); }));
}

TEST_F(ModelChecks, VerdictsAreCachedPerFileStamp) {
  const std::string good = "english";
  use_models(good, "spanish");
  auto path = english_aligner_check().path;
  test::write_text(path, "ENGLISH");  // right size, wrong bytes
  set_mtime(path, 1700000000);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(verify_model_cached(path, check_english_aligner_model));
  EXPECT_EQ(*sha256sum_.calls, 1);

  set_mtime(path, 1700000001);  // touched: a new stamp, a new check
  EXPECT_FALSE(verify_model_cached(path, check_english_aligner_model));
  EXPECT_EQ(*sha256sum_.calls, 2);
  test::write_text(path, good);  // the right bytes, under the touched time's stamp but a new one
  set_mtime(path, 1700000002);
  EXPECT_TRUE(verify_model_cached(path, check_english_aligner_model));
  EXPECT_TRUE(verify_model_cached(path, check_english_aligner_model));
  EXPECT_EQ(*sha256sum_.calls, 3);

  // A file whose metadata cannot be read is never cached: the check runs every time.
  int runs = 0;
  auto counted = [&] { return ++runs, false; };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(verify_model_cached(dir_ / "absent", counted));
  EXPECT_EQ(runs, 3);

  auto a = file_stamp_of(path), b = file_stamp_of(path);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(file_stamp_eq(*a, *b));
  EXPECT_EQ(a->modified, 1700000002u);
  b->path += "/";
  EXPECT_FALSE(file_stamp_eq(*a, *b));
}

TEST_F(ModelChecks, ListeningContextNamesTheUsableAligners) {
  use_models("english", "spanish");
  EXPECT_FALSE(init_aligner_state());
  test::write_text(dir_ / "es.onnx", "spanish");
  auto ctx = init_aligner_state();
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->english_available);
  EXPECT_TRUE(ctx->spanish_available);
  test::write_text(dir_ / "en.onnx", "english");
  ctx = init_aligner_state();
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->english_available && ctx->spanish_available);
}

TEST_F(ModelChecks, EdgeModelsLoadOncePerGenerationAndStay) {
  // A real (tiny) CTC model in the English aligner's place, with its own size and digest.
  auto model = dir_ / "model.onnx";
  auto made = process::run({"/usr/bin/python3",
                            {(test::source_dir() / "tests/fixtures/align/make_ctc_model.py").string(), "english",
                             model.string()}});
  ASSERT_TRUE(made.ok()) << made.err_tail();
  auto size = fs::file_size(model);
  override_aligner_checks(AlignerChecksOverride{
      {dir_ / "en.onnx", size, sha256sum_of(model)}, {dir_ / "es.onnx", 1, "0"}, sha256sum_.hasher()});

  EXPECT_FALSE(edge_models_ready());
  fs::copy_file(model, dir_ / "en.onnx");
  // Failed at this generation: no retry, not even a look at the new file.
  EXPECT_FALSE(edge_models_ready());
  EXPECT_EQ(*sha256sum_.calls, 0);
  ++edge_model_generation();
  EXPECT_TRUE(edge_models_ready());
  EXPECT_EQ(*sha256sum_.calls, 1);

  fs::remove(dir_ / "en.onnx");
  ++edge_model_generation();
  EXPECT_TRUE(edge_models_ready());
  EXPECT_EQ(*sha256sum_.calls, 1);
  std::lock_guard lock(edge_slot_mutex());
  ASSERT_TRUE(edge_slot().models);
}

}  // namespace
}  // namespace tobrel::align
