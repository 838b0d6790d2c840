// CTC acoustic model runs and the Viterbi forced alignment that places known text on them.
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "align/align.hpp"
#include "paths/paths.hpp"

namespace tobrel::align {
namespace {

constexpr size_t kEnglishRawClasses = 32;
constexpr double kFloor = -1e30;
// Two paths whose scores differ by less than this share of the best score (and of 1, for short
// paths) are equally good: a relative 1e-5 change of every model output moves a path's score by
// far less, and genuinely better paths win by whole frames' worth of log-probability.
constexpr double kPathTieShare = 1e-4;

// Emission column order of the English model (raw classes 1-3 are dropped).
constexpr std::string_view kEnglishAlphabet = "-|ETAONIHSRDLUMWCFGYPBVK'XJQZ";

std::string shape_text(std::span<const int64_t> shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

tl::expected<onnx::Output, std::string> run_one(onnx::Session& session, std::span<const float> samples,
                                                const std::string& output, std::string_view label) {
  std::vector<onnx::Input> in(1);
  in[0].name = "input_values";
  in[0].shape = {1, static_cast<int64_t>(samples.size())};
  in[0].floats = samples;
  std::string names[] = {output};
  auto r = session.run(in, names);
  if (!r) {
    using Step = onnx::Session::RunError::Step;
    const char* step = r.error().step == Step::input ? "input" : r.error().step == Step::run ? "run" : nullptr;
    if (step) return tl::unexpected(fmt::format("{} {}: {}", label, step, r.error().message));
    return tl::unexpected(fmt::format("{} {}: {}", label, output, r.error().message));
  }
  return std::move((*r)[0]);
}

}  // namespace

std::filesystem::path english_aligner_model_path() { return paths::default_models_dir() / "wav2vec2-base-960h.onnx"; }
std::filesystem::path spanish_aligner_model_path() { return paths::default_models_dir() / "wav2vec2-xlsr53-es.onnx"; }

unsigned align_thread_count() {
  constexpr unsigned kDefault = 8;
  const char* env = std::getenv("TOBREL_ALIGN_THREADS");
  if (!env) return kDefault;
  std::string_view v(env);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return kDefault;
  unsigned n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return kDefault;
  return n;
}

Result<onnx::Session> load_wav2vec2_session(const std::filesystem::path& model) {
  // The runtime takes an int; a count past it is as good as "all".
  int threads = static_cast<int>(std::min<unsigned>(align_thread_count(), 1024));
  auto s = onnx::Session::open(model, threads);
  if (!s) {
    if (s.error().stage == onnx::SessionError::Stage::options) return fail(fmt::format("wav2vec2: {}", s.error().message));
    return fail(fmt::format("wav2vec2: couldn't load {}: {}", model.string(), s.error().message));
  }
  return std::move(*s);
}

Result<Emission> run_wav2vec2(onnx::Session& session, std::span<const float> samples) {
  auto out = run_one(session, samples, "logits", "wav2vec2");
  if (!out) return fail(out.error());
  const auto& shape = out->shape;
  if (shape.size() != 3 || shape[2] != static_cast<int64_t>(kEnglishRawClasses))
    return fail(fmt::format("wav2vec2: unexpected logits shape {} (expected [1, T, {}])", shape_text(shape),
                            kEnglishRawClasses));
  Emission e;
  e.frames = static_cast<size_t>(shape[1]);
  e.vocabulary = english_vocabulary_size;
  e.values.resize(e.frames * e.vocabulary);
  for (size_t t = 0; t < e.frames; ++t) {
    const float* row = out->values.data() + t * kEnglishRawClasses;
    double m = *std::max_element(row, row + kEnglishRawClasses);
    double s = 0;
    for (size_t k = 0; k < kEnglishRawClasses; ++k) s += std::exp(row[k] - m);
    double lse = std::log(s) + m;
    double* dst = e.values.data() + t * e.vocabulary;
    dst[0] = row[0] - lse;
    for (size_t k = 4; k < kEnglishRawClasses; ++k) dst[k - 3] = row[k] - lse;
  }
  e.frame_secs = e.frames ? (samples.size() / k_model_sample_rate) / e.frames : 0;
  return e;
}

Result<Emission> run_xlsr53_es(SpanishRun& run, std::span<const float> samples) {
  auto out = run_one(*run.session, samples, "logp", "xlsr53-es");
  if (!out) return fail(out.error());
  const auto& shape = out->shape;
  if (shape.size() != 3 || shape[2] != static_cast<int64_t>(spanish_vocabulary_size))
    return fail(fmt::format("xlsr53-es: unexpected logp shape {} (expected [1, T, {}])", shape_text(shape),
                            spanish_vocabulary_size));
  Emission e;
  e.frames = static_cast<size_t>(shape[1]);
  if (e.frames == 0) return fail("xlsr53-es: empty emission");
  e.vocabulary = spanish_vocabulary_size;
  e.values.assign(out->values.begin(), out->values.end());
  e.frame_secs = (samples.size() / k_model_sample_rate) / e.frames;
  ++run.runs;
  if (run.progress) run.progress(run.runs, run.expected_total);
  return e;
}

Result<std::vector<AlignedSpan>> forced_align(std::span<const double> emission, size_t frames, size_t vocabulary,
                                              std::span<const uint32_t> targets) {
  const size_t T = frames, L = targets.size();
  if (T == 0 || L == 0) return fail("forced_align: empty emission or empty target");
  if (T <= L) return fail(fmt::format("forced_align: {} frames cannot emit {} targets", T, L));
  for (auto k : targets)
    if (k >= vocabulary) return fail(fmt::format("forced_align: target {} out of range", k));
  if (emission.size() < T * vocabulary) return fail("forced_align: empty emission or empty target");

  const size_t S = 2 * L + 1;
  std::vector<uint32_t> cls(S, 0);
  std::vector<uint8_t> can_skip(S, 0);
  for (size_t k = 0; k < L; ++k) cls[2 * k + 1] = targets[k];
  for (size_t s = 3; s < S; s += 2) can_skip[s] = cls[s] != cls[s - 2];

  // best[t * S + s]: the best score of a path over frames 0..t that is in state s at frame t.
  std::vector<double> best(T * S, kFloor);
  best[0] = emission[0];
  best[1] = emission[targets[0]];
  for (size_t t = 1; t < T; ++t) {
    const double* row = emission.data() + t * vocabulary;
    const double* prev = best.data() + (t - 1) * S;
    double* cur = best.data() + t * S;
    // Only states reachable by frame t (s <= 2t + 1) and able to finish matter, but the full
    // sweep keeps the rules simple; the floor keeps unreachable states out of the way.
    for (size_t s = 0; s < S; ++s) {
      double b = prev[s];
      if (s >= 1) b = std::max(b, prev[s - 1]);
      if (can_skip[s]) b = std::max(b, prev[s - 2]);
      cur[s] = b + row[cls[s]];
    }
  }
  // The path is traced back from the end. Paths whose scores differ by less than the slack are
  // equally good (a kernel's rounding tells them apart), and the trace takes the preferred one:
  // ending on the closing blank, then at every frame staying in the state, then the step from the
  // previous state, then the skip. Each step keeps the traced path within the slack of the best
  // whole path, so the slack is spent once, not at every frame.
  const double* last = best.data() + (T - 1) * S;
  const double top = std::max(last[S - 1], last[S - 2]);
  const double slack = top > kFloor / 2 ? kPathTieShare * std::max(1.0, std::fabs(top)) : 0.0;
  const double floor = top - slack;
  size_t s = last[S - 1] >= floor ? S - 1 : S - 2;
  std::vector<uint32_t> state(T);
  double after = 0;  // the traced path's score over frames t..T-1
  for (size_t t = T; t-- > 0;) {
    state[t] = static_cast<uint32_t>(s);
    if (t == 0) break;
    after += emission[t * vocabulary + cls[s]];
    const double* prev = best.data() + (t - 1) * S;
    const size_t steps = can_skip[s] ? 3 : s >= 1 ? 2 : 1;
    size_t from = s;  // the best predecessor, should rounding leave none within the floor
    for (size_t k = 0; k < steps; ++k) {
      if (prev[s - k] + after >= floor) {
        from = s - k;
        break;
      }
      if (prev[s - k] > prev[from]) from = s - k;
    }
    s = from;
  }
  std::vector<AlignedSpan> spans(L);
  std::vector<size_t> count(L, 0);
  for (size_t t = 0; t < T; ++t) {
    if (state[t] % 2 == 0) continue;
    size_t k = state[t] / 2;
    if (count[k] == 0) spans[k].start_frame = static_cast<uint32_t>(t);
    spans[k].end_frame = static_cast<uint32_t>(t + 1);
    spans[k].score += emission[t * vocabulary + targets[k]];
    ++count[k];
  }
  for (size_t k = 0; k < L; ++k) {
    if (count[k] == 0) return fail(fmt::format("forced_align: target {} never emitted", k));
    spans[k].score /= static_cast<double>(count[k]);
  }
  return spans;
}

Result<std::vector<AlignedLetters>> align_word_letters(std::span<const double> emission, size_t frames,
                                                      size_t vocabulary, std::span<const std::string> words,
                                                      const CharLookup& lookup, uint32_t separator) {
  std::vector<uint32_t> targets;
  std::vector<std::pair<size_t, size_t>> owned;  // each word's [first, last) target positions
  for (const auto& w : words) {
    size_t first = targets.size();
    int32_t i = 0, n = static_cast<int32_t>(w.size());
    while (i < n) {
      UChar32 c;
      U8_NEXT(w.data(), i, n, c);
      auto idx = c >= 0 ? lookup(static_cast<char32_t>(c)) : std::nullopt;
      if (!idx) {
        std::string ch = c >= 0 ? std::string() : std::string("\xEF\xBF\xBD");
        if (c >= 0) {
          char buf[4];
          int32_t len = 0;
          U8_APPEND_UNSAFE(buf, len, c);
          ch.assign(buf, len);
        }
        return fail(fmt::format("align_words: char {} not in alphabet", ch));
      }
      targets.push_back(*idx);
    }
    owned.emplace_back(first, targets.size());
    targets.push_back(separator);
  }
  if (!targets.empty()) targets.pop_back();
  if (targets.empty()) return fail("align_words: no targets");
  for (size_t i = 0; i < words.size(); ++i)
    if (owned[i].first == owned[i].second) return fail(fmt::format("align_words: empty word {}", words[i]));
  auto spans = TOBREL_TRY(forced_align(emission, frames, vocabulary, targets));
  std::vector<AlignedLetters> out;
  for (size_t i = 0; i < words.size(); ++i) {
    auto [a, b] = owned[i];
    out.push_back({words[i], std::vector<AlignedSpan>(spans.begin() + static_cast<ptrdiff_t>(a),
                                                      spans.begin() + static_cast<ptrdiff_t>(b))});
  }
  return out;
}

Result<std::vector<AlignedWord>> align_words(std::span<const double> emission, size_t frames, size_t vocabulary,
                                             std::span<const std::string> words, const CharLookup& lookup,
                                             uint32_t separator) {
  auto lettered = TOBREL_TRY(align_word_letters(emission, frames, vocabulary, words, lookup, separator));
  std::vector<AlignedWord> out;
  for (auto& w : lettered) {
    AlignedWord word{std::move(w.text), w.letters.front().start_frame, w.letters.back().end_frame, 0};
    for (const auto& l : w.letters) word.score += l.score;
    word.score /= static_cast<double>(w.letters.size());
    out.push_back(std::move(word));
  }
  return out;
}

std::optional<std::string> normalize_for_alphabet(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word.substr(i, 3) == "\xE2\x80\x99") {  // right single quotation mark
      out += '\'';
      i += 2;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || c == '\'') out += static_cast<char>(c);
  }
  auto first = out.find_first_not_of('\'');
  if (first == std::string::npos) return std::nullopt;
  auto last = out.find_last_not_of('\'');
  return out.substr(first, last - first + 1);
}

std::optional<uint32_t> english_char_index(char32_t c) {
  for (size_t i = 0; i < kEnglishAlphabet.size(); ++i)
    if (static_cast<char32_t>(kEnglishAlphabet[i]) == c) return static_cast<uint32_t>(i);
  return std::nullopt;
}

std::optional<uint32_t> spanish_char_index(char32_t c) {
  if (c == U'|') return 4;
  if (c == U'\'') return 5;
  if (c == U'-') return 6;
  if (c >= U'a' && c <= U'z') return static_cast<uint32_t>(7 + (c - U'a'));
  static constexpr char32_t accented[] = {U'á', U'é', U'í', U'ñ', U'ó', U'ö', U'ú', U'ü'};
  for (size_t i = 0; i < std::size(accented); ++i)
    if (accented[i] == c) return static_cast<uint32_t>(33 + i);
  return std::nullopt;
}

std::vector<TimedWord> words_to_seconds(std::span<const AlignedWord> words, double frame_secs, double window_start) {
  std::vector<TimedWord> out;
  out.reserve(words.size());
  for (const auto& w : words)
    out.push_back({w.text, window_start + frame_secs * w.start_frame, window_start + frame_secs * w.end_frame, w.score});
  return out;
}

double nearest_boundary_shift(double time, const std::vector<double>* first_line_starts,
                              const std::vector<double>* second_line_starts) {
  if (!first_line_starts || !second_line_starts) return time;
  size_t pairs = std::min(first_line_starts->size(), second_line_starts->size());
  if (pairs == 0) return time;
  size_t best = 0;
  for (size_t i = 1; i < pairs; ++i)
    if (std::abs((*second_line_starts)[i] - time) < std::abs((*second_line_starts)[best] - time)) best = i;
  return time - ((*second_line_starts)[best] - (*first_line_starts)[best]);
}

}  // namespace tobrel::align
