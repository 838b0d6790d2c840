// The sound of R3D and Blackmagic RAW clips, written once into WAV files of a private cache
// folder. A bridge writes under a temporary name that is renamed onto the cache name only when
// complete, so a file found under the cache name is always whole.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "commands/metadata/camera_raw.hpp"
#include "commands/metadata/output_names.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/siphash.hpp"
#include "media/braw_bridge.hpp"
#include "media/red_bridge.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::media {

namespace {

std::atomic<uint64_t> g_publication{0};

void put_le64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// mkdir with mode 0700 for each missing component; an existing last component must be a
// directory of ours, not a link, and is narrowed to 0700.
Result<void> make_private_dirs(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(files::os_error_text(errno));
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fail(files::os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail(dir.string() + " is not a private folder");
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(files::os_error_text(errno));
  return {};
}

struct RawKind {
  const char* folder;     // cache folder name
  const char* stem;       // stem of a clip whose name is not UTF-8
  const char* label;      // "R3D" / "BRAW" in messages
  std::string (*sdk_dir)();
  int (*extract)(const char*, const char*, const char*, char*, size_t);
};

Result<std::string> extract_raw_audio(const RawKind& kind, const std::string& clip, bool sidecar_fallback) {
  auto folder = private_cache_folder(kind.folder);
  if (!folder) return fail(fmt::format("Failed to create {} audio temp dir: {}", kind.label, folder.error()));
  struct stat st;
  if (::stat(clip.c_str(), &st) != 0)
    return fail(fmt::format("{} audio extraction failed: {} cannot be read ({})", kind.label, clip, files::os_error_text(errno)));
  // Keyed by size and time too: a clip replaced at the same path must not be served its old sound.
  const fs::path cache = *folder / raw_audio_cache_name(clip, kind.stem, clip_audio_cache_key(clip, st));
  std::error_code ec;
  if (fs::exists(cache, ec)) return cache.string();
  const std::string sdk = kind.sdk_dir();
  const fs::path temp = audio_publication_path(cache);
  if (has_nul(clip)) return fail(fmt::format("{} path contains null byte", kind.label));
  if (has_nul(sdk)) return fail(fmt::format("{} libraries dir contains null byte", kind.label));
  if (has_nul(temp.string())) return fail(fmt::format("{} output path contains null byte", kind.label));
  char msg[256] = "";
  int rc = kind.extract(clip.c_str(), sdk.c_str(), temp.c_str(), msg, sizeof msg);
  if (rc == 0) {
    if (auto published = publish_partial(temp, cache); !published)
      return fail(fmt::format("{} audio extraction failed ({}): {}", kind.label, rc, published.error()));
    return cache.string();
  }
  std::string text = process::utf8_lossy(msg);
  fs::remove(temp, ec);
  if (sidecar_fallback && rc == -22) {
    if (auto sidecar = find_r3d_audio_sidecar(clip)) return *sidecar;
    return fail(fmt::format("R3D clip has no audio (embedded or sidecar): {}", text));
  }
  return fail(fmt::format("{} audio extraction failed ({}): {}", kind.label, rc, text));
}

}  // namespace

uint64_t raw_audio_cache_key(const std::string& path, uint64_t size, int64_t mtime_secs) {
  std::string bytes = path;
  bytes.push_back('\xff');
  put_le64(bytes, size);
  put_le64(bytes, static_cast<uint64_t>(mtime_secs));
  return siphash13(bytes);
}

uint64_t clip_audio_cache_key(const std::string& path, const struct stat& st) {
  return raw_audio_cache_key(path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec));
}

std::string raw_audio_cache_name(const fs::path& clip, std::string_view fallback_stem, uint64_t key) {
  std::string stem = clip.stem().string();
  if (stem.empty() || !is_utf8_text(stem)) stem = fallback_stem;
  return fmt::format("{}_{}_audio.wav", files::safe_component(stem), hex16(key));
}

Result<fs::path> private_cache_folder(std::string_view name) {
  const fs::path dir = paths::cache_dir() / std::string(name);
  if (auto made = make_private_dirs(dir); !made) return fail(made.error());
  return dir;
}

fs::path audio_publication_path(const fs::path& cache) {
  return cache.string() + fmt::format(".{}.{}.tmp", ::getpid(), g_publication++);
}

Result<std::string> extract_r3d_audio_wav(const std::string& clip) {
  static const RawKind kind{k_r3d_audio_folder.data(), "red", "R3D", &r3d_sdk_libraries_dir, &red_extract_audio_wav};
  return extract_raw_audio(kind, clip, true);
}

Result<std::string> extract_braw_audio_wav(const std::string& clip) {
  static const RawKind kind{k_braw_audio_folder.data(), "braw", "BRAW", &braw_sdk_libraries_dir, &braw_extract_audio_wav};
  return extract_raw_audio(kind, clip, false);
}

}  // namespace tobrel::media
