/*
 * Turns one channel of a media file into the acoustic model's per-frame log probabilities.
 * get_line_emission looks first in the run's map, then in the disk cache, and only then has ffmpeg
 * extract the channel and the model run over it, in overlapping chunks when the recording is long.
 * The results, the loaded models and the notes for the user all live in the AlignerState passed
 * in. That state has to come from init_aligner_state, because a default one counts no language as
 * verified and nothing new is then heard.
 */
#include "export/passes/perf_verify.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "align/model.hpp"
#include "process/ffprobe_run.hpp"
#include "common/files.hpp"
#include "export/passes/emission_cache.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

constexpr size_t kRate = 16000;
constexpr size_t kChunkSecs = 30;
// Neighbouring chunks overlap by 2 seconds. The cuts at 1 and 29 seconds in chunked_emission rest
// on this: 29 - 1 = 28, so a change here must change them too.
constexpr size_t kChunkStepSecs = 28;
constexpr size_t kSingleRunMaxSecs = 31;

// Drops the entries of every channel and language, since the path is only the first part of the
// key.
template <class Map>
void erase_path(Map& map, const std::string& media_path) {
  for (auto it = map.begin(); it != map.end();) {
    if (std::get<0>(it->first) == media_path) it = map.erase(it);
    else ++it;
  }
}

// The session is loaded at the first need and then reused. The pointer leads into the state, so it
// holds only while the state stays in place and the slot is not reset.
align::onnx::Session* model_for(AlignerState& state, bool spanish) {
  auto& slot = spanish ? state.spanish_model : state.english_model;
  if (!slot) {
    // A failed load is tried again at the next call.
    auto path = spanish ? align::spanish_aligner_check().path : align::english_aligner_check().path;
    auto session = align::load_wav2vec2_session(path);
    if (!session) return nullptr;
    slot.emplace(std::move(*session));
  }
  return &*slot;
}

// The chunks of a recording over 31 seconds: [t, t + 30) seconds every 28 seconds, the last the
// one whose nominal end reaches the end of the audio.
std::vector<size_t> chunk_starts_secs(size_t samples) {
  // For 60 seconds the starts are 0, 28 and 56: the chunk at 28 ends at 58, short of the end,
  // while the one at 56 would reach 86. A further chunk is added only when the one before ends too
  // early, so the last always has more than 2 seconds of audio.
  std::vector<size_t> starts;
  for (size_t t = 0;; t += kChunkStepSecs) {
    starts.push_back(t);
    // The next start would then be past the end too.
    if ((t + kChunkSecs) * kRate >= samples) break;
  }
  return starts;
}

}  // namespace

AlignerState init_aligner_state() {
  AlignerState state;
  if (auto ctx = align::init_aligner_state()) {
    state.live = true;
    state.english_verified = ctx->english_available;
    state.spanish_verified = ctx->spanish_available;
  }
  return state;
}

// The pan filter counts channels from 0, so channel 1 is the second one. The rate must equal
// kRate, by which all sample positions are reckoned.
std::vector<std::string> channel_pcm_args(const std::string& media_path, uint32_t channel) {
  return {"-hide_banner", "-nostats", "-v", "error", "-i", media::ffmpeg_input_url(media_path),
          "-af", fmt::format("pan=mono|c0=c{}", channel), "-ar", "16000", "-f", "f32le", "-"};
}

std::optional<std::vector<float>> extract_channel_pcm(const std::string& media_path, uint32_t channel) {
  // ffmpeg would wait on a FIFO for ever.
  if (!files::check_not_special_file(media_path)) return std::nullopt;
  process::Invocation job;
  job.program = paths::resolve_sidecar_path("ffmpeg");
  job.args = channel_pcm_args(media_path, channel);
  std::vector<float> samples;
  // The pipe may split a sample between two deliveries; its first bytes wait here. Of 6 bytes, 4
  // make a sample and 2 wait; if 5 more follow, 2 complete the second sample and 3 wait. Bytes
  // still waiting at the end are dropped.
  char carry[4];
  size_t carried = 0;
  uint64_t total = 0;
  // Samples go straight into the buffer: a long roll's output is never held twice.
  job.stdout_sink = [&](std::string_view bytes) {
    total += bytes.size();
    while (!bytes.empty() && carried > 0 && carried < 4) {
      carry[carried++] = bytes.front();
      bytes.remove_prefix(1);
      if (carried == 4) {
        uint32_t bits = 0;
        std::memcpy(&bits, carry, 4);
        samples.push_back(std::bit_cast<float>(bits));
        carried = 0;
      }
    }
    // Still short of a whole sample means the delivery is used up.
    if (carried > 0) return;
    const size_t whole = bytes.size() / 4;
    const size_t at = samples.size();
    samples.resize(at + whole);
    std::memcpy(samples.data() + at, bytes.data(), whole * 4);
    bytes.remove_prefix(whole * 4);
    std::memcpy(carry, bytes.data(), bytes.size());
    carried = bytes.size();
  };
  auto out = process::run(job);
  // A run that succeeds but writes less than one sample counts as a failure as well.
  if (!out.ok() || total < 4) return std::nullopt;
  return samples;
}

void report_listen_progress(AlignerState& state, size_t chunk, size_t chunks) {
  if (state.progress) state.progress(state.roll_label, chunk, chunks);
}

std::optional<CtcEmission> chunked_emission(AlignerState& state, std::span<const float> samples, bool spanish) {
  const size_t n = samples.size();
  if (n < kRate) return std::nullopt;
  // An unverified file (a partial download, a swapped file) is never run.
  if (!state.verified(spanish)) return std::nullopt;
  align::onnx::Session* session = model_for(state, spanish);
  if (!session) return std::nullopt;

  // A recording of up to 31 seconds goes through whole, so 30.5 seconds does not cost a second,
  // very short chunk.
  const bool single = n <= kSingleRunMaxSecs * kRate;
  const std::vector<size_t> starts = single ? std::vector<size_t>{0} : chunk_starts_secs(n);
  align::SpanishRun spanish_run{session, 0, starts.size(),
                                [&](size_t done, size_t total) { report_listen_progress(state, done, total); }};
  auto run = [&](std::span<const float> part, size_t number) -> Result<align::Emission> {
    // The Spanish run reports progress through its own callback; the English one is reported
    // below, after each chunk that succeeds.
    if (spanish) return align::run_xlsr53_es(spanish_run, part);
    auto e = align::run_wav2vec2(*session, part);
    if (e) report_listen_progress(state, number, starts.size());
    return e;
  };

  if (single) {
    auto e = run(samples, 1);
    if (!e) return std::nullopt;
    return std::move(*e);
  }

  CtcEmission result;
  bool first = true;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t t = starts[i];
    const size_t from = t * kRate;
    const size_t to = std::min((t + kChunkSecs) * kRate, n);
    auto e = run(samples.subspan(from, to - from), i + 1);
    if (!e) return std::nullopt;
    if (first) {
      result.vocabulary = e->vocabulary;
      result.frame_secs = e->frame_secs;
      first = false;
    }
    // Written as a negation so that a NaN duration is skipped too; the divisions below need a
    // positive one.
    if (e->frames == 0 || !(e->frame_secs > 0)) continue;
    // The outer second of a chunk has little context on one side, so the neighbour's frames are
    // used there. For 60 seconds the chunks supply 0 to 29, 29 to 57 and 57 to 60, without gap or
    // repeat. The first chunk keeps its start and the last its end.
    const double s = i == 0 ? 0.0 : 1.0;
    const double end = n > (t + kChunkSecs) * kRate ? 29.0 : static_cast<double>(to - from) / kRate;
    const auto keep_from = static_cast<size_t>(std::round(s / e->frame_secs));
    // The model may give slightly fewer frames than the rounded end asks for, hence the limit.
    const auto keep_to = std::min(static_cast<size_t>(std::round(end / e->frame_secs)), e->frames);
    // Rows of another width would break the layout, in which row f starts at f * vocabulary.
    if (keep_from >= keep_to || e->vocabulary != result.vocabulary) continue;
    result.values.insert(result.values.end(), e->values.begin() + keep_from * e->vocabulary,
                         e->values.begin() + keep_to * e->vocabulary);
    result.frames += keep_to - keep_from;
  }
  if (result.frames == 0) return std::nullopt;
  return result;
}

SharedEmission get_line_emission(AlignerState& state, const std::string& media_path, const std::string& roll_label,
                                 uint32_t channel, bool spanish) {
  RollChannelKey key{media_path, channel, language_code(spanish)};
  // A stored null is returned as well, so an unreadable roll is neither extracted nor noted again.
  if (auto it = state.emissions.find(key); it != state.emissions.end()) return it->second;
  // Without the language's verified model nothing is heard; the callers say so once per run
  // (note_missing_aligner), so the roll is not blamed.
  if (!state.verified(spanish)) return nullptr;
  // Taken before the file is heard, so the entry written names the version that was heard.
  const auto disk_key = emission_cache_key(media_path, channel, spanish);
  if (disk_key) {
    if (auto cached = read_cached_emission(*disk_key)) {
      auto shared = std::make_shared<const CtcEmission>(std::move(*cached));
      ++state.emissions_from_disk;
      state.emissions[key] = shared;
      return shared;
    }
  }
  SharedEmission made;
  if (auto samples = extract_channel_pcm(media_path, channel)) {
    state.roll_label = media_path;
    auto emission = chunked_emission(state, *samples, spanish);
    // Frees the samples before the cache is written: at 64,000 bytes a second, an hour takes about
    // 230 MB.
    samples.reset();
    if (emission) {
      // Has to come before the next line, which moves the emission away.
      if (disk_key) write_cached_emission(state, *disk_key, *emission);
      made = std::make_shared<const CtcEmission>(std::move(*emission));
    }
  }
  if (!made)
    state.notes.push_back(fmt::format("SCRIPTS — {} could not be read for edge verification (offline volume or an "
                                      "unreadable file); every edge on that roll ships unchanged",
                                      roll_label));
  state.emissions[key] = made;
  return made;
}

void note_missing_aligner(AlignerState& state, bool spanish) {
  // The insertion succeeds only the first time, which limits the note to one per language in a
  // run.
  if (!state.missing_languages_reported.insert(language_code(spanish)).second) return;
  const char* name = spanish ? "Spanish" : "English";
  const char* lower = spanish ? "spanish" : "english";
  const char* file = spanish ? "wav2vec2-xlsr53-es.onnx" : "wav2vec2-base-960h.onnx";
  state.notes.push_back(fmt::format(
      "SCRIPTS — the {} performance cuts were not verified by listening: the {} aligner ({}) is not installed", name,
      lower, file));
}

// Stored nulls go too, so a file that could not be read is tried again at the next request.
void forget_file_listening(AlignerState& state, const std::string& media_path) {
  erase_path(state.emissions, media_path);
  erase_path(state.occurrences, media_path);
}

}  // namespace tobrel::export_
