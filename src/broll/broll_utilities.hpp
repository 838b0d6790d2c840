#pragma once
// The small B-roll services around embedding and sorting: a clip's small pictures, which clips
// vanished from disk, which still have vectors cached, and emptying the cache. Blocking; the
// commands run them on the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::broll {

// A folder under which each volume is mounted `depth` components down: "/media/USER/NAME" is
// {"/media", 2}. A clip below a volume folder that is absent lives on an unplugged drive.
struct RemovableRoot {
  std::string_view folder;
  unsigned depth = 1;
};
inline constexpr RemovableRoot k_removable_media_roots[] = {
    {"/media", 2}, {"/run/media", 2}, {"/mnt", 1}, {"/Volumes", 1}};

// 0 when the path (links followed) can be looked up, else the errno of the failure.
using PathLookup = std::function<int(const std::string& path)>;
int stat_lookup(const std::string& path);

// Whether the path lies under one of the roots on a volume whose folder cannot be looked up.
bool on_unmounted_volume(const std::string& path, std::span<const RemovableRoot> roots, const PathLookup& lookup);

// The paths that are definitely gone (no such file or folder) from a drive that is present,
// in the given order. A lookup failing for another reason (a permission, say) is not an absence.
std::vector<std::string> broll_paths_missing(const std::vector<std::string>& paths);
std::vector<std::string> broll_paths_missing(const std::vector<std::string>& paths, std::span<const RemovableRoot> roots,
                                             const PathLookup& lookup);

// Per path: none when it cannot be looked up (an unplugged drive, to the page), else whether the
// cache holds its vectors for the file as it is now.
std::vector<std::optional<bool>> broll_cache_has(const std::vector<std::string>& paths);
std::vector<std::optional<bool>> broll_cache_has(const std::vector<std::string>& paths,
                                                 std::span<const RemovableRoot> roots);

// Removes the cache folder's vector files, pictures and leftover temporary files (not in
// subfolders); the bytes freed.
uint64_t broll_cache_clear();

// Width of a small picture (the frame's own when narrower).
inline constexpr int k_broll_small_picture_width = 192;

// Which of t sampled frames to show for n pictures: all when t <= n, the middle for n 1, else
// n evenly spread with the first and the last.
std::vector<size_t> broll_thumbnail_indices(size_t frames, size_t n);

// "data:image/jpeg;base64,..." per chosen frame whose picture can be read; small pictures are
// made once beside the frames and reused.
std::vector<std::string> broll_thumbnails(const std::string& path, uint64_t n, bool small);

}  // namespace tobrel::broll
