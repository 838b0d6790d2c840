#pragma once
// Reading back what the media commands wrote, without a decoder: the samples of a 16-bit WAV,
// their level and pitch, and the bytes of a data URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "age/primitives.hpp"
#include "common/test_support.hpp"

namespace tobrel::test {

// The samples of a 16-bit WAV the program wrote (interleaved when it has several channels).
struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<int16_t> samples;
  double secs() const { return rate && channels ? double(samples.size()) / channels / rate : 0; }
};
inline Wav read_wav(const std::string& path) {
  std::string b = read_text(path);
  Wav w;
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; };
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string id = b.substr(at, 4);
    uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      std::memcpy(&w.channels, b.data() + at + 10, 2);
      w.rate = u32(at + 12);
      std::memcpy(&w.bits, b.data() + at + 22, 2);
    } else if (id == "data") {
      size = std::min<uint32_t>(size, static_cast<uint32_t>(b.size() - at - 8));
      w.samples.resize(size / 2);
      std::memcpy(w.samples.data(), b.data() + at + 8, w.samples.size() * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

inline double rms(const std::vector<int16_t>& s, size_t from, size_t n) {
  double sum = 0;
  size_t end = std::min(s.size(), from + n);
  for (size_t i = from; i < end; ++i) sum += double(s[i]) * s[i];
  return end > from ? std::sqrt(sum / double(end - from)) : 0;
}

// Sign changes per second: twice a pure tone's frequency.
inline double crossings_per_sec(const std::vector<int16_t>& s, double rate = 16000) {
  size_t n = 0;
  for (size_t i = 1; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return double(n) * rate / double(s.size());
}
inline double crossings_per_sec(const Wav& w) { return crossings_per_sec(w.samples, w.rate); }

inline std::string decode_data_url(const std::string& url, std::string_view prefix) {
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
  std::string_view b64 = std::string_view(url).substr(std::min(prefix.size(), url.size()));
  while (!b64.empty() && b64.back() == '=') b64.remove_suffix(1);
  auto bytes = age::detail::base64_decode_raw(b64);
  EXPECT_TRUE(bytes);
  return bytes.value_or("");
}

}  // namespace tobrel::test
