/*
 * Keeps clip frame vectors and vocabulary label vectors on disk so that they need not be embedded
 * again. A clip's path becomes a stamp of size and modification time, the stamp a key line, and
 * the hash of that line the file name. The key line also goes into the file's header, which a
 * reader rebuilds and compares before it takes the contents. A changed clip or model pair
 * therefore ends as a plain miss. No state is held between calls, and the folder is worked out
 * afresh for each path.
 */
#include "broll/vector_cache.hpp"

#include <sys/stat.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "paths/paths.hpp"

namespace tobrel::broll {
namespace {

// The files are little-endian; raw copies are right only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

// 768 floats of 4 bytes make 3072 bytes a vector; both file layouts and their length checks rest
// on this.
constexpr size_t k_vector_bytes = k_broll_vector_values * sizeof(float);

// Takes digits from the low end and reverses them: 120 is gathered as "021". Zero needs its own
// answer because the loop would leave an empty text.
std::string decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {out.rbegin(), out.rend()};
}

template <class T>
void put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.append(raw, sizeof(T));
}

template <class T>
T get(std::string_view bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// Copies rather than casts, since the key text before the vectors has no fixed length and the
// floats may lie unaligned. The caller must have checked the length of the bytes.
BrollVector read_vector(std::string_view bytes, size_t at) {
  BrollVector v(k_broll_vector_values);
  std::memcpy(v.data(), bytes.data() + at, k_vector_bytes);
  return v;
}

// Must pass before put_vectors, which copies 3072 bytes from a vector whatever its real size.
bool vectors_fit(const std::vector<BrollVector>& vectors) {
  for (const auto& v : vectors)
    if (v.size() != k_broll_vector_values) return false;
  return true;
}

void put_vectors(std::string& out, const std::vector<BrollVector>& vectors) {
  for (const auto& v : vectors) out.append(reinterpret_cast<const char*>(v.data()), k_vector_bytes);
}

std::optional<std::string> read_cache_file(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = files::read_file(*path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<ClipStamp> clip_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  ClipStamp stamp{path, static_cast<uint64_t>(st.st_size), 0};
  // A time before the epoch stays 0, as a negative count would wrap to a huge unsigned one.
  // Widening comes before the multiplication: 5 s and 20 ns give 5000000020.
  if (st.st_mtim.tv_sec >= 0)
    stamp.mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                     static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  return stamp;
}

std::optional<fs::path> broll_vector_cache_dir() {
  if (const char* v = std::getenv("TOBREL_BROLL_CACHE_DIR"); v && *v) return fs::path(v);
  // Trailing slashes go first because parent_path of "/x/proxies/" is "/x/proxies", which would
  // put the folder inside the proxy cache instead of at "/x/broll". A lone "/" is kept for the
  // root test below.
  std::string proxies = paths::proxy_cache_dir().string();
  while (proxies.size() > 1 && proxies.back() == '/') proxies.pop_back();
  fs::path folder(proxies);
  if (proxies.empty() || folder == folder.root_path()) return std::nullopt;
  return folder.parent_path() / "broll";
}

std::string broll_vector_key_line(const ClipStamp& stamp) {
  return fmt::format("v1\t{}\t{}\t{}\t{}\t{}", stamp.path, stamp.size, decimal(stamp.mtime_ns),
                     build::picture_model_sha256(), build::picture_projector_sha256());
}

std::string broll_vector_key(const ClipStamp& stamp) { return sha256_hex(broll_vector_key_line(stamp)); }

std::optional<fs::path> broll_vector_file_path(const ClipStamp& stamp) {
  auto dir = broll_vector_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / (broll_vector_key(stamp) + ".vec");
}

// Shares the vector file's key, so a changed clip or model pair moves the frame pictures to new
// names too.
std::optional<fs::path> frame_cache_path(const ClipStamp& stamp, size_t index) {
  auto dir = broll_vector_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{}-{}.jpg", broll_vector_key(stamp), index);
}

std::string write_broll_vector_header(std::string_view magic, std::string_view key_text) {
  std::string out(magic);
  // With the length stored, a 100-byte key text gives a header of 8 + 4 + 100 = 112 bytes.
  put(out, static_cast<uint32_t>(key_text.size()));
  out.append(key_text);
  return out;
}

std::optional<std::string> encode_broll_vector_file(const ClipStamp& stamp, const BrollFrameVectors& frames) {
  if (frames.times_secs.size() != frames.vectors.size() || !vectors_fit(frames.vectors)) return std::nullopt;
  std::string out = write_broll_vector_header(k_broll_vector_magic, broll_vector_key_line(stamp));
  // Room for the 4-byte count, then 8 bytes a time and 3072 a vector: ten frames take 30,804 bytes
  // after the header.
  out.reserve(out.size() + 4 + frames.vectors.size() * (8 + k_vector_bytes));
  put(out, static_cast<uint32_t>(frames.vectors.size()));
  for (double t : frames.times_secs) put(out, t);
  put_vectors(out, frames.vectors);
  return out;
}

std::optional<BrollFrameVectors> decode_broll_vector_file(std::string_view bytes, const ClipStamp& stamp) {
  const std::string header = write_broll_vector_header(k_broll_vector_magic, broll_vector_key_line(stamp));
  // The length test comes first so that reading the count below stays inside the bytes.
  if (bytes.size() < header.size() + 4 || bytes.substr(0, header.size()) != header) return std::nullopt;
  // Widened to 64 bits so that the size product below cannot overflow, even for the largest stored
  // count.
  const uint64_t n = get<uint32_t>(bytes, header.size());
  // An exact length rejects cut or padded files, and keeps a false count from driving the loops
  // past the end.
  if (bytes.size() != header.size() + 4 + n * (8 + k_vector_bytes)) return std::nullopt;
  BrollFrameVectors frames;
  size_t at = header.size() + 4;
  for (uint64_t i = 0; i < n; ++i, at += 8) frames.times_secs.push_back(get<double>(bytes, at));
  for (uint64_t i = 0; i < n; ++i, at += k_vector_bytes) frames.vectors.push_back(read_vector(bytes, at));
  return frames;
}

std::optional<BrollFrameVectors> read_broll_vector_file(const ClipStamp& stamp) {
  auto bytes = read_cache_file(broll_vector_file_path(stamp));
  if (!bytes) return std::nullopt;
  return decode_broll_vector_file(*bytes, stamp);
}

std::optional<std::vector<BrollVector>> cached_clip_vectors(const std::string& path) {
  auto stamp = clip_stamp(path);
  if (!stamp) return std::nullopt;
  auto frames = read_broll_vector_file(*stamp);
  // A file with a count of 0 decodes well, but here it counts as nothing cached.
  if (!frames || frames->vectors.empty()) return std::nullopt;
  return std::move(frames->vectors);
}

void write_broll_vector_file(const ClipStamp& stamp, const BrollFrameVectors& frames) {
  auto path = broll_vector_file_path(stamp);
  auto bytes = encode_broll_vector_file(stamp, frames);
  if (path && bytes) write_broll_cache_file(*path, *bytes);
}

std::optional<fs::path> broll_vocabulary_file_path(std::string_view key_text) {
  auto dir = broll_vector_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / ("vocab-" + sha256_hex(key_text) + ".vec");
}

std::optional<std::string> encode_broll_vocabulary_file(std::string_view key_text, const std::vector<BrollVector>& vectors) {
  if (!vectors_fit(vectors)) return std::nullopt;
  std::string out = write_broll_vector_header(k_broll_vocabulary_magic, key_text);
  put_vectors(out, vectors);
  return out;
}

// The file holds no count, so the length must fit the caller's label count exactly; with no
// labels, a bare header gives an empty list.
std::optional<std::vector<BrollVector>> decode_broll_vocabulary_file(std::string_view bytes, std::string_view key_text,
                                                                     size_t labels) {
  const std::string header = write_broll_vector_header(k_broll_vocabulary_magic, key_text);
  if (bytes.size() != header.size() + labels * k_vector_bytes || bytes.substr(0, header.size()) != header)
    return std::nullopt;
  std::vector<BrollVector> vectors;
  for (size_t i = 0; i < labels; ++i) vectors.push_back(read_vector(bytes, header.size() + i * k_vector_bytes));
  return vectors;
}

std::optional<std::vector<BrollVector>> read_broll_vocabulary_file(std::string_view key_text, size_t labels) {
  auto bytes = read_cache_file(broll_vocabulary_file_path(key_text));
  if (!bytes) return std::nullopt;
  return decode_broll_vocabulary_file(*bytes, key_text, labels);
}

void write_broll_vocabulary_file(std::string_view key_text, const std::vector<BrollVector>& vectors) {
  auto path = broll_vocabulary_file_path(key_text);
  auto bytes = encode_broll_vocabulary_file(key_text, vectors);
  if (path && bytes) write_broll_cache_file(*path, *bytes);
}

void write_broll_cache_file(const fs::path& target, std::string_view bytes) {
  if (!target.has_parent_path()) return;
  std::error_code ec;
  // The error is dropped because a missing folder shows itself in the write that follows, whose
  // result is dropped as well.
  fs::create_directories(target.parent_path(), ec);
  (void)files::write_file_atomically(target, bytes);
}

}  // namespace tobrel::broll
