// Command rows of the ingest workspace's file services: folder scans, the file manager, data
// URIs, audio previews, thumbnails, frames and waveform pictures. Every body waits on the disk,
// ffmpeg or a bridge, so every row runs on the blocking pool.
#include "commands/metadata/clip_outputs.hpp"
#include "common/guarded.hpp"
#include "commands/metadata/media_files.hpp"
#include "commands/metadata/path_args.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"

namespace tobrel::media {
namespace {

// The JSON names of these argument structs are set by the Describe specialisations below, not by
// the member names, so a member can be renamed without changing what callers send.
struct DataUriArgs {
  std::string path;
  std::string mime_type;
};
// The number here is a track for extract_audio_preview, while StreamPreviewArgs carries a stream
// index for extract_preview_audio. Both are plain uint32_t, so the compiler will not notice if the
// two are mixed up.
struct ChannelPreviewArgs {
  std::string path;
  uint32_t track = 0;
};
struct StreamPreviewArgs {
  std::string path;
  uint32_t stream_index = 0;
};
struct FrameGrabArgs {
  std::string path;
  std::string cache_dir;
};
struct FrameAtTimeArgs {
  std::string path;
  double time_secs = 0;
  // Left empty when the caller names no limit, and handed on that way; extract_frame_at_time
  // decides what an absent width means.
  std::optional<uint32_t> max_width;
};
struct WaveformArgs {
  std::string path;
  double time_secs = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace
}  // namespace tobrel::media

namespace tobrel::json {
using namespace tobrel::media;
// A template can be specialised only from a namespace that encloses it, hence the step out of
// tobrel::media. The specialisations must also stay between the structs and k_file_rows, because
// with_args is instantiated there and needs to see them.
template <>
struct Describe<DataUriArgs> {
  static constexpr auto fields =
      std::make_tuple(required("path", &DataUriArgs::path), required("mimeType", &DataUriArgs::mime_type));
};
template <>
struct Describe<ChannelPreviewArgs> {
  static constexpr auto fields =
      std::make_tuple(required("path", &ChannelPreviewArgs::path), required("track", &ChannelPreviewArgs::track));
};
template <>
struct Describe<StreamPreviewArgs> {
  static constexpr auto fields = std::make_tuple(required("path", &StreamPreviewArgs::path),
                                                 required("streamIndex", &StreamPreviewArgs::stream_index));
};
template <>
struct Describe<FrameGrabArgs> {
  static constexpr auto fields =
      std::make_tuple(required("path", &FrameGrabArgs::path), required("cacheDir", &FrameGrabArgs::cache_dir));
};
template <>
struct Describe<FrameAtTimeArgs> {
  // maxWidth is the one optional key in this file, matching the one std::optional member.
  static constexpr auto fields =
      std::make_tuple(required("path", &FrameAtTimeArgs::path), required("timeSecs", &FrameAtTimeArgs::time_secs),
                      optional("maxWidth", &FrameAtTimeArgs::max_width));
};
template <>
struct Describe<WaveformArgs> {
  static constexpr auto fields =
      std::make_tuple(required("path", &WaveformArgs::path), required("timeSecs", &WaveformArgs::time_secs),
                      required("width", &WaveformArgs::width), required("height", &WaveformArgs::height));
};
}  // namespace tobrel::json

namespace tobrel::media {
namespace {

// The caller receives only the sorted media paths. Entries the scan left out go to the log, so a
// partly readable folder still counts as a success.
Result<std::vector<std::string>> scan(const PathArgs& a) {
  return guarded("Couldn't read this folder ({}). Please try adding it again.", [&] { return scan_folder_for_media(a.path); });
}
Result<void> open_item(const PathArgs& a) {
  return guarded("Couldn't open the file manager ({}).", [&] { return open_in_file_manager(a.path); });
}
// Shares its sentence with open_item; the inner errors tell them apart, one starting "Failed to
// open", the other "Failed to reveal in the file manager".
Result<void> reveal_item(const PathArgs& a) {
  return guarded("Couldn't open the file manager ({}).", [&] { return reveal_in_file_manager(a.path); });
}
// Type and path are passed on as received. read_file_as_data_uri checks both against its own lists
// before it opens the file, so the checks belong there.
Result<std::string> data_uri(const DataUriArgs& a) {
  return guarded("Couldn't read this file ({}). Please try again.", [&] { return read_file_as_data_uri(a.path, a.mime_type); });
}
Result<std::string> channel_preview(const ChannelPreviewArgs& a) {
  return guarded("Couldn't prepare this audio ({}). Please try again.", [&] { return extract_audio_preview(a.path, a.track); });
}
Result<std::string> stream_preview(const StreamPreviewArgs& a) {
  return guarded("Couldn't prepare this clip's audio ({}). Please try again.",
                 [&] { return extract_preview_audio(a.path, a.stream_index); });
}
// Three outcomes reach the caller: an error, a success with a path, and a success holding nullopt,
// which must not be treated as a failure.
Result<std::optional<std::string>> frame_grab(const FrameGrabArgs& a) {
  return guarded("Couldn't make a thumbnail for this clip ({}).", [&] { return extract_thumbnail(a.path, a.cache_dir); });
}
Result<std::string> frame_at_time(const FrameAtTimeArgs& a) {
  return guarded("Couldn't render this frame ({}). Please try again.",
                 [&] { return extract_frame_at_time(a.path, a.time_secs, a.max_width); });
}
// Time, width and height are forwarded without a range check, so limits on the picture size have
// to be kept by extract_waveform_at_time.
Result<std::string> waveform(const WaveformArgs& a) {
  return guarded("Couldn't draw this waveform ({}). Please try again.",
                 [&] { return extract_waveform_at_time(a.path, a.time_secs, a.width, a.height); });
}

using ipc::CommandKind;
using ipc::with_args;
// The strings are the names callers use, so they stay fixed even where the C++ name differs:
// "extract_video_audio_preview" runs stream_preview and "extract_audio_preview" runs
// channel_preview. Each row names its argument struct and function as template arguments, and the
// two must agree.
const ipc::CommandRow k_file_rows[] = {
    {"scan_folder_for_media", CommandKind::async_blocking, &with_args<PathArgs, scan>},
    {"open_in_finder", CommandKind::async_blocking, &with_args<PathArgs, open_item>},
    {"reveal_in_finder", CommandKind::async_blocking, &with_args<PathArgs, reveal_item>},
    {"read_file_as_data_uri", CommandKind::async_blocking, &with_args<DataUriArgs, data_uri>},
    {"extract_audio_preview", CommandKind::async_blocking, &with_args<ChannelPreviewArgs, channel_preview>},
    {"extract_video_audio_preview", CommandKind::async_blocking, &with_args<StreamPreviewArgs, stream_preview>},
    {"extract_frame_grab", CommandKind::async_blocking, &with_args<FrameGrabArgs, frame_grab>},
    {"extract_frame_at_time", CommandKind::async_blocking, &with_args<FrameAtTimeArgs, frame_at_time>},
    {"extract_waveform_at_time", CommandKind::async_blocking, &with_args<WaveformArgs, waveform>},
};

}  // namespace

// The span owns nothing; it stays valid because k_file_rows has static storage and lives as long
// as the program.
std::span<const ipc::CommandRow> file_commands() { return k_file_rows; }

}  // namespace tobrel::media
