// Voice activity: one channel's window decoded by ffmpeg, the Silero model over 32 ms windows,
// and hysteresis from probabilities to speech regions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "align/align.hpp"
#include "process/ffprobe_run.hpp"
#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::align {
namespace {

// At 16 kHz, 512 samples last 32 ms, which is kVadFrameSecs. The two must change together, since a
// window's time is its index times that length.
constexpr size_t kWindow = 512;
// Samples repeated from the end of the previous window, so the model is given 64 + 512 = 576 at a
// time.
constexpr size_t kContext = 64;
constexpr size_t kStateSize = 2 * 1 * 128;
constexpr double kVadFrameSecs = 0.032;

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }  // halves away from zero

}  // namespace

std::filesystem::path silero_model_path() {
  if (auto installed = paths::installed_resource_path("silero_vad.onnx")) return *installed;
  return std::filesystem::path(build::silero_model_fallback());
}

Result<onnx::Session> load_silero_session(const std::filesystem::path& model) {
  auto s = onnx::Session::open(model, 1);
  if (!s) {
    // The model file has not been opened at this stage, so its path stays out of the message.
    if (s.error().stage == onnx::SessionError::Stage::options) return fail(fmt::format("Silero: {}", s.error().message));
    return fail(fmt::format("Silero: couldn't load {}: {}", model.string(), s.error().message));
  }
  return std::move(*s);
}

std::vector<std::string> channel_window_args(const std::string& media_path, ChannelMode mode, unsigned channel,
                                             double start_secs, double duration_secs) {
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-v", "error",
                                   "-ss", fmt::format("{:.6f}", start_secs),
                                   "-t", fmt::format("{:.6f}", duration_secs),
                                   // Never a protocol: a media name like "concat:..." stays a file.
                                   "-protocol_whitelist", "file,pipe", "-i", media::ffmpeg_input_url(media_path)};
  // Stream mode picks one audio stream by its number among the audio streams; otherwise one
  // channel is cut out of a stream with several.
  if (mode == ChannelMode::stream) {
    args.insert(args.end(), {"-vn", "-map", fmt::format("0:a:{}", channel)});
  } else {
    args.insert(args.end(), {"-af", fmt::format("pan=mono|c0=c{}", channel)});
  }
  // Raw mono 16-bit little-endian at 16 kHz: s16le_to_floats and kWindow both rely on this format.
  args.insert(args.end(), {"-ac", "1", "-ar", "16000", "-f", "s16le", "-"});
  return args;
}

std::vector<float> s16le_to_floats(std::string_view bytes) {
  // An odd last byte is half a sample and is dropped.
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    auto lo = static_cast<uint8_t>(bytes[2 * i]);
    auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
    // The cast to int16_t restores the sign: bytes 00 80 make 0x8000, which is -32768 and scales
    // to -1.0.
    auto v = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
  }
  return out;
}

std::optional<std::vector<float>> extract_channel_window(const std::string& media_path, ChannelMode mode,
                                                         unsigned channel, double start_secs, double duration_secs) {
  // Written as negated comparisons so that NaN is refused as well.
  if (!(start_secs >= 0) || !(duration_secs > 0)) return std::nullopt;
  // ffmpeg would wait on a FIFO until its time limit.
  if (!files::check_not_special_file(media_path)) return std::nullopt;
  process::Invocation job;
  job.program = paths::resolve_sidecar_path("ffmpeg");
  job.args = channel_window_args(media_path, mode, channel, start_secs, duration_secs);
  // A window is short; a stuck decode must not hold a worker.
  job.time_limit = std::chrono::milliseconds(60000);
  // Every sample the window asks for (16 kHz, 16-bit mono) is kept, however long it is.
  job.keep_bytes = static_cast<size_t>(std::min(duration_secs, 1e6) * 32000.0) + (1u << 20);
  auto out = process::run(job);
  // Under two bytes there is not even one sample, so a window that yields no audio gives nullopt
  // and not an empty vector.
  if (!out.ok() || out.out.size() < 2) return std::nullopt;
  return s16le_to_floats(out.out);
}

Result<std::vector<float>> run_silero_vad(onnx::Session& session, std::span<const float> samples) {
  std::vector<float> probabilities;
  // Only whole windows are scored: 1300 samples give 2, and the last 276 are left out.
  const size_t windows = samples.size() / kWindow;
  probabilities.reserve(windows);
  // The first window has no predecessor, so its context is silence; the recurrent state starts
  // from zeros too.
  std::vector<float> input(kContext + kWindow, 0.0f);
  std::vector<float> state(kStateSize, 0.0f);
  const int64_t rate = 16000;
  std::vector<onnx::Input> in(3);
  in[0].name = "input";
  in[0].shape = {1, static_cast<int64_t>(kContext + kWindow)};
  in[1].name = "state";
  in[1].shape = {2, 1, 128};
  in[2].name = "sr";
  in[2].shape = {1};
  in[2].ints = std::span<const int64_t>(&rate, 1);
  const std::string names[] = {"output", "stateN"};
  for (size_t w = 0; w < windows; ++w) {
    std::memcpy(input.data() + kContext, samples.data() + w * kWindow, kWindow * sizeof(float));
    // Set again on each pass, because state takes over another vector's buffer at the end of the
    // loop.
    in[0].floats = input;
    in[1].floats = state;
    auto r = session.run(in, names);
    if (!r) {
      using Step = onnx::Session::RunError::Step;
      const auto& e = r.error();
      if (e.step == Step::run) return fail(fmt::format("Silero run: {}", e.message));
      return fail(fmt::format("Silero {}: {}", e.name, e.message));
    }
    if ((*r)[0].values.empty()) return fail("Silero output: empty tensor");
    // This output is the next window's "state" input, whose declared shape is fixed, so another
    // size cannot be fed back.
    if ((*r)[1].values.size() != kStateSize) return fail("Silero stateN: unexpected shape");
    probabilities.push_back((*r)[0].values[0]);
    state = std::move((*r)[1].values);
    // Moves the last 64 samples of this input to the front, as context for the next window.
    std::memmove(input.data(), input.data() + kWindow, kContext * sizeof(float));
  }
  return probabilities;
}

std::vector<SpeechRegion> vad_speech_regions(std::span<const float> probabilities, double offset_secs) {
  // Speech opens at 0.5, is extended by anything from 0.35 up, and closes after 0.1 s of quiet.
  // Regions under 0.25 s are dropped, and the rest are widened by 0.03 s on both sides.
  constexpr double kOpen = 0.5, kHold = 0.35, kQuietSecs = 0.1, kMinSecs = 0.25, kPad = 0.03;
  std::vector<SpeechRegion> raw;
  bool triggered = false, pending = false;
  double start = 0, end = 0, quiet_from = 0;
  for (size_t j = 0; j < probabilities.size(); ++j) {
    const double p = probabilities[j];
    const double f = static_cast<double>(j) * kVadFrameSecs, e = f + kVadFrameSecs;
    if (p >= kOpen) {
      pending = false;
      if (!triggered) start = f;
      end = e;
      triggered = true;
    } else if (!triggered) {
    } else if (p >= kHold) {
      // Moves the end forward but leaves a running quiet count alone; only a probability of 0.5 or
      // more cancels it.
      end = e;
    } else {
      if (!pending) quiet_from = f;
      // Four 32 ms windows are needed, as three make 0.096 s. If windows 0 to 9 are speech and
      // quiet follows, window 13 closes the region at 0 to 0.32, which becomes 9.97 to 10.35 with
      // an offset of 10.
      if (e - quiet_from >= kQuietSecs) {
        // Measured before padding: 8 windows (0.256 s) pass, 7 (0.224 s) do not.
        if (end - start >= kMinSecs) raw.push_back({start, end});
        pending = false;
        triggered = false;
      } else {
        pending = true;
      }
    }
  }
  // Speech that lasts to the end of the samples has no quiet stretch to close it.
  if (triggered && end - start >= kMinSecs) raw.push_back({start, end});
  for (auto& r : raw) r = {round4(r.start - kPad + offset_secs), round4(r.end + kPad + offset_secs)};
  return raw;
}

}  // namespace tobrel::align
