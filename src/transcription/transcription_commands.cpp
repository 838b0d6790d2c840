// Command rows of the interview transcription: the interview WAV and its cache, a camera's
// embedded audio as a WAV, whisper-cli, and the speech map. Everything but the status check
// waits on a child and runs on the blocking pool; a body that ends abnormally answers the
// command's own "couldn't start" sentence with the cause in it.
#include <optional>
#include <string>
#include <vector>

#include "commands/metadata/clip_outputs.hpp"
#include "records/file_metadata_json.hpp"
#include "records/file_start.hpp"
#include "common/guarded.hpp"
#include "common/log.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "transcription/interview_audio.hpp"
#include "records/layout_secs_json.hpp"
#include "transcription/speech_map.hpp"
#include "records/transcript_records_json.hpp"
#include "transcription/whisper_run.hpp"

namespace tobrel::transcription {
namespace {

// `group_files`: every file of the interview, its cameras' too, whose labels set the rate a sound
// file's label counts at; a caller that sends none has it from the sound files alone.
struct ConcatArgs {
  std::vector<media::FileMetadata> audio_files;
  uint32_t track_number = 0;
  std::string group_id;
  std::optional<std::vector<media::FileMetadata>> group_files;
};
struct CachePresentArgs {
  // Goes to concat_cache_present as it came, so a request without a path is answered there, not
  // refused here.
  std::optional<std::string> path;
};
// What ConcatArgs carries plus three stored values, each optional by itself, so a start may come
// without a layout.
struct RebuildArgs {
  std::vector<media::FileMetadata> audio_files;
  uint32_t track_number = 0;
  std::string group_id;
  std::optional<std::vector<media::FileMetadata>> group_files;
  std::optional<double> stored_start_secs;
  std::optional<double> stored_duration_secs;
  std::optional<std::vector<double>> stored_layout_secs;
};
struct ExtractArgs {
  std::string file_path;
  uint32_t stream_index = 0;
  std::string group_id;
  std::string timecode_start;
  double duration_secs = 0.0;
  double frame_rate = 0.0;
};

}  // namespace
}  // namespace tobrel::transcription

namespace tobrel::json {
// These specialisations stand ahead of the row table, where with_args may instantiate them; one
// declared after its first use would be ill-formed.
template <> struct Describe<transcription::ConcatArgs> {
  using T = transcription::ConcatArgs;
  // Keys are camelCase and members snake_case. The key is the contract with the caller: a member
  // can be renamed alone, a key only together with whatever sends it.
  static constexpr auto fields = std::make_tuple(required("audioFiles", &T::audio_files),
                                                 required("trackNumber", &T::track_number),
                                                 required("groupId", &T::group_id),
                                                 optional("groupFiles", &T::group_files));
};
template <> struct Describe<transcription::CachePresentArgs> {
  static constexpr auto fields = std::make_tuple(optional("path", &transcription::CachePresentArgs::path));
};
template <> struct Describe<transcription::RebuildArgs> {
  using T = transcription::RebuildArgs;
  static constexpr auto fields = std::make_tuple(
      required("audioFiles", &T::audio_files), required("trackNumber", &T::track_number),
      required("groupId", &T::group_id), optional("groupFiles", &T::group_files),
      optional("storedStartSecs", &T::stored_start_secs),
      optional("storedDurationSecs", &T::stored_duration_secs), optional("storedLayoutSecs", &T::stored_layout_secs));
};
template <> struct Describe<transcription::ExtractArgs> {
  using T = transcription::ExtractArgs;
  static constexpr auto fields = std::make_tuple(
      required("filePath", &T::file_path), required("streamIndex", &T::stream_index), required("groupId", &T::group_id),
      required("timecodeStart", &T::timecode_start), required("durationSecs", &T::duration_secs),
      required("frameRate", &T::frame_rate));
};
}  // namespace tobrel::json

namespace tobrel::transcription {
namespace {

Result<InterviewAudio> concatenate_audio(const ConcatArgs& a) {
  return media::guarded("Audio preparation couldn't start ({}). Please try again.", [&] {
    // The fallback tests presence, not content: a groupFiles sent as an empty list is still the
    // one the rate is taken from.
    return build_interview_audio(a.audio_files, a.track_number, a.group_id, media::group_label_rate(a.group_files ? *a.group_files : a.audio_files));
  });
}

// A check that throws answers false, the same as a missing cache, where guarded would have made an
// error of it.
Result<bool> cache_present(const CachePresentArgs& a) {
  try {
    return concat_cache_present(a.path);
  } catch (...) {
    return false;
  }
}

Result<std::string> rebuild_concat_cache(const RebuildArgs& a) {
  return media::guarded("Couldn't rebuild this interview's audio ({}). Please try again.", [&] {
    // The label rate is chosen exactly as in concatenate_audio, so the same request files give the
    // same rate on both paths; a change to one must go into the other.
    return rebuild_interview_audio(a.audio_files, a.track_number, a.group_id, media::group_label_rate(a.group_files ? *a.group_files : a.audio_files),
                                   {a.stored_start_secs, a.stored_duration_secs, a.stored_layout_secs});
  });
}

Result<media::EmbeddedAudioWav> extract_video_audio(const ExtractArgs& a) {
  return media::guarded("Audio extraction couldn't start ({}). Please try again.", [&] {
    return media::extract_embedded_audio_wav(a.file_path, a.stream_index, a.group_id, a.timecode_start,
                                             a.duration_secs, a.frame_rate);
  });
}

Result<InterviewTranscript> transcribe(const WhisperRequest& r) {
  // Held rather than returned at once, so that a failure can be logged first. run_whisper answers
  // a cancelled run with an error too, so that also leaves a log line.
  auto out = media::guarded("Transcription couldn't start ({}). Please try again.", [&] { return run_whisper(r); });
  // The page shows the cause; the log keeps it with the audio it was about.
  if (!out) logf("[WHISPER]", "transcribing {} failed: {}", r.audio_path, out.error());
  return out;
}

// Runs without guarded. A whisper-cli that cannot start is no error here: it comes back as
// whisper_installed false.
Result<WhisperStatus> whisper_status() { return check_whisper_status(); }

// Raises a shared counter and returns without waiting for the children to end. Each run compares
// the counter with the value it read before starting its child, so a cancel with nothing under way
// does not touch a later run.
Result<void> cancel_whisper() {
  cancel_whisper_runs();
  return {};
}

Result<SpeechMap> speech_map(const SpeechMapRequest& r) {
  return media::guarded("Speech-map analysis couldn't start ({}). Please try again.",
                        [&] { return build_speech_map(r); });
}

using ipc::CommandKind;
using ipc::with_args;
// The string is what a caller sends and need not match the function: run_whisper is answered by
// transcribe. The sync rows stay off the pool, so cancel_whisper can act while a run holds its
// pool thread.
const ipc::CommandRow k_transcription_rows[] = {
    {"concatenate_audio", CommandKind::async_blocking, &with_args<ConcatArgs, concatenate_audio>},
    {"concat_cache_present", CommandKind::async_blocking, &with_args<CachePresentArgs, cache_present>},
    {"rebuild_concat_cache", CommandKind::async_blocking, &with_args<RebuildArgs, rebuild_concat_cache>},
    {"extract_video_audio_to_wav", CommandKind::async_blocking, &with_args<ExtractArgs, extract_video_audio>},
    {"run_whisper", CommandKind::async_blocking, &with_args<WhisperRequest, transcribe>},
    {"check_whisper_status", CommandKind::sync, &ipc::no_args<whisper_status>},
    {"cancel_whisper", CommandKind::sync, &ipc::no_args<cancel_whisper>},
    {"build_speech_map", CommandKind::async_blocking, &with_args<SpeechMapRequest, speech_map>},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for as long as the program runs.
std::span<const ipc::CommandRow> transcription_commands() { return k_transcription_rows; }

}  // namespace tobrel::transcription
