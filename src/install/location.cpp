// Where the running tree lives, and whether to offer the move.
#include <cctype>
#include <cstdlib>
#include <string>

#include "common/files.hpp"
#include "common/log.hpp"
#include "install/install.hpp"

namespace tobrel::install {
namespace {

// Lexical components without the empty one a trailing separator leaves.
std::vector<std::string> components(const fs::path& p) {
  // Normalising is purely lexical: "/opt/../home" becomes "/home" without a look at the disk, and
  // symbolic links are not resolved.
  std::vector<std::string> out;
  for (const auto& part : p.lexically_normal()) {
    auto s = part.string();
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

// Whole-component prefix: "/ApplicationsX/a" is not below "/Applications".
bool is_below(const fs::path& path, const fs::path& dir) {
  auto p = components(path), d = components(dir);
  // A folder counts as below itself, since equal lists pass the comparison.
  if (d.size() > p.size()) return false;
  for (size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  return true;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127, hence the casts.
  for (size_t i = 0; i < s.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) return false;
  return true;
}

// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
std::string unescape_octal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits after
    // it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Empty pieces are dropped, so doubled separators and a final newline add nothing. The pieces are
// views into the argument, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whole options are compared, so "ro" is not found inside "errors=remount-ro".
bool has_option(std::string_view options, std::string_view option) {
  for (auto o : split(options, ','))
    if (o == option) return true;
  return false;
}

bool is_fuse_image(const Mount& m) {
  // The type must begin with "fuse."; the five characters are then cut off, so "fuse.squashfuse"
  // is compared as "squashfuse".
  if (m.fs_type.rfind("fuse.", 0) != 0) return false;
  std::string_view subtype = std::string_view(m.fs_type).substr(5);
  if (ends_with_nocase(subtype, ".appimage") || ends_with_nocase(m.source, ".appimage")) return true;
  for (std::string_view image_fs : {"squashfuse", "squashfuse_ll", "fuseiso", "archivemount", "fuse-archive"})
    if (subtype == image_fs) return true;
  return false;
}

bool is_loop_source(const Mount& m) { return m.source.rfind("/dev/loop", 0) == 0; }

bool is_volume(const Mount& m) {
  // The root is ruled out first. On a system whose root file system sits on a loop device, every
  // path would otherwise count as being on a volume.
  if (m.mount_point == "/") return false;
  for (const char* root : {"/media", "/run/media", "/mnt"})
    if (is_below(m.mount_point, root)) return true;
  return is_loop_source(m) || is_fuse_image(m);
}

std::optional<Mount> mount_at(const fs::path& point, std::span<const Mount> mounts) {
  std::optional<Mount> found;  // a later line for the same point covers the earlier one
  for (const auto& m : mounts)
    if (fs::path(m.mount_point).lexically_normal() == point.lexically_normal()) found = m;
  return found;
}

}  // namespace

std::string_view location_word(InstallLocation location) {
  switch (location) {
    case InstallLocation::applications: return "applications";
    case InstallLocation::disk_image: return "disk-image";
    case InstallLocation::translocated: return "translocated";
    case InstallLocation::downloads: return "downloads";
    case InstallLocation::other: return "other";
  }
  // Reached only for a value outside the enumeration, as each named one returns above.
  return "other";
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  for (auto line : split(text, '\n')) {
    auto fields = split(line, ' ');
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // The first six fields are fixed and any number of optional ones may follow, so the search for
    // "-" starts at index 6. With one optional field the dash is at 7, the type at 8 and the
    // source at 9. A line with no dash, or with fewer than two fields after it, is skipped.
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    Mount m;
    m.mount_point = unescape_octal(fields[4]);
    m.fs_type = unescape_octal(fields[dash + 1]);
    m.source = unescape_octal(fields[dash + 2]);
    // A mount can be read-only by its own options or by those of its file system; either is
    // enough. The latter field may be absent, hence the length check.
    m.read_only = has_option(fields[5], "ro") || (dash + 3 < fields.size() && has_option(fields[dash + 3], "ro"));
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// When the list is empty no path can be on a volume, so the classification rests on the folder
// tests alone.
std::vector<Mount> read_mounts() {
  auto text = files::read_file("/proc/self/mountinfo");
  return text ? parse_mountinfo(*text) : std::vector<Mount>{};
}

std::optional<Mount> volume_of(const fs::path& path, std::span<const Mount> mounts) {
  std::optional<Mount> best;
  for (const auto& m : mounts) {
    if (!is_volume(m) || !is_below(path, m.mount_point)) continue;
    // Both mounts contain the path, so the one with more components is the inner one. At equal
    // depth they share a mount point, and ">=" lets the later line win, as in mount_at.
    if (!best || components(m.mount_point).size() >= components(best->mount_point).size()) best = m;
  }
  return best;
}

// A writable loop mount is still a volume for volume_of but not an image here, and check_location
// then offers no move.
bool is_disk_image(const Mount& mount) { return mount.read_only && (is_loop_source(mount) || is_fuse_image(mount)); }

// The order of the tests decides overlapping cases. A tree in ~/Applications counts as installed
// even when that folder is on a volume of its own, while one in a Downloads folder on a mounted
// volume gives disk_image, because volumes are tested before Downloads. The disk_image result
// means any volume; check_location later tells real images from other disks.
InstallLocation classify_install_location(const fs::path& bundle, const std::optional<fs::path>& home,
                                          std::span<const Mount> mounts) {
  for (const auto& part : components(bundle))
    if (part == "AppTranslocation") return InstallLocation::translocated;
  if (is_below(bundle, system_applications_dir)) return InstallLocation::applications;
  if (home && is_below(bundle, *home / "Applications")) return InstallLocation::applications;
  if (volume_of(bundle, mounts)) return InstallLocation::disk_image;
  if (home && is_below(bundle, *home / "Downloads")) return InstallLocation::downloads;
  return InstallLocation::other;
}

std::optional<fs::path> bundle_of_executable(const fs::path& executable) {
  auto bin = executable.parent_path();
  // A relative "bin/tobrel" gives the parent "bin", which has no parent of its own, so no tree can
  // be named and the result is none.
  if (bin.filename() != "bin" || !bin.has_parent_path() || bin.parent_path() == bin) return std::nullopt;
  auto bundle = bin.parent_path();
  std::error_code ec;
  // With the error code overload, a failed lookup reads as no manifest instead of throwing.
  if (!fs::is_regular_file(bundle / std::string(manifest_name), ec)) return std::nullopt;
  return bundle;
}

Result<std::optional<fs::path>> resolve_translocated_original(const fs::path&) {
  return fail("SecTranslocate functions not found");
}

MovePlan disk_image_prompt(const fs::path& bundle, std::span<const Mount> mounts) {
  // The last value is the move flag: false means copy only, since a tree on a read-only image
  // cannot be renamed away.
  MovePlan plan{bundle, std::nullopt, std::string(disk_image_text), false};
  if (auto volume = volume_of(bundle, mounts)) plan.volume = fs::path(volume->mount_point);
  return plan;
}

// Runs in three steps: find the tree, classify and log its location, then choose a plan. A plan
// that names a volume has to pass one more test at the end. None means that nothing is to be
// offered, either because the tree is in place, or because it is in a location that is left alone.
std::optional<MovePlan> check_location(const LocationInputs& in) {
  auto bundle = bundle_of_executable(in.executable);
  if (!bundle) return std::nullopt;
  auto location = classify_install_location(*bundle, in.home, in.mounts);

  std::optional<fs::path> original;
  if (location == InstallLocation::translocated) {
    auto resolved = in.resolve_original(*bundle);
    // A lookup can succeed and still hold no path; original then stays empty, just as after a
    // failure, but nothing is logged about it.
    if (resolved) original = *resolved;
    else logf("[install]", "translocation original unresolved: {}", resolved.error());
  }
  if (original)
    logf("[install]", "location={} path={} original={}", location_word(location), bundle->string(), original->string());
  else
    logf("[install]", "location={} path={}", location_word(location), bundle->string());

  std::optional<MovePlan> plan;
  switch (location) {
    case InstallLocation::applications:
    case InstallLocation::other: return std::nullopt;
    case InstallLocation::disk_image: plan = disk_image_prompt(*bundle, in.mounts); break;
    case InstallLocation::downloads: plan = MovePlan{*bundle, std::nullopt, std::string(downloads_text), true}; break;
    case InstallLocation::translocated: {
      if (!original) {
        // The real location is unknown, so the running tree itself becomes the source and is only
        // copied.
        plan = MovePlan{*bundle, std::nullopt, std::string(elsewhere_text), false};
        break;
      }
      // The original is classified again, as it may lie on an image, in Downloads or already in
      // place. The plans below use its path, not that of the running tree. An "other" location
      // leads to an offer here, though it does not for a tree that runs directly from one.
      switch (classify_install_location(*original, in.home, in.mounts)) {
        case InstallLocation::applications:
        case InstallLocation::translocated: return std::nullopt;
        case InstallLocation::disk_image: plan = disk_image_prompt(*original, in.mounts); break;
        case InstallLocation::downloads: plan = MovePlan{*original, std::nullopt, std::string(downloads_text), true}; break;
        case InstallLocation::other: plan = MovePlan{*original, std::nullopt, std::string(elsewhere_text), true}; break;
      }
      break;
    }
  }

  // A volume that is not a mounted image (a USB disk, a network share) is left alone.
  if (plan && plan->volume) {
    // For a tree on a USB disk at /media/stick, volume_of accepts the mount by its folder, so the
    // location reads disk_image. This lookup fetches the mount again to ask whether it is
    // read-only and comes from a loop device or FUSE image; the USB disk fails that and no move is
    // offered.
    auto mount = mount_at(*plan->volume, in.mounts);
    if (!mount) {
      plan->volume.reset();  // nothing to eject later
    } else if (!is_disk_image(*mount)) {
      logf("[install]", "{} is a volume, not a disk image — left alone", bundle->string());
      return std::nullopt;
    }
  }
  return plan;
}

std::optional<fs::path> home_from_env() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise user_layout would build the relative path
  // "Applications", which depends on the working directory.
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

std::optional<Layout> user_layout(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return Layout{*home / "Applications"};
}

// Process 4321 gets ".Tobrel-incoming-4321.app". The folder lies beside the final target, and the
// process id in its name keeps two running processes from sharing one staging folder.
fs::path Layout::staging(pid_t pid) const {
  return applications_dir / (std::string(staging_prefix) + std::to_string(pid) + std::string(staging_suffix));
}

}  // namespace tobrel::install
