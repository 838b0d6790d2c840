/*
 * Gives listening tests known symbol frames by two routes. plant_spoken and emission_from_frames
 * build a model's output in memory, while the tone model and media functions run real inference on
 * audio whose frames are known. Installing the tone models changes aligner settings for the whole
 * process until restore_aligner_models undoes it. Failures are recorded with EXPECT, so a failed
 * step still returns a possibly partial result.
 */
#include "export/support/listening_kit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "align/model.hpp"
#include "export/passes/perf_findall.hpp"
#include "process/process.hpp"

namespace tobrel::test {

// Each character takes four frames, so "a b" planted at 5 fills frames 5 to 16, overwriting what
// was there; a start past the end is padded with blanks.
void plant_spoken(std::vector<uint32_t>& frames, size_t at, std::string_view spoken, bool spanish) {
  auto put = [&](uint32_t symbol) {
    if (at >= frames.size()) frames.resize(at + 1, 0);
    frames[at++] = symbol;
  };
  const std::string text(spoken);
  size_t i = 0;
  while (i < text.size()) {
    // One UTF-8 character at a time.
    size_t len = 1;
    // Where char is signed, a lead byte such as the 0xC3 of é would be negative and its length
    // would stay 1.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    const std::string ch = text.substr(i, len);
    i += len;
    uint32_t symbol = spanish ? export_::spanish_word_separator : export_::english_word_separator;
    if (ch != " ") {
      auto table = spanish ? export_::spanish_model_symbols() : export_::english_model_symbols();
      symbol = 0;
      for (size_t k = 0; k < table.size(); ++k)
        if (table[k] == ch) symbol = static_cast<uint32_t>(k);
      EXPECT_NE(symbol, 0u) << "no symbol " << ch;
    }
    for (int h = 0; h < 3; ++h) put(symbol);
    // CTC decoding merges repeats, so without this blank the two l's of "hello" would read as one.
    put(0);
  }
}

export_::CtcEmission emission_from_frames(const std::vector<uint32_t>& frames, size_t vocabulary, double frame_secs) {
  export_::CtcEmission e;
  e.frames = frames.size();
  e.vocabulary = vocabulary;
  e.frame_secs = frame_secs;
  // Each row sums to 1: with 11 symbols, ten get 0.01 beside the 0.9. The vocabulary must be at
  // least 2 and each symbol below it, or the write lands outside its row.
  e.values.assign(frames.size() * vocabulary, std::log(0.1 / static_cast<double>(vocabulary - 1)));
  for (size_t t = 0; t < frames.size(); ++t) e.values[t * vocabulary + frames[t]] = std::log(0.9);
  return e;
}

ToneModels build_tone_models(const fs::path& dir) {
  ToneModels m{dir / "tone_en.onnx", dir / "tone_es.onnx"};
  for (auto [mode, path] : {std::pair{"english-tone", m.english}, {"spanish-tone", m.spanish}}) {
    auto out = process::run({"/usr/bin/python3",
                             {(source_dir() / "tests/fixtures/align/make_ctc_model.py").string(), mode, path.string()}});
    EXPECT_TRUE(out.ok()) << out.describe() << out.err_tail();
  }
  return m;
}

void install_tone_models(const ToneModels& models) {
  auto check = [](const fs::path& p) {
    auto hex = align::sha256_file_hex(p);
    EXPECT_TRUE(hex) << hex.error();
    return align::ModelCheck{p, static_cast<uint64_t>(fs::file_size(p)), hex.value_or("")};
  };
  align::override_aligner_checks(align::AlignerChecksOverride{check(models.english), check(models.spanish), nullptr});
  // Reset follows the override, so the next use starts under the new checks.
  align::reset_model_state_for_tests();
}

void restore_aligner_models() {
  align::override_aligner_checks(std::nullopt);
  align::reset_model_state_for_tests();
}

std::vector<uint32_t> write_tone_media(const fs::path& out, bool spanish, double seconds,
                                       const std::vector<std::pair<double, std::string>>& plants) {
  std::vector<std::string> args = {(source_dir() / "tests/fixtures/export/tone_media.py").string(),
                                   spanish ? "spanish" : "english", out.string(), std::to_string(seconds)};
  for (const auto& [at, text] : plants) args.push_back(std::to_string(at) + ":" + text);
  auto run = process::run({"/usr/bin/python3", args});
  EXPECT_TRUE(run.ok()) << run.describe() << run.err_tail();
  std::vector<uint32_t> frames;
  // The script prints one symbol per frame; reading stops at the first token that is not a number.
  std::istringstream in(run.out_text());
  for (uint32_t k; in >> k;) frames.push_back(k);
  return frames;
}

void merge_channels(const fs::path& out, const std::vector<fs::path>& inputs) {
  std::vector<std::string> args = {"-M"};
  for (const auto& p : inputs) args.push_back(p.string());
  args.push_back(out.string());
  auto run = process::run({"sox", args});
  EXPECT_TRUE(run.ok()) << run.describe() << run.err_tail();
}

}  // namespace tobrel::test
