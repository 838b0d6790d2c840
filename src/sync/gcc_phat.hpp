#pragma once
// GCC-PHAT: the cross-spectrum of two runs whitened to unit magnitude, so the correlation peak
// is sharp and its height (0 to 1) says how coherent the two sounds are. Prepared once, then
// searched as often as the caller needs. Transforms are single-precision FFTW with one plan
// pair per size for the life of the process; a caller that correlates the same run many times
// (one sync call) passes a PhatSpectra to reuse its forward transform.
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::sync {

// Above this the correlation is refused (about 50 MB of buffers; 70 minutes at 1 kHz).
inline constexpr uint64_t k_max_fft_len = uint64_t{1} << 22;
// Competitors closer than this to the main peak are its own shoulders.
inline constexpr double k_competitor_exclusion_secs = 0.25;

struct FloatBufferFree {
  void operator()(void* p) const;
};
using Spectrum = std::unique_ptr<std::complex<float>[], FloatBufferFree>;

// An FFTW-aligned float array that is not zero-filled on creation.
class FloatBuffer {
 public:
  FloatBuffer() = default;
  explicit FloatBuffer(size_t n);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  float operator[](size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<float[], FloatBufferFree> data_;
  size_t size_ = 0;
};

// Forward transforms by the caller's name for a run (its path), for one sync call.
class PhatSpectra {
 public:
  // The spectrum of x zero-padded to fft_len, computed on first use of (key, fft_len).
  const std::complex<float>* get(const std::string& key, std::span<const double> x, uint64_t fft_len);
  size_t size() const { return spectra_.size(); }

 private:
  std::map<std::pair<std::string, uint64_t>, Spectrum> spectra_;
};

struct PhatCorrelation {
  FloatBuffer corr;  // circular: lag k >= 0 at k, lag k < 0 at k + fft_len
  std::span<const double> a, b;
  double sample_rate = 0.0;
  uint64_t fft_len = 0;
  double energy_a = 0.0, energy_b = 0.0;
  bool oversized = false;  // refused: the runs need more than k_max_fft_len points
};

using LagWindow = std::pair<double, double>;  // seconds; infinities allowed

struct PhatPeak {
  std::string method = "gcc_phat";
  double lag_samples = 0.0;  // positive: the shared sound occurs later in b than in a
  double ncc = 0.0;          // whitened peak height, clamped to [0, 1]
};

// The smallest power of two >= len_a + len_b - 1 and >= 2.
uint64_t phat_fft_len(size_t len_a, size_t len_b);

PhatCorrelation gcc_phat_prepare(std::span<const double> a, std::span<const double> b, double sample_rate);
// The same, with the forward transforms taken from (and left in) spectra under key_a / key_b.
PhatCorrelation gcc_phat_prepare(std::span<const double> a, std::span<const double> b, double sample_rate,
                                 PhatSpectra& spectra, const std::string& key_a, const std::string& key_b);

// The same, with only b's transform taken from (and left in) spectra: a is a short run
// correlated once (a segment searched through a long file), not worth keeping.
PhatCorrelation gcc_phat_prepare(std::span<const double> a, std::span<const double> b, double sample_rate,
                                 PhatSpectra& spectra, const std::string& key_b);

// A run too long to correlate whole with a shorter one, in pieces that one transform can take
// together with a_len samples. Neighbours overlap by a_len, so every placement of the shorter run
// lies whole in some piece; a run that fits is one piece.
struct PhatBlock {
  size_t start = 0;  // samples into the long run
  std::span<const double> run;
};
std::vector<PhatBlock> phat_blocks(std::span<const double> b, size_t a_len);

// Appends one "[GCC-PHAT]" line to debug.
PhatPeak gcc_phat_peak(const PhatCorrelation& c, std::optional<LagWindow> window, std::vector<std::string>& debug);

// Test seam: runs on every correlation once it is made, before any peak is read from it, so a
// test can nudge its last bits as another processor's transforms would; empty removes it.
void set_correlation_seam_for_tests(std::function<void(std::span<float>)> hook);

}  // namespace tobrel::sync
