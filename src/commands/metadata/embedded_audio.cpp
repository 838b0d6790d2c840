// One audio track of a picture clip as the mono 16 kHz WAV the transcription flow concatenates.
#include <fmt/format.h>

#include "commands/metadata/clip_outputs.hpp"
#include "commands/metadata/clip_probe.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "ltc/media_links.hpp"

namespace tobrel::media {

namespace {

using namespace std::chrono_literals;

// What differs between clip kinds. The last two fields are format patterns filled through
// fmt::runtime, which the compiler does not check against the arguments: each gets exactly one
// value, so a pattern must not ask for more.
struct Route {
  std::optional<std::string> raw_kind;  // "braw", "r3d", "xocn"
  bool prores_raw = false;
  const char* fallback_stem;
  const char* could_not_start;
  const char* failed;
};

// Kinds known to the camera SDKs are settled first. Telling ProRes RAW apart means opening the
// file, so only the mov extension pays for that probe.
Route route_for(const std::string& path) {
  std::string ext = lower_extension(path);
  std::optional<std::string> raw = raw_sdk_kind_for(path);
  if (raw == "braw")
    return {raw, false, "braw", "FFmpeg failed to downsample BRAW audio: {}", "BRAW audio downsample failed: {}"};
  if (raw == "r3d")
    return {raw, false, "r3d", "FFmpeg failed to downsample R3D audio: {}", "R3D audio downsample failed: {}"};
  if (raw)
    return {raw, false, "xocn", "FFmpeg failed to downsample X-OCN audio: {}", "X-OCN audio downsample failed: {}"};
  if (ext == "mov" && probe_video_codec(path))
    return {std::nullopt, true, "video", "FFmpeg failed to extract ProRes RAW audio: {}",
            "ProRes RAW audio extraction failed: {}"};
  return {std::nullopt, false, "video", "FFmpeg failed to extract embedded audio: {}",
          "Embedded audio extraction failed: {}"};
}

}  // namespace

std::string concat_folder_name(const std::string& group_id) {
  std::string safe = files::safe_component(group_id);
  if (safe == group_id) return "tobrel_concat_" + safe;
  // Two different ids may share one safe form, so the key of the untouched id is added to keep
  // their folders apart.
  return fmt::format("tobrel_concat_{}_{}", safe, source_key(group_id));
}

// The route decides the input and how the track is picked; the conversion and publication after
// that are common to all routes. The timecode, duration and frame rate are handed through to the
// answer as given, not read from the clip.
Result<EmbeddedAudioWav> extract_embedded_audio_wav(const std::string& path, uint32_t track, const std::string& group_id,
                                                    const std::string& timecode_start, double duration_secs,
                                                    double frame_rate) {
  Route route = route_for(path);
  std::vector<std::string> args;
  std::string name;
  std::string base = output_base(path, route.fallback_stem);
  if (route.raw_kind) {
    auto wav = TOBREL_TRY(ltc::raw_audio_wav(*route.raw_kind, path));
    name = fmt::format("{}_embed_t{}.wav", base, track);
    // Here a track is a channel of one WAV: track 2 gives c0=c2, which takes that channel alone
    // instead of mixing them all down.
    args = {"-y", "-i", ffmpeg_input_url(wav), "-af", fmt::format("pan=mono|c0=c{}", track)};
  } else if (route.prores_raw) {
    name = fmt::format("{}_embed_s{}.wav", base, track);
    args = {"-y", "-vn", "-i", ffmpeg_input_url(path), "-map", fmt::format("0:a:{}", track), "-ac", "1"};
  } else {
    uint32_t stream = probe_audio_stream_codecs(path, track);
    // Named after the stream the probe answered, not the track asked for, so the file name tells
    // which stream was mapped.
    name = fmt::format("{}_embed_s{}.wav", base, stream);
    args = {"-y", "-i", ffmpeg_input_url(path), "-map", fmt::format("0:a:{}", stream), "-ac", "1"};
  }
  auto folder = scratch_folder(concat_folder_name(group_id));
  if (!folder) return fail(fmt::format(fmt::runtime(route.failed), folder.error()));
  fs::path target = *folder / name;
  // ffmpeg writes beside the target and the result is moved over only after a successful run, so a
  // half-written WAV never stands under the final name.
  fs::path partial = partial_sibling(target);
  args.insert(args.end(), {"-ar", "16000", "-c:a", "pcm_s16le", ffmpeg_input_url(partial.string())});

  auto out = run_ffmpeg(std::move(args), 30min);
  if (out.outcome == process::Outcome::could_not_start)
    return fail(fmt::format(fmt::runtime(route.could_not_start), out.start_error));
  if (!out.ok()) {
    std::error_code ec;
    // The error code overload does not throw, so a partial that was never created cannot hide
    // ffmpeg's own failure text.
    fs::remove(partial, ec);
    return fail(fmt::format(fmt::runtime(route.failed), first_chars(ffmpeg_failure_text(out), 300)));
  }
  if (auto moved = publish_partial(partial, target); !moved)
    return fail(fmt::format(fmt::runtime(route.failed), moved.error()));
  std::string wav_path = process::utf8_lossy(target.string());
  return EmbeddedAudioWav{wav_path, process::utf8_lossy(target.filename().string()), timecode_start, duration_secs,
                          frame_rate};
}

}  // namespace tobrel::media
