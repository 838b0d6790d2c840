// LTC decoding of a 60-minute 2-channel recording (25 fps LTC on channel 2, a tone on channel 1)
// by our decoder and by libltc's, side by side on the same 16-bit samples. Ours scans each
// 2-second window as the LTC scan does (both channels, gate, decode); libltc decodes the LTC
// channel as one stream.
#include <benchmark/benchmark.h>
#include <ltc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ltc/ltc.hpp"

namespace {

constexpr double k_rate = 48000.0;
constexpr size_t k_minutes = 60;
// 48000 * 60 * 60 = 172,800,000 samples per channel; the interleaved vector holds twice as many.
constexpr size_t k_frames = static_cast<size_t>(k_rate) * 60 * k_minutes;
// Two seconds at 48 kHz. The recording divides into exactly 1,800 windows, so neither loop leaves
// a tail undecoded.
constexpr size_t k_window = 96000;

// Interleaved 2-channel 16-bit samples, made once.
const std::vector<int16_t>& recording() {
  // Built on the first call and shared by both benchmarks, which call it ahead of their timed
  // loops so that encoding is not measured.
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> out(2 * k_frames);
    LTCEncoder* enc = ltc_encoder_create(k_rate, 25.0, LTC_TV_625_50, 0);
    SMPTETimecode tc{};
    std::strcpy(tc.timezone, "+0000");
    tc.hours = 10;
    ltc_encoder_set_timecode(enc, &tc);
    size_t at = 0;
    while (at < k_frames) {
      ltc_encoder_encode_frame(enc);
      ltcsnd_sample_t* buf = nullptr;
      // The final 1 resets the encoder's buffer after the fetch, so the next pass gets only its
      // own frame's samples.
      int n = ltc_encoder_get_bufferptr(enc, &buf, 1);
      for (int i = 0; i < n && at < k_frames; ++i, ++at) {
        out[2 * at] = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * 220.0 * static_cast<double>(at) / k_rate));
        // libltc gives unsigned 8-bit samples centred on 128: 128 becomes 0, 0 becomes -32768 and
        // 255 becomes 32512, all within 16 bits.
        out[2 * at + 1] = static_cast<int16_t>((static_cast<int>(buf[i]) - 128) * 256);
      }
      ltc_encoder_inc_timecode(enc);
    }
    ltc_encoder_free(enc);
    return out;
  }();
  return samples;
}

void BM_ours_windows(benchmark::State& state) {
  const auto& rec = recording();
  std::vector<double> ch0(k_window), ch1(k_window);
  size_t frames = 0;
  for (auto _ : state) {
    // Reset per pass, so the counter reports one pass and not the sum of them.
    frames = 0;
    for (size_t start = 0; start + k_window <= k_frames; start += k_window) {
      const int16_t* p = rec.data() + 2 * start;
      for (size_t i = 0; i < k_window; ++i) {
        ch0[i] = p[2 * i] / 32768.0;
        ch1[i] = p[2 * i + 1] / 32768.0;
      }
      for (auto* ch : {&ch0, &ch1})
        if (auto run = tobrel::ltc::ltc_decode_window(*ch)) frames += run->frames.size();
    }
  }
  state.counters["ltc_frames"] = static_cast<double>(frames);
  // Each pass covers 3,600 s of sound; a pass of 2 s would read 1800.
  state.counters["x_realtime"] = benchmark::Counter(60.0 * k_minutes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_libltc_stream(benchmark::State& state) {
  const auto& rec = recording();
  std::vector<short> ch1(k_window);
  size_t frames = 0;
  for (auto _ : state) {
    frames = 0;
    // 1920 is the samples in one LTC frame, 48000 / 25. A new decoder per pass keeps state from
    // carrying over.
    LTCDecoder* dec = ltc_decoder_create(1920, 64);
    LTCFrameExt f;
    for (size_t start = 0; start + k_window <= k_frames; start += k_window) {
      const int16_t* p = rec.data() + 2 * start;
      for (size_t i = 0; i < k_window; ++i) ch1[i] = p[2 * i + 1];
      // 96000 is 93 blocks of 1024 and one of 768, hence the min.
      for (size_t at = 0; at < k_window; at += 1024) {
        ltc_decoder_write_s16(dec, ch1.data() + at, std::min<size_t>(1024, k_window - at),
                              static_cast<ltc_off_t>(start + at));
        while (ltc_decoder_read(dec, &f)) ++frames;
      }
    }
    ltc_decoder_free(dec);
  }
  state.counters["ltc_frames"] = static_cast<double>(frames);
  state.counters["x_realtime"] = benchmark::Counter(60.0 * k_minutes, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_ours_windows)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_libltc_stream)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
