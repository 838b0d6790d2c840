/*
 * Gives each clip the verdict "broll" or "needs_input" by how much speech its middle part holds. A
 * clip is fingerprinted first, and one that matches a known or earlier file takes over that file's
 * result without being listened to. Otherwise ffprobe reports audio and duration, a window of
 * samples is extracted, and a silence test runs before the speech detector. When the audio cannot
 * be read or judged, the verdict is "needs_input", so the doubt goes to the user.
 */
#include "broll/speech_classify.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/metadata/camera_raw.hpp"
#include "process/ffprobe_run.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"
#include "common/text_parse.hpp"
#include "lib/events.hpp"

namespace tobrel::broll {
namespace {

namespace fs = std::filesystem;

constexpr double k_window_max_secs = 120;
constexpr double k_sample_rate = 16000;
constexpr float k_silence_level = 0.001f;
constexpr double k_speech_threshold = 0.5;

double round_thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }  // halves away from zero

// Feeds exactly count bytes to the digest or fails; an interrupted read is simply repeated.
bool read_exactly(int fd, uint64_t offset, uint64_t count, Sha256& digest) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  std::vector<char> buf(64 * 1024);
  while (count > 0) {
    const ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(count, buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a file that shrank underneath is not a fingerprint
    digest.update(buf.data(), static_cast<size_t>(n));
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

struct Probed {
  bool has_audio = true;
  double duration = 0;
};

Probed probe_clip(const ClassifyInput& clip) {
  const double recorded = clip.duration_secs.value_or(0);
  // Used when ffprobe gives nothing usable. An unknown track count is taken as having audio, so
  // the clip is still listened to; only a recorded count of zero says there is none.
  Probed fallback{!clip.audio_track_count || *clip.audio_track_count != 0, recorded};
  auto out = media::run_ffprobe({"-show_entries", "format=duration:stream=codec_type", "-of", "json"}, clip.path);
  if (!out.ok()) return fallback;
  auto doc = nlohmann::json::parse(out.out, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array()) return fallback;
  Probed p{false, 0};
  for (const auto& s : doc["streams"])
    if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "audio") p.has_audio = true;
  if (auto f = doc.find("format"); f != doc.end() && f->is_object())
    if (auto d = f->find("duration"); d != f->end() && d->is_string())
      if (auto v = parse_f64(d->get<std::string>()); v && std::isfinite(*v)) p.duration = *v;
  // A missing, zero or negative probed duration gives way to the recorded one, which may itself be
  // zero.
  if (!(p.duration > 0)) p.duration = recorded;
  return p;
}

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.insert(it->path().filename());
  return names;
}

// A RAW clip's window from the WAV its bridge writes into the private cache. Only a WAV this
// call added to that folder is removed: others there belong to the rest of the program.
std::optional<std::vector<float>> raw_listening_window(const std::string& path, bool r3d, double duration) {
  auto folder = media::private_cache_folder(r3d ? media::k_r3d_audio_folder : media::k_braw_audio_folder);
  const auto before = folder ? names_in(*folder) : std::set<std::string>{};
  auto wav = r3d ? media::extract_r3d_audio_wav(path) : media::extract_braw_audio_wav(path);
  if (!wav) return std::nullopt;
  // The samples are read into memory before the WAV is removed below.
  auto samples = broll_listening_window(*wav, duration);
  const fs::path written(*wav);
  // The bridge may hand back a WAV that was there before, so the name is compared with the listing
  // taken ahead of the call.
  if (folder && written.parent_path() == *folder && !before.contains(written.filename())) {
    std::error_code ec;
    fs::remove(written, ec);
  }
  return samples;
}

// The verdict starts as "broll" and stays so for a clip without audio or with silence alone. Past
// the silence test it becomes "needs_input", and only a measured speech share below the threshold
// turns it back.
ClassifyVerdict listen(const ClassifyInput& clip, const SpeechDetector* detector) {
  ClassifyVerdict v{clip.path, "broll", std::nullopt, false, false, 0, std::nullopt};
  const Probed probed = probe_clip(clip);
  if (!probed.has_audio) return v;
  v.has_audio = true;

  const std::string ext = lower_extension(clip.path);
  std::optional<std::vector<float>> samples;
  if (ext == "r3d" || ext == "braw") {
    // Without a duration there is no window to cut, so the bridge is not run and the clip ends as
    // "needs_input".
    if (probed.duration > 0) samples = raw_listening_window(clip.path, ext == "r3d", probed.duration);
  } else {
    samples = broll_listening_window(clip.path, probed.duration);
  }
  if (!samples) {
    v.verdict = "needs_input";
    return v;
  }

  const double window_secs = static_cast<double>(samples->size()) / k_sample_rate;
  v.analysed_secs = round_thousandths(window_secs);
  // One sample at 0.001 or louder, in either direction, is enough to send the window on to the
  // detector.
  if (std::all_of(samples->begin(), samples->end(), [](float s) { return std::fabs(s) < k_silence_level; })) {
    v.silent = true;
    return v;
  }
  // Set before the detector is tried, so a missing detector or a failed run leaves this verdict
  // standing.
  v.verdict = "needs_input";
  if (!detector || !*detector) return v;
  auto regions = (*detector)(*samples);
  if (!regions) return v;
  double spoken = 0;
  for (const auto& r : *regions) spoken += std::max(r.end - r.start, 0.0);
  // The clamp keeps the share at 1 if regions overlap and add up to more than the window.
  const double fraction = window_secs > 0 ? std::clamp(spoken / window_secs, 0.0, 1.0) : 0.0;
  v.speech_fraction = round_thousandths(fraction);
  // The rounded share is compared, so the verdict agrees with the number reported. In a 120 s
  // window, 59.95 s of speech is 0.49958, rounds to 0.5 and needs input; 59.9 s gives 0.499 and is
  // B-roll.
  v.verdict = *v.speech_fraction >= k_speech_threshold ? "needs_input" : "broll";
  return v;
}

}  // namespace

// The fingerprint is the size with a digest of the first and last part of the file. With a part of
// P bytes, a file of 1.5 P is hashed whole, as P and then the remaining 0.5 P; one of 3 P has its
// middle P left unread.
std::optional<FileFingerprint> hash_file_sha256(const std::string& path) {
  auto opened = files::open_regular_file(path);
  if (!opened) return std::nullopt;
  const files::UniqueFd f{*opened};
  struct stat st;
  if (::fstat(f.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  Sha256 digest;
  const uint64_t head = std::min(size, k_fingerprint_part_bytes);
  if (!read_exactly(f.get(), 0, head, digest)) return std::nullopt;
  if (size > k_fingerprint_part_bytes) {
    const uint64_t tail = std::min(size - k_fingerprint_part_bytes, k_fingerprint_part_bytes);
    if (!read_exactly(f.get(), size - tail, tail, digest)) return std::nullopt;
  }
  return FileFingerprint{size, digest.final_hex()};
}

// Centres the window on the clip: 300 s gives a start of 90 and a length of 120, while 60 s gives
// a start of 0 and the whole 60.
ListeningSpan broll_listening_span(double duration) {
  return {std::max(duration / 2 - k_window_max_secs / 2, 0.0), std::min(duration, k_window_max_secs)};
}

std::optional<std::vector<float>> broll_listening_window(const std::string& path, double duration) {
  const ListeningSpan span = broll_listening_span(duration);
  // Written as a negation so that a duration that is not a number is refused along with zero and
  // negative ones.
  if (!(span.length_secs > 0)) return std::nullopt;
  return align::extract_channel_window(path, align::ChannelMode::stream, 0, span.start_secs, span.length_secs);
}

std::vector<ClassifyVerdict> broll_classify(const std::vector<ClassifyInput>& clips, const std::vector<std::string>& known,
                                            const SpeechDetector* detector, const ClassifyProgress& progress) {
  // Known files come first, so they win over clips of this call as the original. A file that
  // cannot be fingerprinted is left out and matches nothing.
  std::vector<std::pair<FileFingerprint, std::string>> seen;
  for (const auto& path : known)
    if (auto fp = hash_file_sha256(path)) seen.emplace_back(std::move(*fp), path);

  std::vector<ClassifyVerdict> answers;
  answers.reserve(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    const ClassifyInput& clip = clips[i];
    auto fp = hash_file_sha256(clip.path);
    const std::string* original = nullptr;
    if (fp)
      for (const auto& [other, path] : seen)
        if (other == *fp && path != clip.path) {
          original = &path;
          break;
        }
    if (original) {
      // Stands when the original is a known file that has no answer in this call; otherwise the
      // original's answer is copied, whatever its verdict.
      ClassifyVerdict copy{clip.path, "broll", std::nullopt, false, false, 0, *original};
      for (const auto& earlier : answers)
        if (earlier.path == *original) {
          copy = earlier;
          copy.path = clip.path;
          copy.duplicate_of = *original;
          break;
        }
      answers.push_back(std::move(copy));
    } else {
      // Only clips without an original are added, so a third copy names the first file and not the
      // second.
      if (fp) seen.emplace_back(std::move(*fp), clip.path);
      answers.push_back(listen(clip, detector));
    }
    if (progress) progress(i + 1, clips.size());
  }
  return answers;
}

std::vector<ClassifyVerdict> broll_classify(const std::vector<ClassifyInput>& clips, const std::vector<std::string>& known) {
  std::optional<align::onnx::Session> session;
  // The model is loaded only when there are clips. If loading fails, no detector is passed, and
  // clips with audible sound come back as "needs_input".
  if (!clips.empty())
    if (auto loaded = align::load_silero_session(align::silero_model_path())) session.emplace(std::move(*loaded));
  // Dereferences the session unchecked, which holds because the detector is handed on only when a
  // session exists.
  SpeechDetector detector = [&](std::span<const float> samples) -> Result<std::vector<align::SpeechRegion>> {
    auto p = align::run_silero_vad(*session, samples);
    if (!p) return fail(p.error());
    return align::vad_speech_regions(*p, 0);
  };
  return broll_classify(clips, known, session ? &detector : nullptr, emit_broll_classify_progress);
}

void emit_broll_classify_progress(size_t done, size_t total) {
  // Progress is a courtesy to the page: an exception from the event is swallowed so that it cannot
  // end the classification.
  try {
    events::emit("broll-classify-progress", nlohmann::json{{"done", done}, {"total", total}});
  } catch (...) {
  }
}

}  // namespace tobrel::broll
