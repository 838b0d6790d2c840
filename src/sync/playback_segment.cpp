// Audition and playback segments: a stretch of a file's sound as a 48 kHz mono 16-bit WAV the
// web view can decode, cached under a key of the request.
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/riff_wav.hpp"
#include "common/siphash.hpp"
#include "paths/paths.hpp"
#include "sync/listening.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

using namespace std::chrono_literals;

// Used both for the ffmpeg output and in the cache key, so changing it makes older segments miss
// instead of being returned at the wrong rate.
constexpr uint32_t k_segment_rate = 48000;
// A WAV header with no samples; a cached file no larger is rendered again.
constexpr uint64_t k_empty_wav_bytes = 44;

std::string playback_error(const std::optional<std::string>& kind, const std::string& path, const std::string& m) {
  if (kind) return fmt::format("{} {} playback extraction failed for {}: {}", "[RAW SDK]", *kind, path, m);
  return fmt::format("Playback extraction failed for {}: {}", path, m);
}

}  // namespace

// Negative or non-finite starts become 0, and a non-finite duration becomes longest. A duration of
// 0.01 is raised to 0.05, but longest is applied last and wins if it is smaller still.
SegmentSpan clamp_segment_span(double start, double duration, double longest) {
  SegmentSpan s;
  s.start = std::isfinite(start) ? std::max(start, 0.0) : 0.0;
  s.duration = std::isfinite(duration) ? std::min(std::max(duration, 0.05), longest) : longest;
  return s;
}

std::vector<std::string> segment_ffmpeg_args(const std::string& input, const AudioInputChoice& choice,
                                             const SegmentSpan& span, const std::string& out_path) {
  // The seek is split in two. The -ss before -i jumps quickly within the input, and the one after
  // it decodes and drops sound up to the exact start, so the order of these arguments matters.
  auto seek = split_seek(span.start);
  std::vector<std::string> args = {"-y",
                                   "-ss",
                                   media::fixed_decimals(seek.pre, 3),
                                   "-i",
                                   media::ffmpeg_input_url(input),
                                   "-map",
                                   fmt::format("0:a:{}", choice.map_stream),
                                   "-ss",
                                   media::fixed_decimals(seek.fine, 3),
                                   "-t",
                                   media::fixed_decimals(span.duration, 3),
                                   "-vn"};
  if (choice.filter) args.insert(args.end(), {"-af", *choice.filter});
  args.insert(args.end(), {"-ac", "1", "-ar", std::to_string(k_segment_rate), "-c:a", "pcm_s16le",
                           media::ffmpeg_input_url(out_path)});
  return args;
}

// Tells a WAV with sound from a bare header. Anything of 11 bytes or fewer is too short for the
// 12-byte RIFF/WAVE header, and data that is not a WAVE is judged by size alone.
bool wav_has_audio(std::string_view b) {
  const uint64_t len = b.size();
  if (len <= 11) return false;
  if (!riff::is_wave(b)) return len > k_empty_wav_bytes;
  // The RIFF header takes 12 bytes and a chunk header 8, so below 20 there is no room for any
  // chunk.
  if (len < 20) return false;
  auto data = riff::find_chunk(b, "data");
  // A declared size is not enough: the file must also reach beyond the point where the data
  // chunk's body begins.
  return data && data->size != 0 && len > data->body_at;
}

// Returns the path of a cached segment, or renders one under a temporary name, checks that it
// holds sound and only then moves it into place. The span is clamped first, so requests that clamp
// to the same values share one segment.
Result<std::string> extract_playback_audio(const std::string& path, double start, double duration, double longest) {
  const SegmentSpan span = clamp_segment_span(start, duration, longest);
  // A file replaced under the same name is another file: its size or time names another segment.
  const auto stamp = files::file_stamp(path).value_or(files::FileStamp{});
  // Whatever changes the rendered sound has to enter this key, or a stale segment would be served.
  // Start and duration count in milliseconds, matching the three decimals handed to ffmpeg.
  const uint64_t key = KeyBytes()
                           .text(path)
                           .u64(stamp.size)
                           .u64(static_cast<uint64_t>(stamp.mtime_ns))
                           .millis(span.start)
                           .millis(span.duration)
                           .u32(k_segment_rate)
                           .u32(2)
                           .u64(ltc_channel_set_hash(path))
                           .key();
  auto folder = playback_cache_folder();
  if (!folder) return fail(playback_error(std::nullopt, path, folder.error()));
  const fs::path segment = *folder / fmt::format("pb_{}.wav", hex16(key));
  // Only whole segments ever carry this name (they are renamed into place), so a hit is safe.
  if (paths::file_length(segment).value_or(0) > k_empty_wav_bytes) return segment.string();

  auto raw = raw_audio_of(path);
  if (!raw) return fail(raw.error());
  const auto& kind = raw->kind;
  const AudioInputChoice choice = choose_audio_input(path, raw->wav);

  const fs::path partial = media::partial_sibling(segment);
  // When a raw source comes with a WAV, that WAV is what ffmpeg reads, while messages and the key
  // keep the original path.
  auto out = media::run_ffmpeg(segment_ffmpeg_args(raw->wav.value_or(path), choice, span, partial.string()), 10min);
  if (auto why = ffmpeg_run_failure(out)) {
    remove_temp_files({partial});
    return fail(playback_error(kind, path, *why));
  }
  auto bytes = files::read_file(partial);
  // ffmpeg can succeed and still write no samples, for instance when the span starts after the end
  // of the sound. Such a result is removed so that it never enters the cache.
  if (!bytes || !wav_has_audio(*bytes)) {
    remove_temp_files({partial});
    return fail(fmt::format("No audio in {} over [{:.3f}s, {:.3f}s] — nothing to play.", path, span.start,
                            span.start + span.duration));
  }
  if (auto moved = media::publish_partial(partial, segment); !moved)
    return fail(playback_error(kind, path, "could not store the segment: " + moved.error()));
  logf("[SLV PLAYBACK]", "file={} route={} start={:.3f}s dur={:.3f}s bytes={}", path, kind.value_or("ffmpeg"),
       span.start, span.duration, bytes->size());
  return segment.string();
}

}  // namespace tobrel::sync
