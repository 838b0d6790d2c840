// Command rows of media probing: file records, audio tracks, broadcast-WAV labels and the
// ffprobe check. Every body waits on ffprobe, so every row runs on the blocking pool.
#include <chrono>
#include <exception>
#include <new>
#include <fmt/format.h>

#include "commands/metadata/audio_tracks.hpp"
#include "records/file_metadata_json.hpp"
#include "common/guarded.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "commands/metadata/path_args.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::media {

struct TrackListArgs {
  std::string file_path;
};
struct TrackLabelArgs {
  std::string path;
  uint32_t channel_count = 0;
};

}  // namespace tobrel::media

template <>
struct tobrel::json::Describe<tobrel::media::TrackListArgs> {
  // The strings are the JSON keys callers send, so changing one changes the command's interface,
  // while the C++ member can be renamed freely.
  static constexpr auto fields = std::make_tuple(required("filePath", &tobrel::media::TrackListArgs::file_path));
};
template <>
struct tobrel::json::Describe<tobrel::media::TrackLabelArgs> {
  static constexpr auto fields = std::make_tuple(required("path", &tobrel::media::TrackLabelArgs::path),
                                                 required("channelCount", &tobrel::media::TrackLabelArgs::channel_count));
};
template <>
struct tobrel::json::Describe<tobrel::media::VideoAudioTrack> {
  using T = tobrel::media::VideoAudioTrack;
  static constexpr auto fields = std::make_tuple(required("stream_index", &T::stream_index),
                                                 required("channel_count", &T::channel_count), required("label", &T::label));
};
template <>
struct tobrel::json::Describe<tobrel::media::BwfSceneTake> {
  using T = tobrel::media::BwfSceneTake;
  // All three are optional, which fits the empty record bwf_scene_take answers when its read
  // throws.
  static constexpr auto fields =
      std::make_tuple(optional("scene", &T::scene), optional("take", &T::take), optional("speed", &T::speed));
};

namespace tobrel::media {
namespace {

// The lambda delays the read until guarded runs it, so the whole probe happens under that wrapper
// and its message.
Result<FileMetadata> file_metadata(const PathArgs& a) {
  return guarded("Couldn't read this file ({}). Please try adding it again.", [&] { return read_file_metadata(a.path); });
}

Result<std::vector<VideoAudioTrack>> video_audio_tracks(const TrackListArgs& a) {
  return guarded("Couldn't read this clip's audio tracks ({}). Please try again.",
                 [&] { return get_video_audio_tracks(a.file_path); });
}

// These two degrade instead of failing, also when their work cannot run to its end.
Result<BwfSceneTake> bwf_scene_take(const PathArgs& a) {
  // An exception becomes an empty record, so the caller sees a file without scene or take instead
  // of an error; whatever the reader returns passes through unchanged.
  try {
    return read_bwf_scene_take(a.path);
  } catch (...) {
    return BwfSceneTake{};
  }
}

// A WAV format chunk counts channels in 16 bits: no sound file holds more.
constexpr uint32_t k_max_channels = 65535;

Result<std::vector<std::string>> bwf_track_labels(const TrackLabelArgs& a) {
  // Checked before the label reader sees the count: 65535 passes, 65536 is refused.
  if (a.channel_count > k_max_channels)
    return fail(fmt::format("Couldn't label this file's tracks: a sound file holds at most {} channels, not {}.",
                            k_max_channels, a.channel_count));
  // Running out of memory is told apart from other exceptions: it is reported as an error, while
  // anything else thrown yields an empty list.
  try {
    return read_channel_labels(a.path, a.channel_count);
  } catch (const std::bad_alloc&) {
    return fail(std::string("Couldn't label this file's tracks: there is not enough memory."));
  } catch (...) {
    return std::vector<std::string>{};
  }
}

Result<std::string> ffprobe_version() {
  process::Invocation job;
  job.program = paths::resolve_sidecar_path("ffprobe");
  job.args = {"-version"};
  // Bounds the wait, so an ffprobe that hangs cannot hold its pool thread for good.
  job.time_limit = std::chrono::seconds(30);
  auto out = process::run(job);
  // Only a failure to start is an error here. A run that ends in another way goes on below with
  // whatever it printed.
  if (out.outcome == process::Outcome::could_not_start)
    return fail("FFprobe not found. Install it by running: sudo apt install ffmpeg");
  std::string text = out.out_text();
  // Without a newline, find gives npos and substr keeps the whole text. "ffprobe version
  // X\r\nbuilt with" becomes "ffprobe version X" once the carriage return is dropped.
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::string("unknown version");
  return line;
}

Result<std::string> check_ffprobe() {
  return guarded("FFprobe check couldn't run ({}). Please quit and reopen Tobrel.", ffprobe_version);
}

using ipc::CommandKind;
// Each row ties a command name to a wrapper instantiated with an argument struct and its handler,
// so the Describe specialization of a new argument struct has to be declared before this table.
const ipc::CommandRow k_metadata_rows[] = {
    {"read_file_metadata", CommandKind::async_blocking, &ipc::with_args<PathArgs, file_metadata>},
    {"get_video_audio_tracks", CommandKind::async_blocking, &ipc::with_args<TrackListArgs, video_audio_tracks>},
    {"read_bwf_scene_take", CommandKind::async_blocking, &ipc::with_args<PathArgs, bwf_scene_take>},
    {"read_bwf_track_labels", CommandKind::async_blocking, &ipc::with_args<TrackLabelArgs, bwf_track_labels>},
    {"check_ffprobe", CommandKind::async_blocking, &ipc::no_args<check_ffprobe>},
};

}  // namespace
}  // namespace tobrel::media

namespace tobrel::ipc {
// The span refers to a static array, so it stays valid while the program runs and the caller owns
// nothing.
std::span<const CommandRow> metadata_commands() { return media::k_metadata_rows; }
}  // namespace tobrel::ipc
