// Folder scans, the file manager, and data URIs of files the program made.
#include "commands/metadata/media_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>

#include "diagnostics/diagnostics.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/output_names.hpp"
#include "commands/metadata/camera_raw.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::media {

namespace {

// Both lists are matched exactly, so entries must be lower case and carry no dot.
constexpr std::array<std::string_view, 16> k_video_extensions = {"mov", "mp4",  "mxf", "avi", "mkv", "m4v",  "mpg", "mpeg",
                                                                 "ts",  "mts",  "m2ts", "r3d", "braw", "ari", "dng", "cine"};
constexpr std::array<std::string_view, 10> k_audio_extensions = {"wav", "bwf", "aif", "aiff", "mp3",
                                                                 "aac", "flac", "m4a", "ogg", "wma"};

// --- folder scan -----------------------------------------------------------------------------

struct Walk {
  // The walk adds to the caller's FolderScan as it goes, so whatever was found before a failure is
  // already recorded there.
  FolderScan& scan;
  // Device and inode together identify a folder, since inode numbers repeat across file systems.
  std::set<std::pair<dev_t, ino_t>> visited;
};

std::string join(const std::string& folder, const std::string& name) {
  // Avoids a doubled slash when the folder is "/" or was given with a trailing one.
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Lists one folder; a failure below the dropped folder is noted and the walk goes on.
Result<void> walk_folder(Walk& w, const std::string& folder, bool top) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    std::string why = files::os_error_text(errno);
    if (top) return fail(fmt::format("Failed to read directory {}: {}", folder, why));
    w.scan.skipped.push_back(fmt::format("{}: {}", folder, why));
    return {};
  }
  // Closes the folder on every return. The handle stays open while subfolders are walked, so the
  // walk holds one descriptor per level of depth.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno == 0) break;
      std::string why = files::os_error_text(errno);
      if (top) return fail("Directory entry error: " + why);
      w.scan.skipped.push_back(fmt::format("{}: {}", folder, why));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A hidden folder adds one to the count and nothing below it is visited.
    if (name[0] == '.' && process::is_valid_utf8(name)) {
      ++w.scan.hidden;
      continue;
    }
    std::string child = join(folder, name);
    // stat follows links, so a linked file or folder is judged by its target. That is also why the
    // walk needs the visited set to end.
    struct stat st;
    if (::stat(child.c_str(), &st) != 0) continue;  // a dangling link is no media
    if (S_ISDIR(st.st_mode)) {
      // A folder reachable by two paths is listed under whichever the walk meets first. The second
      // is noted and not entered, which stops a link to a parent from looping forever.
      if (!w.visited.insert({st.st_dev, st.st_ino}).second) {
        w.scan.skipped.push_back(child + ": already scanned (a link back into the folder)");
        continue;
      }
      if (auto sub = walk_folder(w, child, false); !sub) return sub;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    auto ext = file_extension(name);
    // The extension is lowered first, so "CLIP.MOV" passes as "mov".
    if (!ext || !is_media_extension(lower_ascii(*ext)) || !process::is_valid_utf8(child)) continue;
    w.scan.media.push_back(child);
  }
  return {};
}

// "{parent}|{prefix}" for a segment "{prefix}_{digits}.R3D"; none for a file outside a group.
std::optional<std::string> r3d_group_key(const std::string& path) {
  fs::path p(path);
  std::string stem = p.stem().string();
  if (!process::is_valid_utf8(stem)) return std::nullopt;
  auto cut = stem.rfind('_');
  // A stem ending in "_" has no digits after it. It must be caught here, because all_of over an
  // empty range is true and would accept it.
  if (cut == std::string::npos || cut + 1 == stem.size()) return std::nullopt;
  if (!std::all_of(stem.begin() + static_cast<long>(cut) + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::string parent = p.parent_path().string();
  if (!process::is_valid_utf8(parent)) parent.clear();
  // "/m/A001_C002_003.R3D" gives "/m|A001_C002", so segments group only with others in the same
  // folder.
  return parent + "|" + stem.substr(0, cut);
}

// --- file manager ----------------------------------------------------------------------------

// Types whose default "application" would run the file itself or install what it holds; the
// desktop decides by the content type, so that is what is checked, whatever the name says.
constexpr std::array<const char*, 20> k_runnable_types = {
    "application/x-desktop",           "application/x-executable",       "application/x-sharedlib",
    "application/x-shellscript",       "application/x-pie-executable",   "application/vnd.appimage",
    "application/x-iso9660-appimage",  "application/x-ms-dos-executable", "application/x-msdownload",
    "application/x-java-archive",      "application/x-java-jnlp-file",   "application/x-msi",
    "application/vnd.debian.binary-package", "application/x-rpm",        "application/x-source-rpm",
    "application/vnd.flatpak",         "application/vnd.flatpak.ref",    "application/vnd.flatpak.repo",
    "application/vnd.snap",            "application/vnd.android.package-archive"};

Result<struct stat> existing_absolute(const std::string& path) {
  // g_filename_to_uri accepts only absolute paths, so a relative one is refused early with a clear
  // reason. The stat result is returned so callers can test the file type without asking again.
  if (path.empty() || path[0] != '/') return fail(std::string("not an absolute path"));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(files::os_error_text(errno));
  return st;
}

std::optional<std::string> runnable_reason(const std::string& path, const struct stat& st) {
  // Folders must leave before the mode test below, because their execute bits mean permission to
  // enter and are normally set.
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return "only files and folders are opened";
  // One execute bit is enough to refuse, whichever of owner, group or others it is for.
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return "executable files are not opened";
  // "x.desktop " and "x.desktop." are desktop entries to a reader of the name too.
  std::string name = path;
  while (!name.empty() && (std::isspace(static_cast<unsigned char>(name.back())) || name.back() == '.')) name.pop_back();
  if (lower_extension(name) == "desktop") return "desktop entries are not opened";
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  // Starts as a refusal and is cleared only once a content type has been read, so a failed query
  // ends in a refusal.
  std::optional<std::string> why = "the file's type could not be read";
  if (info) {
    const char* type = g_file_info_get_content_type(info);
    if (type) why.reset();
    // g_content_type_is_a also matches subtypes, so a type derived from a listed one is refused
    // too. The type string belongs to info, so the reason copies it before info is released.
    for (const char* runnable : k_runnable_types)
      if (type && g_content_type_is_a(type, runnable)) why = std::string("files of the type ") + type + " are not opened";
    g_object_unref(info);
  }
  g_object_unref(file);
  return why;
}

Result<void> launch_default(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return fail(std::string("the path cannot be written as a URI"));
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (ok) return {};
  // The message belongs to the GError and has to be copied before the error is freed.
  std::string why = error ? error->message : "no application is set for it";
  if (error) g_error_free(error);
  return fail(why);
}

// Asks the desktop's file manager over the session bus to show the item. The bus reference and the
// URI are owned here, so each exit has to release what it holds by then.
Result<void> show_items(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail(why);
  }
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return fail(std::string("the path cannot be written as a URI"));
  }
  // The "^as" part of the format below reads this array up to its null entry and copies the
  // strings, so freeing uri after the call is fine. The call blocks for at most 5000 ms.
  const char* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  std::string why = error ? error->message : "the file manager did not answer";
  if (error) g_error_free(error);
  return fail(why);
}

// --- data URIs -------------------------------------------------------------------------------

constexpr std::array<std::string_view, 13> k_data_uri_types = {
    "audio/wav", "audio/x-wav", "audio/wave", "audio/vnd.wave", "audio/mpeg", "audio/mp4", "audio/aac",
    "audio/flac", "audio/ogg", "image/jpeg", "image/png", "image/webp", "image/gif"};
// Accepted beside the media extensions when data_uri_path_allowed judges a file in a project
// folder.
constexpr std::array<std::string_view, 5> k_picture_extensions = {"jpg", "jpeg", "png", "webp", "gif"};

// Guards g_media_folders, which set_project_media_files replaces and data_uri_path_allowed reads,
// possibly on different threads.
std::mutex g_media_mutex;
std::vector<fs::path> g_media_folders;

fs::path real_or_empty(const fs::path& p) {
  std::error_code ec;
  // canonical resolves links and ".." and needs the path to exist. A missing file therefore gives
  // an empty path, which callers must treat as no match.
  auto r = fs::canonical(p, ec);
  return ec ? fs::path() : r;
}

// Reads a regular file of at most limit bytes, putting the caller's prefixes before any error.
// O_NOFOLLOW makes the open fail if the last part of the path is a link.
Result<std::string> read_whole(const std::string& path, uint64_t limit, std::string_view open_fails,
                               std::string_view read_fails) {
  // Non-blocking: a FIFO in the cache is refused below instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(std::string(open_fails) + files::os_error_text(errno));
  struct stat st;
  // Checks the opened descriptor rather than the path, so the file tested is the file read.
  // Folders give EISDIR, and other non-regular files give EINVAL.
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err) {
    ::close(fd);
    return fail(std::string(read_fails) + files::os_error_text(err));
  }
  // Tested before the buffer is allocated; a file of exactly limit bytes still passes.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return fail(fmt::format("{}the file is larger than {} MiB", read_fails, limit >> 20));
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // One read may return fewer bytes than asked, so the loop goes on from got until the buffer is
  // full or the file ends.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(std::string(read_fails) + files::os_error_text(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // If the file shrank after fstat, the unread zero bytes at the end are cut off. If it grew, the
  // extra bytes are not read.
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool is_media_extension(std::string_view e) {
  return std::find(k_video_extensions.begin(), k_video_extensions.end(), e) != k_video_extensions.end() ||
         std::find(k_audio_extensions.begin(), k_audio_extensions.end(), e) != k_audio_extensions.end();
}

// identify sorts out the .r3d files by number: 1 is grouped by segment name, 4 is kept as it is, 0
// counts as unidentified, and other values are listed as no R3D clip. Other media bypass it.
Result<FolderScan> scan_folder(const std::string& path, const std::function<int(const std::string&)>& identify) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Not a directory: " + path);
  FolderScan found;
  // The top folder is marked as visited up front, so a link back to it is not walked again.
  Walk w{found, {{st.st_dev, st.st_ino}}};
  if (auto walked = walk_folder(w, path, true); !walked) return fail(walked.error());

  std::vector<std::string> listed = std::move(found.media);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> kept;
  std::map<std::string, std::string> groups;  // key -> byte-wise first segment
  for (auto& p : listed) {
    if (lower_extension(p) != "r3d") {
      kept.push_back(std::move(p));
      continue;
    }
    int kind = identify(p);
    if (kind == 1) {
      auto key = r3d_group_key(p);
      // A clip in A_001.R3D, A_002.R3D and A_003.R3D is therefore returned once, as A_001.R3D,
      // while an ungrouped name is kept by itself.
      if (!key) kept.push_back(std::move(p));
      else groups.try_emplace(*key, std::move(p));  // sorted, so the first one seen is the smallest
    } else if (kind == 4) {
      kept.push_back(std::move(p));
    } else {
      found.r3d_unidentified += kind == 0;
      found.skipped.push_back(p + (kind == 0 ? ": the RED SDK could not identify it" : ": not an R3D clip"));
    }
  }
  for (auto& [key, first] : groups) kept.push_back(std::move(first));
  // The group winners were appended after the other files, so the list has to be sorted again.
  std::sort(kept.begin(), kept.end());
  found.media = std::move(kept);
  return found;
}

Result<std::vector<std::string>> scan_folder_for_media(const std::string& path) {
  auto scan = TOBREL_TRY(scan_folder(path, identify_r3d_file));
  // The reason is looked up only when at least one clip went unidentified, and it is only logged;
  // the scan still succeeds.
  if (scan.r3d_unidentified > 0)
    if (auto why = r3d_metadata_unavailable_reason()) logf("[SCAN]", "R3D clips are left out: {}", *why);
  logf("[SCAN]", "{}: {} media files, {} hidden entries passed over, {} left out", path, scan.media.size(), scan.hidden,
       scan.skipped.size());
  for (const auto& line : scan.skipped) log_line("[SCAN]", "left out " + line);
  return scan.media;
}

// The path must exist and runnable_reason must have no objection before the desktop is asked to
// open anything.
Result<void> open_in_file_manager(const std::string& path) {
  auto refuse = [&](const std::string& why) { return fail(fmt::format("Failed to open {}: {}", path, why)); };
  auto st = existing_absolute(path);
  if (!st) return refuse(st.error());
  if (auto why = runnable_reason(path, *st)) return refuse(*why);
  if (auto launched = launch_default(path); !launched) return refuse(launched.error());
  return {};
}

// runnable_reason is not consulted, because the item is only shown; the fallback hands
// launch_default a folder, never the file.
Result<void> reveal_in_file_manager(const std::string& path) {
  auto refuse = [](const std::string& why) { return fail("Failed to reveal in the file manager: " + why); };
  auto st = existing_absolute(path);
  if (!st) return refuse(st.error());
  auto shown = show_items(path);
  if (shown) return {};
  // Without a file manager service, its folder is the nearest thing to revealing it.
  logf("[FILES]", "ShowItems failed ({}); opening the folder instead", shown.error());
  // "/m/a.mov" opens "/m", while a folder is opened itself.
  std::string folder = S_ISDIR(st->st_mode) ? path : fs::path(path).parent_path().string();
  if (auto opened = launch_default(folder); !opened) return refuse(opened.error());
  return {};
}

bool data_uri_mime_allowed(std::string_view mime) {
  // An exact comparison, so a type in upper case or with parameters attached is refused.
  return std::find(k_data_uri_types.begin(), k_data_uri_types.end(), mime) != k_data_uri_types.end();
}

void set_project_media_files(const std::vector<std::string>& media_paths) {
  std::set<fs::path> folders;
  for (const auto& p : media_paths) {
    if (p.empty() || p[0] != '/') continue;
    // "/" is left out because every path lies inside it. A folder that does not exist now is
    // dropped too, and comes in only if a later call finds it.
    if (auto real = real_or_empty(fs::path(p).parent_path()); !real.empty() && real != "/") folders.insert(real);
  }
  // The folders are resolved before the lock is taken, so readers do not wait on the disk. The new
  // list replaces the old one whole.
  std::lock_guard lock(g_media_mutex);
  g_media_folders.assign(folders.begin(), folders.end());
}

// There are two ways to pass: any file inside the cache or temporary folder, or a file with a
// media or picture extension inside a folder of the open project. Both compare resolved paths, so
// a link is judged by where it leads.
bool data_uri_path_allowed(const std::string& path) {
  fs::path real = real_or_empty(path);
  if (real.empty()) return false;
  for (const fs::path& root : {paths::cache_dir(), files::process_temp_dir().value_or(fs::path())}) {
    fs::path real_root = real_or_empty(root);
    // A root that does not exist resolves to an empty path and is skipped instead of being
    // compared.
    if (!real_root.empty() && path_inside(real, real_root)) return true;
  }
  std::string ext = lower_extension(real.string());
  bool media = is_media_extension(ext) ||
               std::find(k_picture_extensions.begin(), k_picture_extensions.end(), ext) != k_picture_extensions.end();
  if (!media) return false;
  std::lock_guard lock(g_media_mutex);
  return std::any_of(g_media_folders.begin(), g_media_folders.end(),
                     [&](const fs::path& folder) { return path_inside(real, folder); });
}

Result<std::string> read_file_as_data_uri(const std::string& path, const std::string& mime) {
  if (!data_uri_mime_allowed(mime))
    return fail(fmt::format("Failed to read file: {} is not a type Tobrel hands to the page", mime));
  if (!data_uri_path_allowed(path))
    return fail(fmt::format("Failed to open file: {} is not a file Tobrel made or a media file of the open project", path));
  // Read what was checked: the resolved path, its last part never followed again.
  std::string real = real_or_empty(path).string();
  auto bytes = TOBREL_TRY(read_whole(real, k_data_uri_max_bytes, "Failed to open file: ", "Failed to read file: "));
  // Base64 turns every 3 bytes into 4 characters, so a 3 MiB file makes a URI of about 4 MiB.
  return "data:" + mime + ";base64," + commands::encode_base64(bytes);
}

Result<std::string> frame_jpeg_to_data_url(const std::string& path) {
  auto bytes = TOBREL_TRY(read_whole(path, k_data_uri_max_bytes, "Failed to read frame: ", "Failed to read frame: "));
  std::error_code ec;
  // The frame is used up by a successful read: the file is deleted, and a second call for the same
  // path fails unless it is written again. A failed read leaves it in place, and a failed delete
  // is ignored.
  fs::remove(path, ec);
  return "data:image/jpeg;base64," + commands::encode_base64(bytes);
}

}  // namespace tobrel::media
