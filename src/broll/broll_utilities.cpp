/*
 * Tells which clips are gone or cached, empties the cache and serves pictures out of it. The path
 * checks first rule out an unplugged drive, so that its clips aren't taken for deleted ones. The
 * cache questions go from path to clip_stamp to the vector file; broll_thumbnails then takes the
 * frame count from those vectors and loads the frames stored beside them. Trouble with a single
 * file shows as a skipped entry, a none or a zero.
 */
#include "broll/broll_utilities.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "broll/vector_cache.hpp"
#include "diagnostics/diagnostics.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "media/bridge_common.hpp"

namespace tobrel::broll {
namespace {

namespace fs = std::filesystem;

// With the process id this gives each temporary picture its own name, so threads or processes
// making the same picture don't write into one file.
std::atomic<uint64_t> g_small_picture_counter{0};

// ENOTDIR means a parent in the path is a file, so nothing can exist below it. Other errors, such
// as EACCES, leave the question open.
bool definitely_absent(int err) { return err == ENOENT || err == ENOTDIR; }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

// The small picture of one frame, made now when it is not there yet; none on any failure.
std::optional<fs::path> small_picture(const fs::path& dir, const std::string& key, size_t index, const fs::path& frame) {
  const fs::path target = dir / fmt::format("{}-{}.s.jpg", key, index);
  // An empty file doesn't count as made and is replaced below.
  if (is_regular(target) && size_or_zero(target) > 0) return target;
  if (!is_regular(frame)) return std::nullopt;
  const fs::path temp =
      dir / fmt::format("{}-{}.s.{}-{}.tmp.jpg", key, index, ::getpid(), g_small_picture_counter.fetch_add(1));
  // A 896x504 frame becomes 192x108. The min() never enlarges, -2 keeps the shape with an even
  // height, and the quotes stop the comma from ending the filter.
  const std::string filter = fmt::format("scale='min({},iw)':-2", k_broll_small_picture_width);
  auto out = media::run_ffmpeg({"-v", "error", "-y", "-i", media::ffmpeg_input_url(frame.string()), "-frames:v", "1",
                                "-vf", filter, "-q:v", "6", media::ffmpeg_input_url(temp.string())},
                               std::chrono::seconds(60));
  std::error_code ec;
  if (out.ok() && is_regular(temp) && size_or_zero(temp) > 0) {
    // Renaming within one folder swaps the finished picture in whole, so a reader never finds a
    // half-written one under the target name.
    fs::rename(temp, target, ec);
    if (!ec) return target;
  }
  fs::remove(temp, ec);
  return std::nullopt;
}

}  // namespace

int stat_lookup(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool on_unmounted_volume(const std::string& path, std::span<const RemovableRoot> roots, const PathLookup& lookup) {
  // Resolving ".." in the text first keeps "/media/../home/a.mov" from counting as below "/media".
  // Comparing whole components then keeps "/mnt2" apart from "/mnt".
  const fs::path p = fs::path(path).lexically_normal();
  if (!p.is_absolute()) return false;
  for (const auto& root : roots) {
    const fs::path r(root.folder);
    auto it = p.begin();
    bool under = true;
    for (const auto& part : r) {
      if (it == p.end() || *it != part) {
        under = false;
        break;
      }
      ++it;
    }
    if (!under) continue;
    // For "/media/USER/DISK/a.mov" with depth 2 this builds "/media/USER/DISK", the folder whose
    // lookup decides.
    fs::path volume = r;
    unsigned taken = 0;
    for (; taken < root.depth && it != p.end(); ++taken, ++it) volume /= *it;
    // A path too short to name a volume, such as "/media/USER", says nothing about a drive under
    // this root.
    if (taken < root.depth) continue;
    return lookup(volume.string()) != 0;
  }
  return false;
}

std::vector<std::string> broll_paths_missing(const std::vector<std::string>& paths) {
  return broll_paths_missing(paths, k_removable_media_roots, stat_lookup);
}

std::vector<std::string> broll_paths_missing(const std::vector<std::string>& paths, std::span<const RemovableRoot> roots,
                                             const PathLookup& lookup) {
  std::vector<std::string> missing;
  for (const auto& path : paths) {
    const int err = lookup(path);
    if (err == 0 || !definitely_absent(err)) continue;
    // Asked only after an absence, so a clip that is present costs a single lookup.
    if (on_unmounted_volume(path, roots, lookup)) continue;
    missing.push_back(path);
  }
  return missing;
}

std::vector<std::optional<bool>> broll_cache_has(const std::vector<std::string>& paths) {
  return broll_cache_has(paths, k_removable_media_roots);
}

std::vector<std::optional<bool>> broll_cache_has(const std::vector<std::string>& paths,
                                                 std::span<const RemovableRoot> roots) {
  std::vector<std::optional<bool>> answers;
  answers.reserve(paths.size());
  for (const auto& path : paths) {
    auto stamp = on_unmounted_volume(path, roots, stat_lookup) ? std::nullopt : clip_stamp(path);
    if (!stamp) {
      answers.push_back(std::nullopt);
      continue;
    }
    // The vector file is read, not just looked for, so one that doesn't read answers false.
    answers.push_back(read_broll_vector_file(*stamp).has_value());
  }
  return answers;
}

uint64_t broll_cache_clear() {
  auto dir = broll_vector_cache_dir();
  if (!dir) return 0;
  uint64_t freed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!media::is_utf8_text(name)) continue;
    // The ".jpg" ending also covers small pictures and their ".tmp.jpg" leftovers.
    if (!name.ends_with(".vec") && !name.ends_with(".jpg") && !name.ends_with(".tmp")) continue;
    if (!is_regular(it->path())) continue;
    // Taken before the removal, since the size can't be asked for afterwards.
    const uint64_t size = size_or_zero(it->path());
    std::error_code removed;
    if (fs::remove(it->path(), removed) && !removed) freed += size;
  }
  return freed;
}

std::vector<size_t> broll_thumbnail_indices(size_t frames, size_t n) {
  std::vector<size_t> chosen;
  if (n == 0 || frames == 0) return chosen;
  // With more frames than pictures the step is above 1, so rounding never picks a frame twice: 24
  // frames and n 4 give 0, 8, 15, 23. A single picture has its own branch because n - 1 would
  // divide by zero.
  if (frames <= n) {
    for (size_t i = 0; i < frames; ++i) chosen.push_back(i);
  } else if (n == 1) {
    chosen.push_back(frames / 2);
  } else {
    for (size_t i = 0; i < n; ++i)
      chosen.push_back(static_cast<size_t>(std::round(double(i) * double(frames - 1) / double(n - 1))));
  }
  return chosen;
}

std::vector<std::string> broll_thumbnails(const std::string& path, uint64_t n, bool small) {
  std::vector<std::string> pictures;
  auto stamp = clip_stamp(path);
  if (!stamp) return pictures;
  auto vectors = read_broll_vector_file(*stamp);
  if (!vectors) return pictures;
  const auto dir = broll_vector_cache_dir();
  const std::string key = broll_vector_key(*stamp);
  for (size_t index : broll_thumbnail_indices(vectors->times_secs.size(), static_cast<size_t>(n))) {
    auto frame = frame_cache_path(*stamp, index);
    if (!frame) continue;
    std::optional<fs::path> chosen;
    if (small && dir) chosen = small_picture(*dir, key, index, *frame);
    // A small picture that can't be made falls back to the full frame.
    if (!chosen) chosen = *frame;
    auto bytes = files::read_file(*chosen);
    // A skipped frame shortens the list, so a position in it isn't a frame index.
    if (!bytes) continue;
    pictures.push_back("data:image/jpeg;base64," + commands::encode_base64(*bytes));
  }
  return pictures;
}

}  // namespace tobrel::broll
