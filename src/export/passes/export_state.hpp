#pragma once
// The working state of one timeline document build: the formats and assets every writer refers
// to, with "r{}" ids from one counter, the path lookups, the held-back paths, the pairing of
// picture with sound and the run's default format. Each build makes its own from the same
// inputs, so the same media gets the same id in all three documents. One thread at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/records/frame_rate.hpp"
#include "records/sample_aspect.hpp"

namespace tobrel::export_ {

inline constexpr uint32_t k_default_frame_width = 1920;
inline constexpr uint32_t k_default_frame_height = 1080;

struct ExportFormatEntry {
  std::string id;
  double rate = 0.0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<media::PixelAspect> aspect;  // none for square pixels
  bool operator==(const ExportFormatEntry&) const = default;
};

struct ExportAssetEntry {
  std::string id;
  std::string path;
  std::string filename;
  std::string file_type;  // "audio", "video", ...
  std::string format_id;  // its own format for video, the run's default for the rest
  std::string lane_id;
  std::string display_name;
  std::optional<int32_t> rotation;  // as the file's record holds it
  double start_secs = 0.0;          // where it starts on the group's sync clock
  double media_origin_secs = 0.0;   // its media start on the day clock
  // A broadcast WAV's first sample and its rate: the exact start that media_origin_secs rounds.
  std::optional<uint64_t> start_samples;
  uint32_t sample_rate = 0;
  double clock_correction_secs = 0.0;
  double duration_secs = 0.0;
  double frame_rate = 0.0;
  uint32_t audio_bit_depth = 16;  // what its sound holds, where the media said
  bool operator==(const ExportAssetEntry&) const = default;
};

struct ExportTimelineState {
  std::vector<ExportFormatEntry> formats;
  std::vector<ExportAssetEntry> assets;  // in registration order
  std::string default_format_id;
  std::map<std::string, size_t, std::less<>> format_index;  // "{rate num}/{rate den}_{w}x{h}" -> position in formats
  std::map<std::string, size_t, std::less<>> asset_index;  // media path -> position in assets
  // Source files whose extracted tracks stand in for them: no writer writes their assets.
  std::set<std::string, std::less<>> withheld_paths;
  std::map<std::string, std::vector<std::string>> group_extra_paths;  // group id -> more paths
  // (group id, media path) -> id of the sound asset the path is paired with.
  std::map<std::pair<std::string, std::string>, std::string> sound_pairs;
  uint64_t resource_count = 0;  // formats and assets share it: every id of a document differs
  double default_rate = k_export_fallback_rate.fps();
  uint32_t default_width = k_default_frame_width;
  uint32_t default_height = k_default_frame_height;
  std::optional<media::PixelAspect> default_aspect;
};

ExportTimelineState new_export_context();

// The next "r{}" id of the document: formats and asset registration both take theirs here.
std::string next_resource_id(ExportTimelineState& state);

// The id of the format of this size, rate and pixel aspect (none: square), registered on first use.
std::string format_resource_id(ExportTimelineState& state, uint32_t width, uint32_t height, double rate,
                               std::optional<media::PixelAspect> aspect);

// The pixel aspect a file's record holds; none for square pixels or none said.
std::optional<media::PixelAspect> file_pixel_aspect(const ExportFile& file);

// The two sides of a frame size split at every 'x', 'X' or '×' (the probe writes
// "640×360"), untrimmed; none unless there are exactly two.
std::optional<std::pair<std::string_view, std::string_view>> frame_size_sides(std::string_view resolution);

// "3840x2160" or "3840×2160" -> (3840, 2160). With exactly two sides (frame_size_sides) each
// one that reads as a positive whole number replaces its default; anything else keeps the defaults.
std::pair<uint32_t, uint32_t> parse_frame_size(const std::optional<std::string>& resolution, uint32_t default_width,
                                               uint32_t default_height);

// The rate of the first video file of the export, the export's fallback when it has none or
// there is none.
double group_video_rate(const std::vector<ExportGroup>& groups);

// The run's default format from the first video file of the export (the fallback rate at 1920 x
// 1080, square pixels, without one): sets the default rate and size and registers `default_format_id`. Every
// creator of the state calls it before registering anything else.
void apply_run_default_format(ExportTimelineState& state, const std::vector<ExportGroup>& groups);

// The asset registered under exactly this path.
const ExportAssetEntry* find_media_file(const ExportTimelineState& state, std::string_view path);

// Pairs every registered file of each group with the sound roll it overlaps most, replacing
// what `sound_pairs` held.
void map_group_files(ExportTimelineState& state, const std::vector<ExportGroup>& groups);

}  // namespace tobrel::export_
