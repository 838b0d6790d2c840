#pragma once
// What audio a file carries and what the sound recordist called it: the audio tracks of a clip,
// scene/take/speed from a broadcast-WAV description, and one label per recorder channel.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::media {

struct VideoAudioTrack {
  uint32_t stream_index = 0;  // position among the file's audio streams (RAW: channel index)
  uint32_t channel_count = 0;
  std::string label;
  bool operator==(const VideoAudioTrack&) const = default;
};

struct BwfSceneTake {
  std::optional<std::string> scene;
  std::optional<std::string> take;
  std::optional<std::string> speed;
  bool operator==(const BwfSceneTake&) const = default;
};

Result<std::vector<VideoAudioTrack>> get_video_audio_tracks(const std::string& path);
BwfSceneTake read_bwf_scene_take(const std::string& path);
// The format's comment tag (the BWF description); none when ffprobe cannot start.
std::optional<std::string> read_description(const std::string& path);
// Exactly channel_count labels.
std::vector<std::string> read_channel_labels(const std::string& path, uint32_t channel_count);

// "Embedded Audio 1 (Stereo)", "Embedded Audio 2 (5.1) — eng" ...
std::string audio_track_display_name(uint32_t position, uint32_t channels, const std::optional<std::string>& layout,
                                     const std::optional<std::string>& language);

// The pure halves of the commands, over ffprobe's answers.
std::vector<VideoAudioTrack> tracks_from_probe(const nlohmann::json& probe);
BwfSceneTake scene_take_from_description(std::string_view description);
// Recorder track names ("sTRK{n}={name}") ordered by track number.
std::vector<std::string> track_names_from_description(std::string_view description);
// Labels from the first audio stream's "channel_layout=" / "TAG:title=" lines when no track
// names exist (the output of the layout probe, or none when it could not run).
std::vector<std::string> labels_from_layout_probe(const std::optional<std::string>& probe_output, uint32_t channel_count);
std::vector<std::string> labels_from_track_names(const std::vector<std::string>& names, uint32_t channel_count);

}  // namespace tobrel::media
