/*
 * Samples a clip into JPEG frames, has each one embedded and stores the result.
 * classify_broll_clip leads: it looks in the cache, settles the clip's kind and length, lays out
 * the sample times, grabs the frames and only then starts the sorter. The kind decides where the
 * length comes from, how far apart the samples lie and which grabber runs. Grabbed files live only
 * until their bytes are in memory, and nothing enters the cache until every gathered frame has its
 * vector.
 */
#include "broll/frame_sampling.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "broll/embedding_client.hpp"
#include "commands/metadata/frame_grabbers.hpp"
#include "broll/sorter.hpp"
#include "broll/vector_cache.hpp"
#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/clip_probe.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/text_parse.hpp"

namespace tobrel::broll {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_frames_folder = "tobrel_broll_frames";
// Sample times are whole milliseconds, so a gap this small can only be floating-point noise, never
// two separate samples.
constexpr double k_same_time = 1e-9;
// How far a length given by the caller may pass the measured one (containers disagree slightly).
constexpr double k_length_slack = 0.01;

// Matches the three decimals that grab_with_ffmpeg passes on, so the stored time is the one asked
// for.
double round_millis(double secs) { return std::round(secs * 1000.0) / 1000.0; }

std::string extension_of(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return lower_ascii(ext);
}

// The .mxf container holds other codecs too, so the codec inside decides.
std::optional<media::XocnClipInfo> xocn_info(const std::string& path) {
  auto info = media::read_xocn_clip_info(path);
  if (!info || info->codec != "XOCN") return std::nullopt;
  return info;
}

// Each time is compared with the last one kept, which finds every duplicate only because the list
// is sorted first.
void sort_and_dedupe(std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  std::vector<double> kept;
  for (double t : times)
    if (kept.empty() || std::abs(t - kept.back()) > k_same_time) kept.push_back(t);
  times = std::move(kept);
}

// The camera-RAW record of a clip, for its length and resolution; none for the other kinds.
std::optional<Result<media::FileMetadata>> raw_metadata(const std::string& path, BrollClipKind kind) {
  // The two layers say different things: an outer none means the kind has no record here and
  // ffprobe should be asked, while a failed inner Result means the record was tried and couldn't
  // be read.
  switch (kind) {
    case BrollClipKind::braw:
      return media::read_braw_metadata(path);
    case BrollClipKind::r3d:
      return media::read_r3d_metadata(path);
    case BrollClipKind::xocn:
      if (auto info = xocn_info(path)) return media::read_xocn_metadata(path, *info);
      return Result<media::FileMetadata>(fail("This clip isn't X-OCN."));
    default:
      return std::nullopt;
  }
}

double probed_length(const std::string& path) {
  auto out = media::run_ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  std::string text = out.out_text();
  std::string_view view = trim_blank(text);
  // Output such as "12.480000" is used up to the first comma, if there is one. Text that isn't a
  // number, "N/A" for example, gives 0, which the caller takes as an unknown length.
  view = view.substr(0, view.find(','));
  return parse_f64(view).value_or(0.0);
}

Result<std::string> read_and_remove(const fs::path& file) {
  auto bytes = files::read_file(file);
  std::error_code ec;
  // Removed whether or not the read worked, so failed frames don't pile up in the folder.
  fs::remove(file, ec);
  if (!bytes) return fail(fmt::format("Couldn't read the frame: {}", bytes.error()));
  return bytes;
}

Result<std::string> grab_with_ffmpeg(const std::string& path, const fs::path& folder, double t) {
  // Our own name, never the clip's stem: ffmpeg's image writer would expand a "%" in it.
  static std::atomic<uint64_t> counter{0};
  fs::path frame = folder / fmt::format("frame_{}_{}.jpg", ::getpid(), counter.fetch_add(1));
  // The longer side becomes 896 and -2 derives the other as an even number: 3840x2160 gives
  // 896x504 and 2160x3840 gives 504x896. Smaller clips are scaled up to the same size.
  const std::string filter = fmt::format("scale=w='if(gte(iw,ih),{0},-2)':h='if(gte(iw,ih),-2,{0})'",
                                         k_broll_frame_long_side);
  // With -ss before -i ffmpeg seeks in the input instead of decoding everything up to t, which
  // matters for samples late in a long clip.
  auto out = media::run_ffmpeg({"-y", "-ss", media::fixed_decimals(t, 3), "-i", media::ffmpeg_input_url(path),
                                "-frames:v", "1", "-update", "1", "-q:v", "2", "-vf", filter, frame.string()},
                               std::chrono::seconds(120));
  if (!out.ok()) {
    std::error_code ec;
    fs::remove(frame, ec);
    return fail(fmt::format("FFmpeg frame grab failed: {}", trim_blank(media::ffmpeg_failure_text(out))));
  }
  auto bytes = TOBREL_TRY(read_and_remove(frame));
  // Success from ffmpeg doesn't prove there is a picture: a missing file has already failed in
  // read_and_remove, an empty one fails here.
  if (bytes.empty()) return fail("FFmpeg wrote an empty frame.");
  return bytes;
}

}  // namespace

BrollClipKind broll_clip_kind(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext == "braw") return BrollClipKind::braw;
  if (ext == "r3d") return BrollClipKind::r3d;
  if (ext == "mov" && media::probe_video_codec(path)) return BrollClipKind::prores_raw;
  if (ext == "mxf" && xocn_info(path)) return BrollClipKind::xocn;
  return BrollClipKind::other;
}

double broll_sample_step(BrollClipKind kind) { return kind == BrollClipKind::other ? 5.0 : 10.0; }

// Puts a sample in the centre of each step and works the clip's middle in. For 12 s and a step of
// 5 the centres are 2.5 and 7.5; the middle, 6, replaces 7.5 and leaves 2.5 and 6. The length must
// be finite or the loop wouldn't end.
std::vector<double> broll_sample_times(double d, double s) {
  const double middle = round_millis(d * 0.5);
  const double half = s * 0.5;
  // Clips no longer than half a step get the middle alone. Written as negations so that NaN lands
  // here too; past this line the first centre lies inside the clip, so times is never empty.
  if (!(d > half) || !(s > 0)) return {middle};

  std::vector<double> times;
  for (uint64_t k = 0; s * (static_cast<double>(k) + 0.5) < d; ++k)
    times.push_back(round_millis(s * (static_cast<double>(k) + 0.5)));
  size_t nearest = 0;
  for (size_t i = 1; i < times.size(); ++i)
    if (std::abs(times[i] - middle) < std::abs(times[nearest] - middle)) nearest = i;
  // A centre less than half a step away gives its place to the middle, which avoids two nearly
  // equal frames. At 20 s and a step of 10 the centres 5 and 15 are both exactly 5 away, so 10 is
  // added between them.
  if (std::abs(times[nearest] - middle) < half)
    times[nearest] = middle;
  else
    times.push_back(middle);
  sort_and_dedupe(times);

  if (times.size() > k_broll_max_samples) {
    std::vector<double> others;
    for (double t : times)
      if (std::abs(t - middle) > k_same_time) others.push_back(t);
    // The middle is set aside so that thinning can't lose it, and 23 of the others are picked
    // evenly, first and last included. For 300 s and a step of 5 there are 60 others, taken at 0,
    // 3, 5 and so on up to 59. At least 24 others remain at this point, so no index repeats.
    const size_t n = others.size();
    std::vector<double> picked;
    for (size_t j = 0; j + 1 < k_broll_max_samples; ++j)
      picked.push_back(others[static_cast<size_t>(std::round(static_cast<double>(j) * static_cast<double>(n - 1) /
                                                             static_cast<double>(k_broll_max_samples - 2)))]);
    picked.push_back(middle);
    sort_and_dedupe(picked);
    times = std::move(picked);
  }
  return times;
}

uint32_t broll_target_width(std::string_view resolution) {
  size_t cut = resolution.find('x');
  size_t cut_len = 1;
  // The multiplication sign takes two bytes in UTF-8, so the height starts two bytes on; whichever
  // separator comes first is used.
  if (size_t times = resolution.find("\xC3\x97"); times != std::string_view::npos && times < cut) {
    cut = times;
    cut_len = 2;
  }
  if (cut == std::string_view::npos) return k_broll_frame_long_side;
  auto w = parse_int<uint32_t>(trim_blank(resolution.substr(0, cut)));
  auto h = parse_int<uint32_t>(trim_blank(resolution.substr(cut + cut_len)));
  // Landscape and square clips have their long side as the width, so they need no scaling here.
  if (!w || !h || *w == 0 || *w >= *h) return k_broll_frame_long_side;
  // "2160 x 3840" gives 2160 * 896 / 3840 = 504. The lower bound of 1 is for extremely narrow
  // shapes that would round to 0.
  double scaled = std::round(static_cast<double>(*w) * k_broll_frame_long_side / static_cast<double>(*h));
  return std::max<uint32_t>(static_cast<uint32_t>(scaled), 1);
}

Result<std::string> grab_broll_frame(const std::string& path, BrollClipKind kind, uint32_t width, double t) {
  // Private to this user (0700), unlike a shared temporary folder.
  auto folder = media::private_cache_folder(k_frames_folder);
  if (!folder) return fail(fmt::format("Couldn't create the B-roll frame folder: {}", folder.error()));
  if (kind == BrollClipKind::other) return grab_with_ffmpeg(path, *folder, t);

  // A grabber answers a file already bearing its name; only a frame this call wrote may count.
  std::error_code ec;
  // The name must be built from the same path, width and time that the grabber gets below, or an
  // old frame would stay and be answered as new.
  fs::remove(*folder / media::raw_frame_name(path, width, t), ec);
  Result<std::string> file = [&] {
    // The kind "other" has already returned, so the default stands for braw alone.
    switch (kind) {
      case BrollClipKind::r3d: return media::grab_r3d_frame(path, folder->string(), width, t);
      case BrollClipKind::prores_raw: return media::grab_prores_raw_frame(path, folder->string(), width, t);
      case BrollClipKind::xocn: return media::grab_xocn_frame(path, folder->string(), width, t);
      default: return media::grab_braw_frame(path, folder->string(), width, t);
    }
  }();
  if (!file) return fail(file.error());
  return read_and_remove(*file);
}

Result<EmbeddedClip> classify_broll_clip(const std::string& path, std::optional<double> duration_secs) {
  return classify_broll_clip(path, duration_secs, grab_broll_frame);
}

Result<EmbeddedClip> classify_broll_clip(const std::string& path, std::optional<double> duration_secs,
                                         const BrollFrameGrab& grab) {
  // Taken before any reading and used again for the writes at the end, so the results are filed
  // under the state the file had when work began.
  auto stamp = clip_stamp(path);
  if (!stamp) return fail("This clip is offline or can't be read, so it wasn't sorted.");
  if (auto cached = read_broll_vector_file(*stamp))
    return EmbeddedClip{path, static_cast<uint32_t>(cached->vectors.size()), true, 0, 0};

  const BrollClipKind kind = broll_clip_kind(path);
  double length = 0;
  // A RAW record that fails leaves the length at 0 without trying ffprobe, and the checks below
  // then refuse the clip.
  if (auto record = raw_metadata(path, kind)) {
    if (*record) length = (*record)->duration_secs;
  } else {
    length = probed_length(path);
  }
  const bool measured = length > 0 && std::isfinite(length);
  // A given length of zero or less is ignored in favour of the measured one. For a measured 60 s,
  // up to 60 * 1.01 + 1 = 61.6 s is accepted; a shorter one passes and limits the samples to that
  // part.
  if (duration_secs && *duration_secs > 0) {
    // The samples are laid out over the given length, so one no clip has would ask for
    // unbounded frames; the clip's own length bounds it.
    if (!std::isfinite(*duration_secs) || !measured || *duration_secs > length * (1 + k_length_slack) + 1.0)
      return fail(fmt::format("durationSecs {} is not this clip's length ({}), so it wasn't sorted.", *duration_secs,
                              measured ? fmt::format("{:.3f} s", length) : std::string("unknown")));
    length = *duration_secs;
  }
  if (!(length > 0) || !std::isfinite(length))
    return fail("Tobrel couldn't read this clip's length, so it wasn't sorted.");

  const auto times = broll_sample_times(length, broll_sample_step(kind));
  uint32_t width = k_broll_frame_long_side;
  // These are the kinds raw_metadata has a record for; ProRes RAW keeps the long side as its
  // width, and the ffmpeg grab doesn't use the width at all.
  if (kind == BrollClipKind::braw || kind == BrollClipKind::r3d || kind == BrollClipKind::xocn)
    if (auto record = raw_metadata(path, kind); record && *record && (*record)->resolution)
      width = broll_target_width(*(*record)->resolution);

  const auto extract_start = Clock::now();
  std::vector<double> frame_times;
  std::vector<std::string> pictures;
  std::optional<std::string> last_failure;
  // A time that can't be grabbed is passed over. Both lists grow together, so entry k of each
  // belongs to the same frame, and the last error is told only when no frame came through.
  for (double t : times) {
    auto bytes = grab(path, kind, width, t);
    if (!bytes) {
      last_failure = bytes.error();
      continue;
    }
    frame_times.push_back(t);
    pictures.push_back(std::move(*bytes));
  }
  if (pictures.empty()) return fail(last_failure.value_or("No frame could be read from this clip."));
  const double extract_secs = std::chrono::duration<double>(Clock::now() - extract_start).count();

  // Left until there is a picture to embed, so an unreadable clip never starts the sorter. The
  // embedding clock starts after it, which keeps the startup out of embed_secs.
  if (auto started = start_sorter(); !started) return fail(started.error());
  const auto embed_start = Clock::now();
  BrollFrameVectors frames{frame_times, {}};
  for (const auto& picture : pictures) {
    auto answer = TOBREL_TRY(embed_inputs(nlohmann::json{{"input", nlohmann::json::array({picture_input(picture)})}}));
    // Asking for exactly one vector is what makes front() valid below.
    auto vectors = TOBREL_TRY(read_embeddings_answer(answer, 1));
    // Refused before anything is written, so the cache never receives vectors of another length
    // from here.
    if (vectors.front().size() != k_broll_vector_values)
      return fail(fmt::format("The sorter answered a vector of {} values for this clip; the model's have {}.",
                              vectors.front().size(), k_broll_vector_values));
    frames.vectors.push_back(std::move(vectors.front()));
  }
  const double embed_secs = std::chrono::duration<double>(Clock::now() - embed_start).count();

  // k counts the frames that were grabbed, not the planned times: if 15 fails out of 5, 15 and 25,
  // frames 0 and 1 are those at 5 and 25. broll_thumbnails finds the pictures by the same
  // numbering.
  for (size_t k = 0; k < pictures.size(); ++k)
    if (auto target = frame_cache_path(*stamp, k)) write_broll_cache_file(*target, pictures[k]);
  // Written after the pictures because a readable vector file is what marks the clip as done; the
  // other order could show a clip as cached before its pictures are there.
  write_broll_vector_file(*stamp, frames);

  return EmbeddedClip{path, static_cast<uint32_t>(pictures.size()), false, extract_secs, embed_secs};
}

}  // namespace tobrel::broll
