#pragma once
// Where the program is installed, and moving it into the user's applications folder.
//
// The program ships as an installed tree ("Tobrel/" with bin/tobrel, resources/ and a SHA-256
// manifest of every file, as `cmake --install` lays it out). At each start the shell sweeps up
// staging folders an interrupted move left behind, works out where the running tree lives and,
// when it runs from a download or a mounted image, offers to move it into ~/Applications. This
// header holds every decision and file operation of that flow; the alert, the deferred main-loop
// source and the relaunch live in src/shell/install_prompt.cpp. Nothing here touches GTK; the
// functions are called on the main thread but keep no state of their own.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::install {

namespace fs = std::filesystem;

inline constexpr std::string_view bundle_name = "Tobrel";
inline constexpr std::string_view staging_prefix = ".Tobrel-incoming-";
inline constexpr std::string_view staging_suffix = ".app";
inline constexpr std::string_view manifest_name = "manifest.sha256";
// The system-wide applications folder; a tree below it never asks to move.
inline constexpr std::string_view system_applications_dir = "/opt";

// ---- where the tree runs from ----------------------------------------------------------------

enum class InstallLocation { applications, disk_image, translocated, downloads, other };
std::string_view location_word(InstallLocation location);

// One line of /proc/self/mountinfo, the parts the location check reads.
struct Mount {
  std::string mount_point;
  std::string source;
  std::string fs_type;
  bool read_only = false;
};
std::vector<Mount> parse_mountinfo(std::string_view text);
std::vector<Mount> read_mounts();  // empty when /proc/self/mountinfo cannot be read

// The innermost mount holding the path that counts as a volume (the counterpart of a folder
// below /Volumes): mounted below /media, /run/media or /mnt, or from a loop device or a FUSE image.
std::optional<Mount> volume_of(const fs::path& path, std::span<const Mount> mounts);
// A mounted disk image: read-only, from a loop device or a FUSE image (AppImage, squashfuse...).
bool is_disk_image(const Mount& mount);

InstallLocation classify_install_location(const fs::path& bundle, const std::optional<fs::path>& home,
                                          std::span<const Mount> mounts);

// The installed tree an executable belongs to: it sits in "bin" of a folder holding the
// manifest. None for a build run in place, which is never prompted.
std::optional<fs::path> bundle_of_executable(const fs::path& executable);

// The real path of a translocated tree; none when the tree is not translocated. Linux never
// translocates, so the lookup always fails with its message.
Result<std::optional<fs::path>> resolve_translocated_original(const fs::path& bundle);

inline constexpr std::string_view disk_image_text =
    "Tobrel is running from the downloaded disk image. Move it into Applications so it keeps working after you "
    "eject the disk image, and so sign-in links open it.";
inline constexpr std::string_view downloads_text =
    "Tobrel is running from your Downloads folder. Move it into Applications so sign-in links open it and updates "
    "go where you expect.";
inline constexpr std::string_view elsewhere_text =
    "Tobrel isn't running from your Applications folder. Move it into Applications so sign-in links open it and "
    "updates go where you expect.";

// What the deferred prompt needs besides the shell's handles.
struct MovePlan {
  fs::path source;                    // the tree to move or copy
  std::optional<fs::path> volume;     // the image to eject after the relaunch
  std::string informative_text;
  bool move = false;                  // true: rename first; false: copy only
};

MovePlan disk_image_prompt(const fs::path& bundle, std::span<const Mount> mounts);

struct LocationInputs {
  fs::path executable;
  std::optional<fs::path> home;
  std::vector<Mount> mounts;
  std::function<Result<std::optional<fs::path>>(const fs::path&)> resolve_original = resolve_translocated_original;
};
// The location check: logs where the tree runs and gives the prompt to schedule, if any.
std::optional<MovePlan> check_location(const LocationInputs& in);

// ---- the applications folder, the sweep and the move -----------------------------------------

struct Layout {
  fs::path applications_dir;  // ~/Applications
  fs::path target() const { return applications_dir / std::string(bundle_name); }
  fs::path staging(pid_t pid) const;
};
// ~/Applications of the home folder; none when the home folder is unknown.
std::optional<Layout> user_layout(const std::optional<fs::path>& home);
std::optional<fs::path> home_from_env();  // $HOME when set and not empty

// The process id a staging folder's name carries; none for any other name.
std::optional<uint32_t> incoming_pid(std::string_view file_name);

bool process_is_alive(int64_t pid);
bool path_exists_no_follow(const fs::path& path);

// A recursive copy keeping modes, times and links (`cp -a`); on failure the destination is deleted.
Result<void> copy_tree(const fs::path& source, const fs::path& destination);
// The user's Trash through GIO.
Result<void> move_to_trash(const fs::path& path);
// Removes the download-origin marks browsers set (user.xdg.origin.url, user.xdg.referrer.url).
Result<void> clear_download_marks(const fs::path& root);

// The manifest of an installed tree: one "{sha256}  {relative path}" line per file, sorted; a
// symbolic link is hashed as "symlink\n" followed by its target. The manifest leaves itself out.
Result<std::string> build_manifest(const fs::path& root);
// Writes the manifest of the whole tree, or of the given files only (what one install laid out,
// so installing into a shared prefix never hashes everything else there).
Result<void> write_manifest(const fs::path& root, std::span<const fs::path> only = {});
// Every file of the tree matches the manifest inside it, and nothing is missing or added.
Result<void> verify_manifest(const fs::path& root);

// The file operations of the sweep and the move; tests replace single ones.
struct Ops {
  std::function<int(const fs::path&, const fs::path&)> rename;  // 0, else errno
  std::function<Result<void>(const fs::path&)> verify = verify_manifest;
  std::function<Result<void>(const fs::path&, const fs::path&)> copy = copy_tree;
  std::function<Result<void>(const fs::path&)> trash = move_to_trash;
  std::function<Result<void>(const fs::path&)> clear_marks = clear_download_marks;
  std::function<bool(int64_t)> alive = process_is_alive;
  Ops();
};

// Finishes or clears staging folders left by earlier processes; gives the lines it logged.
std::vector<std::string> sweep_incoming_copies(const Layout& layout, pid_t own_pid, const Ops& ops = {});

std::string roll_back_staging(bool moved, const fs::path& staging, const fs::path& source, const std::string& message,
                              const Ops& ops = {});

// Stages the tree, verifies it, sends an old copy to the Trash and puts the new one in place.
// The error is the final message (after any roll back).
Result<void> move_into_applications(const MovePlan& plan, const std::optional<Layout>& layout, pid_t own_pid,
                                    const Ops& ops = {});

// The /bin/sh script that waits for the old process and starts the new copy: positional
// parameters process id, target tree, volume to eject (may be empty).
extern const char* const relaunch_script;

}  // namespace tobrel::install
