// Sony X-OCN clip facts from the system-media layer, and why a clip has no preview.
#include <mutex>

#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/media_kind.hpp"
#include "common/log.hpp"
#include "media/avf_bridge.hpp"
#include "media/bridge_common.hpp"
#include "process/process.hpp"
#include "xocn/xocn_layout.hpp"

namespace tobrel::media {

namespace {

// Asks the media bridge whether this clip's picture can be decoded and sorts the answer into
// present, absent or unknown.
XocnDecoderProbe probe_xocn_decoder(const std::string& path) {
  avf_register_pro_workflow(nullptr);
  // The bridge takes a C string, which would end at the NUL and name a different file.
  if (has_nul(path)) return XocnDecoderUnknown{0, "path contains a NUL byte"};
  char msg[256] = "";
  int64_t code = 0;
  int rc = avf_probe_video_decoder(path.c_str(), &code, msg, sizeof msg);
  XocnDecoderProbe outcome;
  // Absent needs both rc 4 and the specific missing-decoder code. Other failures stay unknown and
  // keep their code and message, so they are not taken as proof that the decoder is missing.
  if (rc == 0) outcome = XocnDecoderPresent{};
  else if (rc == 4 && code == k_avf_decoder_missing_code) outcome = XocnDecoderAbsent{code};
  else outcome = XocnDecoderUnknown{code, process::utf8_lossy(msg)};
  logf("[xocn]", "decoder probe on {} → rc={} code={} {}", path, rc, code, describe(outcome));
  return outcome;
}

// The neutral answer for clips that are not X-OCN, and for X-OCN clips whose decoder is present,
// where a missing decoder cannot be the reason.
PreviewAbsence default_absence() { return {"undecodable", "No preview", "No preview"}; }

constexpr const char* k_decoder_missing_headline = "No preview — Sony X-OCN needs an X-OCN picture decoder";

}  // namespace

// The doubled braces are fmt escapes, so a code of -5 prints as "Absent { code: -5 }". The last
// std::get throws if the probe holds something else, so a new alternative needs its own test above
// it.
std::string describe(const XocnDecoderProbe& probe) {
  if (std::holds_alternative<XocnDecoderPresent>(probe)) return "Present";
  if (auto* a = std::get_if<XocnDecoderAbsent>(&probe)) return fmt::format("Absent {{ code: {} }}", a->code);
  const auto& u = std::get<XocnDecoderUnknown>(probe);
  return fmt::format("Unknown {{ code: {}, message: \"{}\" }}", u.code, u.message);
}

// Gives none when the bridge cannot read the clip; the cause goes to the log. Facts the bridge
// marks as missing stay unset in an otherwise filled result.
std::optional<XocnClipInfo> read_xocn_clip_info(const std::string& path) {
  avf_register_pro_workflow(nullptr);
  if (has_nul(path)) {
    logf("[xocn]", "path contains a NUL byte, falling through: {}", process::utf8_lossy(path));
    return std::nullopt;
  }
  AvfClipInfo raw;
  char msg[256] = "";
  int rc = avf_read_clip_info(path.c_str(), &raw, msg, sizeof msg);
  if (rc != 0) {
    logf("[xocn]", "clip info unavailable (rc={}): {} — {}", rc, process::utf8_lossy(msg), path);
    return std::nullopt;
  }
  XocnClipInfo info;
  // A negative count means there is no value, while zero is kept as a real one.
  if (raw.encoded_sample_count >= 0) info.encoded_sample_count = raw.encoded_sample_count;
  // A zero in either part makes the duration unusable, so the pair is set whole or not at all.
  if (raw.tc_frame_duration_value != 0 && raw.tc_frame_duration_timescale != 0)
    info.tc_frame_duration = std::make_pair(raw.tc_frame_duration_value, raw.tc_frame_duration_timescale);
  if (raw.start_frame_number >= 0) info.start_frame_number = raw.start_frame_number;
  // The length is capped at 4 because a four-character code may fill its field with no terminator.
  info.codec = process::utf8_lossy(std::string(raw.codec_fourcc, strnlen(raw.codec_fourcc, 4)));
  // libavformat knows no X-OCN picture essence; the program's own MXF reader recognises the
  // clip by its layout.
  if (info.codec.empty() && lower_extension(path) == "mxf" && xocn::is_xocn_audio_layout(path)) info.codec = "XOCN";
  info.track_duration_value = raw.duration_value;
  info.track_duration_timescale = raw.duration_timescale;
  // Negative sizes become 0; cast directly, -1 would turn into 4294967295.
  info.width = static_cast<uint32_t>(std::max(0, raw.width));
  info.height = static_cast<uint32_t>(std::max(0, raw.height));
  info.tc_frame_quanta = raw.tc_frame_quanta;
  info.tc_flags = raw.tc_flags;
  info.audio_track_count = raw.audio_track_count;
  info.audio_channel_sum = raw.audio_channel_sum;
  return info;
}

bool macos_supports_xocn() { return true; }

// Probes once per run: the first caller's path is used, and later calls get that outcome whatever
// path they pass. call_once makes simultaneous callers wait until the outcome is stored.
XocnDecoderProbe xocn_decoder_probe_result(const std::string& path) {
  static std::once_flag once;
  static XocnDecoderProbe outcome;
  std::call_once(once, [&] { outcome = probe_xocn_decoder(path); });
  return outcome;
}

std::string xocn_guidance_text() {
  return "Sony X-OCN / Sony RAW previews and playback need an X-OCN picture decoder, and this "
         "computer's media libraries have none. Sound, timecode and sync work without it; for "
         "pictures, transcode the clips with Sony's own tools and add the copies to Tobrel.";
}

// Goes from the cheapest test to the dearest: the extension, then the clip's facts, then the
// decoder probe. Only a clip whose codec reads "XOCN" gets an X-OCN explanation.
PreviewAbsence preview_absence_reason(const std::string& path) {
  if (lower_extension(path) != "mxf") return default_absence();
  auto info = read_xocn_clip_info(path);
  if (!info || info->codec != "XOCN") return default_absence();
  if (!macos_supports_xocn()) {
    int32_t major = 0, minor = 0;
    avf_macos_version(&major, &minor, nullptr);
    return {"xocn_os_too_old", "No preview — Sony X-OCN needs a newer system",
            fmt::format("Sony X-OCN previews need a newer system (this computer runs {}.{}).", major, minor)};
  }
  XocnDecoderProbe probe = xocn_decoder_probe_result(path);
  if (std::holds_alternative<XocnDecoderPresent>(probe)) return default_absence();
  if (std::holds_alternative<XocnDecoderAbsent>(probe))
    return {"xocn_decoder_missing", k_decoder_missing_headline, xocn_guidance_text()};
  // An unclear probe shows the same headline as a missing decoder, but adds its code and message
  // in brackets after the guidance so the cause can be traced.
  const auto& u = std::get<XocnDecoderUnknown>(probe);
  return {"xocn_decoder_missing", k_decoder_missing_headline,
          fmt::format("{} ({}: {})", xocn_guidance_text(), u.code, u.message)};
}

}  // namespace tobrel::media
