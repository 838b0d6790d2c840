#include "transcription/interview_audio.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "commands/metadata/bwf_reference.hpp"
#include "commands/metadata/clip_outputs.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "records/file_start.hpp"
#include "timebase/timebase.hpp"
#include "process/process.hpp"

namespace tobrel::transcription {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double k_max_skipped_gap_secs = 0.01;
// A hair over a millisecond, so that a value stored exactly 1 ms off is not refused for rounding.
constexpr double k_rebuild_tolerance_secs = 0.001 + 1e-9;
constexpr const char* k_rebuild_prefix = "Can't rebuild this interview's audio — ";
// A roll of several hours decodes in well under this; a hung ffmpeg must not hold the folder.
constexpr auto k_ffmpeg_limit = 60min;

bool eligible(const media::FileMetadata& f) { return f.timecode_status == "ok" && f.timecode_start.has_value(); }

struct Timed {
  size_t position;
  double start_secs;  // day clock
};

// How a roll's start is read onto the interview's clock.
enum class StartReading {
  // Where its first sample lies in the day (timebase::media_start_of, media::start_facts): a
  // broadcast WAV's time reference, else its label's frames at its own rate or the group's
  // label rate, as sync and the export read it. The transcript's zero is then the recorder's
  // first sample, and every roll lies where the export places it.
  media_start,
  // The same, but every label counted at the first eligible roll's rate, else the default: how
  // interviews were laid out before the group's label rate was handed to transcription.
  first_roll_rate,
  // Its label's figures as seconds (timebase::timecode_to_secs) at the first roll's rate: how
  // interviews transcribed before the media start was kept were laid out.
  label_figures,
};

// Eligible rolls in the order of their starts as `reading` reads them, a label without a rate
// of its own counted at `label_rate` (the group's).
std::vector<Timed> timeline_order(std::span<const media::FileMetadata> files, StartReading reading,
                                  timebase::Rate label_rate) {
  std::vector<Timed> order;
  std::optional<double> rate;
  for (size_t i = 0; i < files.size(); ++i) {
    const media::FileMetadata& f = files[i];
    if (!eligible(f)) continue;
    if (!rate) rate = f.frame_rate && std::isfinite(*f.frame_rate) && *f.frame_rate > 0 ? *f.frame_rate
                                                                                         : timebase::k_default_rate_figure;
    // The record carries the time reference read when the file came in; a record from an older
    // build has none, and the file is asked.
    timebase::StartFacts facts = media::start_facts(f);
    if (!(facts.time_reference_samples && facts.sample_rate > 0) && f.is_bwf)
      if (const auto reference = media::read_bwf_reference(f.path)) {
        facts.time_reference_samples = reference->samples;
        facts.sample_rate = reference->sample_rate;
      }
    double start = 0.0;
    if (reading == StartReading::label_figures) {
      start = timebase::timecode_to_secs(*f.timecode_start, *rate).value_or(0.0);
    } else {
      if (reading == StartReading::first_roll_rate) facts.fps.reset();
      const auto media_start = timebase::media_start_of(
          facts, reading == StartReading::first_roll_rate ? timebase::label_rate_beside(*rate) : label_rate);
      start = media_start ? media_start->day_secs() : 0.0;
    }
    order.push_back({i, start});
  }
  std::stable_sort(order.begin(), order.end(), [](const Timed& a, const Timed& b) { return a.start_secs < b.start_secs; });
  return order;
}

// Where each roll of the order lies in the interview: at its own start, or at the previous roll's
// end when it starts inside it.
std::vector<LayoutPlacement> layout_of(const std::vector<Timed>& order, std::span<const media::FileMetadata> files) {
  std::vector<LayoutPlacement> placed;
  if (order.empty()) return placed;
  double running = order.front().start_secs;
  for (const Timed& t : order) {
    const double at = std::max(t.start_secs, running);
    placed.push_back({t.position, at});
    running = at + files[t.position].duration_secs;
  }
  return placed;
}

std::string failure_start(const process::Output& out, size_t chars) {
  return media::first_chars(media::ffmpeg_failure_text(out), chars);
}

std::string out_url(const fs::path& p) { return media::ffmpeg_input_url(p.string()); }

Result<InterviewAudio> build_locked(std::span<const media::FileMetadata> files, uint32_t track_number,
                                    const fs::path& folder, const std::vector<Timed>& order) {
  const double interview_start = order.front().start_secs;
  const uint32_t channel = track_number == 0 ? 0 : track_number - 1;
  std::vector<fs::path> segments;
  double cursor = interview_start;
  for (size_t k = 0; k < order.size(); ++k) {
    const media::FileMetadata& file = files[order[k].position];
    const double gap = order[k].start_secs - cursor;
    if (gap > k_max_skipped_gap_secs) {
      const fs::path silence = folder / fmt::format("silence_{}.wav", k);
      auto out = media::run_ffmpeg({"-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
                                    media::fixed_decimals(gap, 6), "-c:a", "pcm_s16le", out_url(silence)},
                                   k_ffmpeg_limit);
      if (out.outcome == process::Outcome::could_not_start)
        return fail(fmt::format("Failed to generate silence: {}", out.start_error));
      if (!out.ok()) return fail(fmt::format("Silence generation failed: {}", failure_start(out, 200)));
      segments.push_back(silence);
    }
    const fs::path clip = folder / fmt::format("clip_{}.wav", k);
    auto out = media::run_ffmpeg({"-y", "-i", media::ffmpeg_input_url(file.path), "-af",
                                  fmt::format("pan=mono|c0=c{}", channel), "-ar", "16000", "-c:a", "pcm_s16le",
                                  out_url(clip)},
                                 k_ffmpeg_limit);
    if (out.outcome == process::Outcome::could_not_start)
      return fail(fmt::format("Failed to run FFmpeg: {}", out.start_error));
    if (!out.ok())
      return fail(fmt::format("FFmpeg track extraction failed for {}: {}", file.path, failure_start(out, 200)));
    segments.push_back(clip);
    cursor = std::max(order[k].start_secs, cursor) + file.duration_secs;
  }

  const fs::path list = folder / "concat_list.txt";
  auto list_text = concat_list_text(segments);
  if (!list_text) return fail(fmt::format("Failed to write concat list: {}", list_text.error()));
  if (auto written = files::write_file_atomically(list, *list_text); !written)
    return fail(fmt::format("Failed to write concat list: {}", written.error()));

  // The join writes beside the WAV and is renamed over it, so a reader (a player, whisper-cli)
  // never meets half a file and a failed join leaves the last good WAV whole.
  const fs::path wav = folder / "interview_audio.wav";
  const fs::path partial = media::partial_sibling(wav);
  auto joined = media::run_ffmpeg({"-y", "-f", "concat", "-safe", "0", "-i", out_url(list), "-ac", "1", "-ar", "16000",
                                   "-c:a", "pcm_s16le", out_url(partial)},
                                  k_ffmpeg_limit);
  if (joined.outcome == process::Outcome::could_not_start)
    return fail(fmt::format("Failed to run FFmpeg concat: {}", joined.start_error));
  std::error_code ec;
  if (!joined.ok()) {
    fs::remove(partial, ec);
    return fail(fmt::format("FFmpeg concat failed: {}", failure_start(joined, 300)));
  }
  if (auto moved = media::publish_partial(partial, wav); !moved)
    return fail(fmt::format("FFmpeg concat failed: {}", moved.error()));

  InterviewAudio audio;
  audio.output_path = process::utf8_lossy(wav.string());
  audio.interview_start_tc = *files[order.front().position].timecode_start;
  audio.interview_start_secs = interview_start;
  audio.total_duration_secs = cursor - interview_start;
  for (const auto& placed : layout_of(order, files)) audio.concat_layout_secs.push_back(placed.start_secs - interview_start);
  for (const auto& s : segments) fs::remove(s, ec);
  fs::remove(list, ec);
  logf("[CONCAT]", "{} file(s) joined into {} ({:.3f} s)", order.size(), audio.output_path, audio.total_duration_secs);
  return audio;
}

Result<fs::path> work_folder(const std::string& group_id) {
  return media::scratch_folder(media::concat_folder_name(group_id));
}

std::string last_component(const std::string& path) {
  const std::string name = process::utf8_lossy(fs::path(path).filename().string());
  return name.empty() ? path : name;
}

// Whether an order of the rolls gives the stored start and layout (those stored).
bool order_matches(const std::vector<Timed>& order, std::span<const media::FileMetadata> files,
                   const StoredInterviewAudio& stored) {
  if (order.empty()) return false;
  const double start = order.front().start_secs;
  if (stored.start_secs && !(std::fabs(*stored.start_secs - start) <= k_rebuild_tolerance_secs)) return false;
  if (stored.layout_secs) {
    const auto placed = layout_of(order, files);
    if (placed.size() != stored.layout_secs->size()) return false;
    for (size_t i = 0; i < placed.size(); ++i)
      if (!(std::fabs((*stored.layout_secs)[i] - (placed[i].start_secs - start)) <= k_rebuild_tolerance_secs))
        return false;
  }
  return true;
}

// The rolls in the order, and at the places, the stored interview was transcribed with: by their
// media starts, unless its stored timing disagrees with those and agrees with their labels'
// figures, the reading interviews were transcribed with before.
std::vector<Timed> stored_order(std::span<const media::FileMetadata> files, timebase::Rate label_rate,
                                const StoredInterviewAudio& stored) {
  std::vector<Timed> order = timeline_order(files, StartReading::media_start, label_rate);
  if ((!stored.start_secs && !stored.layout_secs) || order_matches(order, files, stored)) return order;
  for (const StartReading earlier : {StartReading::first_roll_rate, StartReading::label_figures}) {
    std::vector<Timed> older = timeline_order(files, earlier, label_rate);
    if (order_matches(older, files, stored)) return older;
  }
  return order;
}

std::string mismatch_text(const std::string& culprit, double difference) {
  return fmt::format(
      "Can't play this interview — the rebuilt audio doesn't line up with its transcript (\"{}\" is {} s off). The "
      "media has changed since it was transcribed.",
      culprit, media::fixed_decimals(difference, 3));
}

}  // namespace

std::vector<LayoutPlacement> concat_layout(std::span<const media::FileMetadata> files, timebase::Rate label_rate) {
  return layout_of(timeline_order(files, StartReading::media_start, label_rate), files);
}

Result<std::string> concat_list_text(const std::vector<fs::path>& segments) {
  std::string text;
  for (const fs::path& segment : segments) {
    const std::string path = process::utf8_lossy(segment.string());
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(path.begin(), path.end(), control)) {
      std::string shown = path;
      std::replace_if(shown.begin(), shown.end(), control, '?');
      return fail(fmt::format("{} holds a control character", shown));
    }
    if (!text.empty()) text.push_back('\n');
    text.append("file '");
    // The demuxer's quoting has no escape inside quotes: a quote closes, \' adds one, and a
    // new quote reopens.
    for (char c : path) {
      if (c == '\'') text.append("'\\''");
      else text.push_back(c);
    }
    text.push_back('\'');
  }
  return text;
}

Result<InterviewAudio> build_interview_audio(std::span<const media::FileMetadata> files, uint32_t track_number,
                                             const std::string& group_id, timebase::Rate label_rate) {
  if (files.empty()) return fail("No audio files provided");
  if (std::none_of(files.begin(), files.end(), eligible)) return fail("No audio files with valid timecodes found");
  auto folder = work_folder(group_id);
  if (!folder) return fail(fmt::format("Failed to generate silence: {}", folder.error()));
  auto held = hold_work_folder(*folder);
  return build_locked(files, track_number, *folder, timeline_order(files, StartReading::media_start, label_rate));
}

std::optional<std::string> first_missing_path(std::span<const media::FileMetadata> files, size_t& cursor) {
  while (cursor < files.size()) {
    const std::string& path = files[cursor++].path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path;
  }
  return std::nullopt;
}

Result<std::string> rebuild_interview_audio(std::span<const media::FileMetadata> files, uint32_t track_number,
                                            const std::string& group_id, timebase::Rate label_rate,
                                            const StoredInterviewAudio& stored) {
  if (files.empty())
    return fail(std::string(k_rebuild_prefix) + "its transcription source no longer matches any file in the group.");
  size_t cursor = 0, missing = 0;
  std::optional<std::string> first_missing;
  while (auto path = first_missing_path(files, cursor)) {
    if (!first_missing) first_missing = *path;
    ++missing;
  }
  if (missing > 0)
    return fail(fmt::format("{}{} source file{} not available, starting with \"{}\". Reconnect the volume and press "
                            "play again.",
                            k_rebuild_prefix, missing, missing == 1 ? " is" : "s are", last_component(*first_missing)));

  if (std::none_of(files.begin(), files.end(), eligible))
    return fail(std::string(k_rebuild_prefix) + "No audio files with valid timecodes found");
  auto folder = work_folder(group_id);
  if (!folder) return fail(fmt::format("{}Failed to generate silence: {}", k_rebuild_prefix, folder.error()));
  auto held = hold_work_folder(*folder);
  const std::vector<Timed> order = stored_order(files, label_rate, stored);
  auto built = build_locked(files, track_number, *folder, order);
  if (!built) return fail(std::string(k_rebuild_prefix) + built.error());

  // Culprits are named in timeline order among the rolls that made the WAV: the list also holds
  // rolls without timecode, which never had a place.
  const std::vector<LayoutPlacement> placed = layout_of(order, files);
  auto name_at = [&](size_t i) {
    return i < placed.size() ? files[placed[i].position].filename : fmt::format("clip {}", i + 1);
  };
  std::optional<std::string> refusal;
  auto off = [](double a, double b) { return std::fabs(a - b); };
  if (stored.start_secs && off(*stored.start_secs, built->interview_start_secs) > k_rebuild_tolerance_secs) {
    refusal = mismatch_text(name_at(0), off(*stored.start_secs, built->interview_start_secs));
  } else if (stored.duration_secs &&
             off(*stored.duration_secs, built->total_duration_secs) > k_rebuild_tolerance_secs) {
    refusal = mismatch_text(name_at(placed.size() - 1), off(*stored.duration_secs, built->total_duration_secs));
  } else if (stored.layout_secs) {
    const auto& want = *stored.layout_secs;
    const auto& got = built->concat_layout_secs;
    if (want.size() != got.size()) {
      refusal = fmt::format(
          "Can't play this interview — the rebuilt audio doesn't line up with its transcript ({} clips instead of {}). "
          "The media has changed since it was transcribed.",
          got.size(), want.size());
    } else {
      for (size_t i = 0; i < got.size(); ++i) {
        // A stored value that is not a number lines up with nothing.
        if (!(off(want[i], got[i]) <= k_rebuild_tolerance_secs)) {
          refusal = mismatch_text(name_at(i), off(want[i], got[i]));
          break;
        }
      }
    }
  }
  if (refusal) {
    std::error_code ec;
    fs::remove(built->output_path, ec);
    return fail(*refusal);
  }
  return built->output_path;
}

bool concat_cache_present(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0;
}

std::unique_lock<std::mutex> hold_work_folder(const fs::path& folder) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* m;
  {
    std::lock_guard guard(map_mutex);
    auto& slot = locks[folder.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace tobrel::transcription
