// One B-roll clip's classification step by step, for bench/broll_classify_vs_peers.sh:
//   broll_classify_steps CLIP SAMPLES_OUT.f32
// prints "{step} seconds N" for the fingerprint, the probe, the decode of the listening window,
// the voice-activity run (model loading excluded) and the whole command body, then the verdict;
// the window's samples go to SAMPLES_OUT for the peer model run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "align/align.hpp"
#include "broll/speech_classify.hpp"
#include "process/ffprobe_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int give_up(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobrel;
  if (argc != 3) return give_up("usage: broll_classify_steps CLIP SAMPLES_OUT.f32");
  const std::string clip = argv[1];

  auto t0 = Clock::now();
  auto fp = broll::hash_file_sha256(clip);
  if (!fp) return give_up("no fingerprint");
  std::printf("fingerprint seconds %.4f\ndigest %s\n", since(t0), fp->digest.c_str());

  t0 = Clock::now();
  auto probe = media::run_ffprobe({"-show_entries", "format=duration:stream=codec_type", "-of", "json"}, clip);
  if (!probe.ok()) return give_up("probe failed: " + probe.err);
  const double probe_secs = since(t0);
  const double duration = std::stod(nlohmann::json::parse(probe.out)["format"]["duration"].get<std::string>());
  std::printf("probe seconds %.4f\nduration %.3f\n", probe_secs, duration);

  t0 = Clock::now();
  auto samples = broll::broll_listening_window(clip, duration);
  if (!samples) return give_up("no window");
  std::printf("decode seconds %.4f\nsamples %zu\n", since(t0), samples->size());
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(samples->data()), static_cast<std::streamsize>(samples->size() * sizeof(float)));

  auto session = align::load_silero_session(align::silero_model_path());
  if (!session) return give_up(session.error());
  t0 = Clock::now();
  auto p = align::run_silero_vad(*session, *samples);
  if (!p) return give_up(p.error());
  auto regions = align::vad_speech_regions(*p, 0);
  std::printf("vad seconds %.4f\nwindows %zu\nregions %zu\n", since(t0), p->size(), regions.size());

  t0 = Clock::now();
  auto verdicts = broll::broll_classify({{clip, duration, 1}}, {});
  const double whole = since(t0);
  std::printf("command seconds %.4f\nverdict %s %.3f\n", whole, verdicts[0].verdict.c_str(),
              verdicts[0].speech_fraction.value_or(-1));
  return 0;
}
