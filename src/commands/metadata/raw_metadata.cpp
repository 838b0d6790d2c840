// Media-file records of camera-RAW clips: Blackmagic RAW and R3D through their SDK bridges,
// Sony X-OCN from its clip facts; and where these join metadata extraction.
#include <cmath>

#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/ffprobe_reader.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/raw_seams.hpp"
#include "commands/metadata/timecode_status.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "media/avf_bridge.hpp"
#include "media/braw_bridge.hpp"
#include "media/red_bridge.hpp"
#include "process/process.hpp"

#include <nlohmann/json.hpp>

namespace tobrel::media {

namespace {

// A path that ends in a slash has an empty last component, and a name may hold bytes that are not
// UTF-8. Both give "unknown", so the record's filename is never empty and is always valid text.
std::string file_name_of(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return !name.empty() && is_utf8_text(name) ? name : "unknown";
}

// A bridge field holding nothing but blanks comes out empty here, which is what non_empty and the
// reel choice in read_r3d_metadata test for.
std::string trimmed(const char* text) { return std::string(trim_blank(process::utf8_lossy(text))); }

// Turns an empty text into an unset field, so that a record tells "not given" apart from a value.
std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The fields both SDK readers fill the same way.
FileMetadata sdk_record(const std::string& path, const char* codec, uint32_t width, uint32_t height, float fps,
                        uint64_t frames, uint32_t audio_channels, std::string timecode) {
  FileMetadata m;
  m.path = path;
  m.filename = file_name_of(path);
  m.file_type = "video";
  m.codec = codec;
  // Without a positive rate the frame rate and duration keep their defaults, and nothing is
  // divided by zero. With one, 240 frames at 24 fps give 10 seconds.
  if (fps > 0) {
    m.frame_rate = static_cast<double>(fps);
    m.frame_rate_display = format_frame_rate_display(*m.frame_rate);
    m.duration_secs = static_cast<double>(frames) / static_cast<double>(fps);
  }
  // Outside the rate check on purpose of the result: duration_display is filled even when no rate
  // was given, from the default duration_secs.
  m.duration_display = format_duration_display(m.duration_secs);
  // One missing dimension leaves the resolution unset rather than writing something like "0×1080".
  if (width != 0 && height != 0) m.resolution = fmt::format("{}×{}", width, height);
  // An empty timecode stays unset. The status on the next line is worked out from timecode_start,
  // so it must come after this assignment.
  if (!timecode.empty()) m.timecode_start = std::move(timecode);
  m.timecode_status = timecode_status_for(m.timecode_start);
  m.audio_track_count = audio_channels;
  // The streams array is empty and the format object null, so the path is the only thing
  // read_creation_time has to work from.
  auto created = read_creation_time(nlohmann::json::array(), nlohmann::json(), path);
  m.created_at = created.created_at;
  m.created_at_source = created.created_at_source;
  return m;
}

// Needs a record that sdk_record has already filled, because the verdict draws on its status,
// timecode, frame rate and path together.
void finish_timecode_trust(FileMetadata& m) {
  m.has_valid_tc = apply_timecode_status(m.timecode_status, m.timecode_start, m.frame_rate, m.path, std::nullopt);
}

}  // namespace

// The bridge takes C strings, which end at the first NUL byte. A path with one inside would be cut
// short and name a different file, so both texts are checked before c_str() is used.
Result<FileMetadata> read_braw_metadata(const std::string& path) {
  if (has_nul(path)) return fail("BRAW path contains null byte");
  const std::string sdk = braw_sdk_libraries_dir();
  if (has_nul(sdk)) return fail("BRAW libraries dir contains null byte");
  BrawMetadataRecord r;
  // Any nonzero status is a failure, and its explanation arrives in the record itself, in
  // error_text. The other fields are read only after status 0.
  if (int rc = braw_read_metadata(path.c_str(), sdk.c_str(), &r); rc != 0)
    return fail(fmt::format("BRAW SDK error ({}): {}", rc, process::utf8_lossy(r.error_text)));
  FileMetadata m = sdk_record(path, "BRAW", r.width, r.height, r.fps, r.frame_count, r.audio_channels,
                              process::utf8_lossy(r.start_timecode));
  finish_timecode_trust(m);
  return m;
}

Result<FileMetadata> read_r3d_metadata(const std::string& path) {
  if (has_nul(path)) return fail("R3D path contains null byte");
  const std::string sdk = r3d_sdk_libraries_dir();
  if (has_nul(sdk)) return fail("R3D libraries dir contains null byte");
  R3dMetadataRecord r;
  if (int rc = red_read_metadata(path.c_str(), sdk.c_str(), &r); rc != 0)
    return fail(fmt::format("R3D SDK error ({}): {}", rc, process::utf8_lossy(r.error_text)));
  std::string tc = process::utf8_lossy(r.start_timecode);
  // Dots become colons before the timecode is stored, so "01:00:00.12" is recorded and judged as
  // "01:00:00:12".
  std::replace(tc.begin(), tc.end(), '.', ':');
  FileMetadata m = sdk_record(path, "R3D", r.width, r.height, r.fps, r.frame_count, r.audio_channels, tc);
  const std::string camera = trimmed(r.camera_id), full = trimmed(r.reel_id_full), reel = trimmed(r.reel_id);
  // The first non-blank text wins: camera_id, then reel_id, then reel_id_full. With a blank
  // camera_id, reel_id "A001" and reel_id_full "A001_C002", the reel name is "A001". When all
  // three are blank it stays unset.
  m.reel_name = non_empty(!camera.empty() ? camera : !reel.empty() ? reel : full);
  // Both reel texts are also kept in fields of their own, whichever one became the reel name.
  m.reel_id_camera_set = non_empty(reel);
  m.reel_id_full = non_empty(full);
  logf("[METADATA EXTRACT]", "format=r3d path={} camera_id={} reel_id_full={} reel_id={} chosen_reel_name={} tc_start={} duration={:.3f}s",
       path, camera, full, reel, debug_text(m.reel_name), debug_text(m.timecode_start), m.duration_secs);
  finish_timecode_trust(m);
  return m;
}

// Computes the record from the clip facts instead of calling an SDK. Rate, frame count and
// duration all rest on the timecode track's frame duration, so a clip without one is handed to
// ffprobe whole.
Result<FileMetadata> read_xocn_metadata(const std::string& path, const XocnClipInfo& info) {
  if (!info.tc_frame_duration) {
    logf("[xocn]", "{} is 'XOCN' but carries no timecode track — falling through to ffprobe so no field is invented", path);
    return read_ffprobe_metadata(path);
  }
  std::optional<std::string> tag_tc;
  // The container's timecode tag is a fallback, so ffprobe runs only when the clip facts carry no
  // start frame number. A failed probe or a missing "format" object just leaves tag_tc unset.
  if (!info.start_frame_number) {
    auto probe = run_ffprobe_json({"-show_format", "-print_format", "json"}, path, {"{}", "{}", "{}"});
    if (probe && probe->is_object() && probe->contains("format"))
      tag_tc = read_timecode_tag(nlohmann::json::array(), (*probe)["format"]);
  }
  // The length of one frame is value/timescale seconds: 1001/24000 is about 23.976 frames per
  // second. Both numbers are divisors further down, so zero or negative ones are refused before
  // any arithmetic.
  const auto [value, timescale] = *info.tc_frame_duration;
  if (value <= 0 || timescale <= 0)
    return fail(fmt::format("X-OCN clip's timecode frame duration is not a usable rational ({}/{}): {}", value,
                            timescale, path));
  uint64_t frames = 0;
  // A positive encoded sample count is taken as the frame count as it stands. The track duration
  // is used only when there is none.
  if (info.encoded_sample_count && *info.encoded_sample_count > 0) {
    frames = static_cast<uint64_t>(*info.encoded_sample_count);
  } else if (info.track_duration_value >= 1 && info.track_duration_timescale >= 1) {
    // Track duration divided by frame length, rounded down. A duration of 240240/24000 with frames
    // of 1001/24000 gives 240. The products are formed in 128 bits because two 64-bit factors can
    // overflow 64.
    frames = static_cast<uint64_t>(static_cast<__int128>(info.track_duration_value) * timescale /
                                   (static_cast<__int128>(info.track_duration_timescale) * value));
  } else {
    return fail(fmt::format("X-OCN clip has neither an encoded sample count nor a usable track duration: {}", path));
  }
  FileMetadata m;
  m.path = path;
  m.filename = file_name_of(path);
  m.file_type = "video";
  m.codec = "xocn";
  // Built from whole frames, not from the track duration, so it agrees with the frame count: 240
  // frames of 1001/24000 make 10.01 seconds.
  m.duration_secs = static_cast<double>(value) * static_cast<double>(frames) / static_cast<double>(timescale);
  m.duration_display = format_duration_display(m.duration_secs);
  m.frame_rate = static_cast<double>(timescale) / static_cast<double>(value);
  m.frame_rate_display = format_frame_rate_display(*m.frame_rate);
  if (info.width != 0 && info.height != 0) m.resolution = fmt::format("{}×{}", info.width, info.height);
  // A start frame number becomes a timecode only with a nonzero tc_frame_quanta. Otherwise the
  // tag's timecode is used, which may itself be unset.
  if (info.start_frame_number && info.tc_frame_quanta != 0) {
    char text[32];
    format_frame_timecode(*info.start_frame_number, info.tc_frame_quanta, (info.tc_flags & 1) != 0, text);
    m.timecode_start = text;
  } else {
    m.timecode_start = tag_tc;
  }
  m.timecode_status = timecode_status_for(m.timecode_start);
  auto created = read_creation_time(nlohmann::json::array(), nlohmann::json(), path);
  m.created_at = created.created_at;
  m.created_at_source = created.created_at_source;
  m.creation_time_unix = read_creation_time_unix(nlohmann::json::array(), nlohmann::json(), path);
  // Clamped before the conversion to unsigned, where a sum of -1 would turn into 4294967295
  // tracks.
  m.audio_track_count = static_cast<uint32_t>(std::max(0, info.audio_channel_sum));
  m.has_valid_tc = apply_timecode_status(m.timecode_status, m.timecode_start, m.frame_rate, path, std::nullopt);
  logf("[METADATA EXTRACT]", "format=xocn path={} tc_start={} duration={:.3f}s frames={} rate={} has_valid_tc={}", path,
       debug_text(m.timecode_start), m.duration_secs, frames, m.frame_rate ? fmt::format("Some({})", *m.frame_rate) : "None",
       m.has_valid_tc);
  return m;
}

// --- where camera-RAW readers join metadata extraction ---------------------------------------

Result<ProResRawFacts> read_prores_raw_facts(const std::string& path) {
  AvfMetadataRecord r;
  // Starts as an empty string, so the failure text stays well formed even if the bridge writes no
  // message.
  char msg[256] = "";
  int rc = avf_read_metadata(path.c_str(), &r, msg, sizeof msg);
  if (rc != 0) return fail(fmt::format("AVFoundation metadata read failed ({}): {}", rc, process::utf8_lossy(msg)));
  // The values are matched to the struct's fields by position, so their order must follow the
  // declaration of ProResRawFacts. Swapping width and height would still compile.
  return ProResRawFacts{r.nominal_fps, static_cast<int64_t>(r.frame_count), r.width, r.height,
                        process::utf8_lossy(r.start_timecode), r.audio_channels};
}

// Two layers of answer: an empty optional means that this reader does not claim the clip, while a
// failed Result inside it means that the clip was claimed and could not be read.
std::optional<Result<FileMetadata>> read_raw_clip_metadata(RawReader reader, const std::string& path) {
  switch (reader) {
    case RawReader::braw: return read_braw_metadata(path);
    case RawReader::r3d: return read_r3d_metadata(path);
    case RawReader::xocn: {
      auto info = read_xocn_clip_info(path);
      // Clip information that does not read and a codec other than "XOCN" are treated alike:
      // neither is an error, the clip is just not claimed.
      if (!info || info->codec != "XOCN") return std::nullopt;
      return read_xocn_metadata(path, *info);
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> r3d_audio_sidecar(const std::string& clip_path) {
  auto sidecar = find_r3d_audio_sidecar(clip_path);
  if (!sidecar) return std::nullopt;
  return std::filesystem::path(*sidecar);
}

}  // namespace tobrel::media
