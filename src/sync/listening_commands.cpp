// Command rows of the listening services. Every body waits on ffmpeg, so every row runs on the
// blocking pool; a body that ends abnormally answers the command's own task sentence.
#include "common/guarded.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "sync/listening.hpp"

namespace tobrel::sync {
namespace {

// Connects five named commands to the listening functions. A row's with_args instance ties an
// argument struct to a wrapper function, the Describe specialisations give the JSON names of that
// struct's fields, and the wrapper calls the service inside guarded. The table is private to this
// file and leaves it only through listening_commands.
struct SpanArgs {
  std::string path;
  double start_secs = 0;
  double duration_secs = 0;
};
struct SuggestArgs {
  std::string clip_path;
  std::string reference_path;
  double center_secs = 0;
  double half_window_secs = 0;
};

}  // namespace
}  // namespace tobrel::sync

namespace tobrel::json {
using namespace tobrel::sync;
// Specialisations of Describe have to sit in a namespace enclosing the template, which is why the
// sync namespace is closed and reopened around them. They must also come before the row table,
// whose with_args instances use these types.
template <>
struct Describe<SpanArgs> {
  // The quoted names are the callers' camelCase keys, separate from the member names: a member can
  // be renamed freely, a key cannot.
  static constexpr auto fields =
      std::make_tuple(required("path", &SpanArgs::path), required("startSecs", &SpanArgs::start_secs),
                      required("durationSecs", &SpanArgs::duration_secs));
};
template <>
struct Describe<SuggestArgs> {
  static constexpr auto fields = std::make_tuple(
      required("clipPath", &SuggestArgs::clip_path), required("referencePath", &SuggestArgs::reference_path),
      required("centerSecs", &SuggestArgs::center_secs), required("halfWindowSecs", &SuggestArgs::half_window_secs));
};
template <>
struct Describe<WaveformRequest> {
  // color and gain may be left out of a request; both members are std::optional, so absence stays
  // distinguishable from a given value.
  static constexpr auto fields = std::make_tuple(
      required("path", &WaveformRequest::path), required("startSecs", &WaveformRequest::start_secs),
      required("durationSecs", &WaveformRequest::duration_secs), required("width", &WaveformRequest::width),
      required("height", &WaveformRequest::height), optional("color", &WaveformRequest::color),
      optional("gain", &WaveformRequest::gain));
};
}  // namespace tobrel::json

namespace tobrel::sync {
namespace {

using media::guarded;

// Differs from playback_segment only in the limit passed down: 95 s here, 30 s there. The lambda
// holds the arguments by reference, so it has to finish before this function returns.
Result<std::string> audition_segment(const SpanArgs& a) {
  return guarded("extract_audition_segment task failed to run: {}", [&] {
    return extract_playback_audio(a.path, a.start_secs, a.duration_secs, k_audition_longest_secs);
  });
}
Result<std::string> playback_segment(const SpanArgs& a) {
  return guarded("extract_playback_segment task failed to run: {}", [&] {
    return extract_playback_audio(a.path, a.start_secs, a.duration_secs, k_playback_longest_secs);
  });
}
Result<double> active_start(const SpanArgs& a) {
  return guarded("find_active_audio_start task failed to run: {}",
                 [&] { return find_active_audio_start(a.path, a.start_secs, a.duration_secs); });
}
Result<OffsetSuggestion> suggestion(const SuggestArgs& a) {
  return guarded("suggest_offset task failed to run: {}", [&] {
    return suggest_offset(a.clip_path, a.reference_path, a.center_secs, a.half_window_secs);
  });
}
Result<std::string> waveform(const WaveformRequest& r) {
  return guarded("inspect_waveform task failed to run: {}", [&] { return inspect_waveform(r); });
}

using ipc::CommandKind;
using ipc::with_args;
// Each wrapper is a template argument, so its parameter type must match the struct named beside
// it. The command names are repeated in the wrappers' failure sentences; change both together.
const ipc::CommandRow k_listening_rows[] = {
    {"extract_audition_segment", CommandKind::async_blocking, &with_args<SpanArgs, audition_segment>},
    {"extract_playback_segment", CommandKind::async_blocking, &with_args<SpanArgs, playback_segment>},
    {"find_active_audio_start", CommandKind::async_blocking, &with_args<SpanArgs, active_start>},
    {"suggest_offset", CommandKind::async_blocking, &with_args<SuggestArgs, suggestion>},
    {"inspect_waveform", CommandKind::async_blocking, &with_args<WaveformRequest, waveform>},
};

}  // namespace

// The span points at an array with static storage, so callers may keep it.
std::span<const ipc::CommandRow> listening_commands() { return k_listening_rows; }

}  // namespace tobrel::sync
