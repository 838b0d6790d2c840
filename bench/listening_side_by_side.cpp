// The listening pieces one at a time, for bench/listening_vs_peers.sh to time beside their peers:
//   sha256 FILE                         digest of a file
//   vad SAMPLES.f32                     Silero over every whole window of raw float samples
//   align EMISSION.f64 T V TARGETS      forced alignment of a T x V emission (targets: "1,2,3")
//   download URL OUT SIZE SHA256 CA     one model download into OUT
// Each prints its result and "seconds N" for the work alone (loading excluded).
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "align/align.hpp"
#include "align/model.hpp"
#include "models/download.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

template <class T>
std::vector<T> read_raw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

int give_up(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobrel;
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "sha256") {
    auto t0 = Clock::now();
    auto hex = align::sha256_file_hex(a[1]);
    if (!hex) return give_up(hex.error());
    std::printf("%s\nseconds %.4f\n", hex->c_str(), since(t0));
    return 0;
  }
  if (a.size() == 2 && a[0] == "vad") {
    auto samples = read_raw<float>(a[1]);
    auto session = align::load_silero_session(align::silero_model_path());
    if (!session) return give_up(session.error());
    auto t0 = Clock::now();
    auto p = align::run_silero_vad(*session, samples);
    if (!p) return give_up(p.error());
    double secs = since(t0);
    std::printf("windows %zu\nseconds %.4f\nwindows_per_second %.0f\n", p->size(), secs, p->size() / secs);
    return 0;
  }
  if (a.size() == 5 && a[0] == "align") {
    auto e = read_raw<double>(a[1]);
    size_t T = std::stoul(a[2]), V = std::stoul(a[3]);
    std::vector<uint32_t> targets;
    std::stringstream ss(a[4]);
    for (std::string k; std::getline(ss, k, ',');) targets.push_back(static_cast<uint32_t>(std::stoul(k)));
    auto t0 = Clock::now();
    auto spans = align::forced_align(e, T, V, targets);
    double secs = since(t0);
    if (!spans) return give_up(spans.error());
    std::printf("first %u %u last %u %u\nseconds %.4f\n", spans->front().start_frame, spans->front().end_frame,
                spans->back().start_frame, spans->back().end_frame, secs);
    return 0;
  }
  if (a.size() == 6 && a[0] == "download") {
    models::override_catalog_for_tests(models::CatalogOverride{{}, a[5]});
    models::ModelCatalogEntry e;
    e.final_path = a[2];
    e.temp_path = a[2] + ".tmp";
    e.label = "benchmark model";
    e.final_size = e.download_size = std::stoull(a[3]);
    e.sha256 = a[4];
    auto t0 = Clock::now();
    auto out = models::download_model_file(e, a[1], nullptr);
    double secs = since(t0);
    if (out.kind != models::DownloadOutcome::Kind::complete) return give_up(out.message);
    std::printf("seconds %.4f\n", secs);
    return 0;
  }
  return give_up("usage: listening_side_by_side sha256 FILE | vad F32 | align F64 T V TARGETS | download URL OUT SIZE SHA CA");
}
