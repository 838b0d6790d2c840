/*
 * Decides whether the aligner model files on disk may be used, and holds the sessions of the two
 * edge models. A check takes its path, size and digest from the override if one is set, otherwise
 * from the build settings. An export run asks through the verdict map, while load_edge_models goes
 * past the map and hashes again. The override, the map and the edge slot have a mutex each;
 * loading reads the override with the slot locked, so the lock order is slot first, then override.
 */
#include "align/model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "align/align.hpp"
#include "common/build_settings.hpp"
#include "common/sha256.hpp"

namespace tobrel::align {
namespace {

using StampKey = std::tuple<std::string, uint64_t, uint64_t>;

struct VerdictCache {
  std::mutex m;
  std::map<StampKey, bool> verdicts;
};
VerdictCache& verdict_cache() {
  static VerdictCache* c = new VerdictCache;  // lives for the process
  return *c;
}

std::mutex g_override_mutex;
std::optional<AlignerChecksOverride> g_override;

// Hands out a copy, so a slow hasher runs without this lock and a concurrent change of the
// override cannot disturb a check already under way.
std::optional<AlignerChecksOverride> current_override() {
  std::lock_guard lock(g_override_mutex);
  return g_override;
}

}  // namespace

bool file_stamp_eq(const FileStamp& a, const FileStamp& b) { return a == b; }

std::optional<FileStamp> file_stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  // Paths are compared byte for byte, so the raw bytes are the key.
  s.path = path.string();
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  return s;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  Sha256 digest;
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A signal arrived before any byte was read; the digest is unchanged, so the same read is
      // simply repeated.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's own code is kept first.
      int e = errno;
      ::close(fd);
      return fail(fmt::format("{}: {}", path.string(), std::strerror(e)));
    }
    if (n == 0) break;
    digest.update(block.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return digest.final_hex();
}

ModelCheck english_aligner_check() {
  if (auto o = current_override()) return o->english;
  return {english_aligner_model_path(), build::english_aligner_size(), std::string(build::english_aligner_sha256())};
}

ModelCheck spanish_aligner_check() {
  if (auto o = current_override()) return o->spanish;
  return {spanish_aligner_model_path(), build::spanish_aligner_size(), std::string(build::spanish_aligner_sha256())};
}

bool check_model_file(const ModelCheck& check, const FileHasher& hasher) {
  struct stat st {};
  if (::stat(check.path.c_str(), &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) != check.size) return false;
  auto hex = hasher(check.path);
  // A failed hash counts as a failed check. The comparison is case-sensitive, and sha256_file_hex
  // gives lower case, so the expected digest must be lower case too.
  return hex && hex->size() == 64 && *hex == check.sha256;
}

namespace {
FileHasher current_hasher() {
  // An override without a hasher still replaces sizes and digests, but the files are then hashed
  // for real.
  if (auto o = current_override(); o && o->hasher) return o->hasher;
  return sha256_file_hex;
}
}  // namespace

bool check_english_aligner_model() { return check_model_file(english_aligner_check(), current_hasher()); }
bool check_spanish_aligner_model() { return check_model_file(spanish_aligner_check(), current_hasher()); }

bool verify_model_cached(const std::filesystem::path& path, const std::function<bool()>& check) {
  auto stamp = file_stamp_of(path);
  if (!stamp) return check();
  StampKey key{stamp->path, stamp->size, stamp->modified};
  auto& cache = verdict_cache();
  {
    std::lock_guard lock(cache.m);
    if (auto it = cache.verdicts.find(key); it != cache.verdicts.end()) return it->second;
  }
  // Hashing takes seconds: no lock is held meanwhile, and a second thread's identical verdict
  // simply replaces the first's.
  bool verdict = check();
  std::lock_guard lock(cache.m);
  // Refusals are stored as well. The key holds the file's identity but not the expected digest, so
  // after a change of override an old verdict stands until the map is cleared.
  cache.verdicts[key] = verdict;
  return verdict;
}

std::optional<ListeningContext> init_aligner_state() {
  ListeningContext ctx;
  ctx.english_available = verify_model_cached(english_aligner_check().path, check_english_aligner_model);
  ctx.spanish_available = verify_model_cached(spanish_aligner_check().path, check_spanish_aligner_model);
  if (!ctx.english_available && !ctx.spanish_available) return std::nullopt;
  return ctx;
}

std::atomic<uint64_t>& edge_model_generation() {
  static std::atomic<uint64_t> g{0};
  return g;
}

std::mutex& edge_slot_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

EdgeModelSlot& edge_slot() {
  static EdgeModelSlot* s = new EdgeModelSlot;  // the sessions live as long as the process
  return *s;
}

void load_edge_models(EdgeModelSlot& slot) {
  if (slot.models) return;
  // Read once, so the number compared is also the number stored. If a load fails at generation 0,
  // later calls return at once until the counter reaches 1, which permits one more attempt.
  const uint64_t g = edge_model_generation().load();
  if (slot.tried && slot.generation == g) return;
  // Noted before the first step that can fail, so each early return below counts as this
  // generation's attempt.
  slot.tried = true;
  slot.generation = g;
  // Without the cache: the file is re-checked on every permitted attempt.
  if (!check_english_aligner_model()) return;
  auto vad_path = silero_model_path();
  struct stat st {};
  if (::stat(vad_path.c_str(), &st) != 0) return;
  auto vad = load_silero_session(vad_path);
  if (!vad) return;
  auto english = load_wav2vec2_session(english_aligner_check().path);
  if (!english) return;
  // Both sessions go in together: the slot never holds just one.
  slot.models.emplace(EdgeModels{std::move(*vad), std::move(*english)});
}

bool edge_models_ready() {
  std::lock_guard lock(edge_slot_mutex());
  auto& slot = edge_slot();
  load_edge_models(slot);
  return slot.models.has_value();
}

void override_aligner_checks(std::optional<AlignerChecksOverride> checks) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(checks);
}

void reset_model_state_for_tests() {
  {
    auto& cache = verdict_cache();
    std::lock_guard lock(cache.m);
    cache.verdicts.clear();
  }
  std::lock_guard lock(edge_slot_mutex());
  // Destroys loaded sessions, hence the lock their users hold. The fresh slot has tried unset, so
  // the next load runs whatever the generation is.
  edge_slot() = EdgeModelSlot{};
}

}  // namespace tobrel::align
