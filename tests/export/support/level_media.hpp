#pragma once
// Sine stretches at exact mean volumes, for the tests that measure loudness with ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/test_support.hpp"

namespace tobrel::test {

// The amplitude of a sine whose mean volume is `db`.
inline double sine_amplitude(double db) { return std::pow(10.0, (db + 10.0 * std::log10(2.0)) / 20.0); }

// A 16-bit 48 kHz file of back-to-back sine stretches (seconds, mean volume in dB), undithered.
inline void write_levels(const fs::path& path, const std::vector<std::pair<double, double>>& parts) {
  std::string cat = "sox -D";
  for (size_t i = 0; i < parts.size(); ++i) {
    const fs::path part = path.string() + "." + std::to_string(i) + ".wav";
    ASSERT_EQ(sh("sox -D -n -r 48000 -b 16 -c 1 '" + part.string() + "' synth " + std::to_string(parts[i].first) +
                 " sine 440 vol " + std::to_string(sine_amplitude(parts[i].second))),
              0);
    cat += " '" + part.string() + "'";
  }
  ASSERT_EQ(sh(cat + " '" + path.string() + "'"), 0);
}

}  // namespace tobrel::test
