#pragma once
// The B-roll cache folder and its files: each clip's frame vectors under a key made from the
// clip file's state and the picture model pair, and the vocabulary label vectors. Readers answer
// none on any problem (the clip is then embedded again); writers swallow their failures.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::broll {

namespace fs = std::filesystem;

// A unit-length picture or text vector as the sorter answers it.
using BrollVector = std::vector<float>;
// Values in each stored vector: what the picture model gives.
inline constexpr size_t k_broll_vector_values = 768;

inline constexpr std::string_view k_broll_vector_magic{"TOBRBRV\x01", 8};
inline constexpr std::string_view k_broll_vocabulary_magic{"TOBRBRT\x01", 8};

// A clip file at one moment: a changed size or modification time makes a new cache key.
struct ClipStamp {
  std::string path;  // exactly as the caller gave it
  uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;  // since the epoch; 0 before it
};

// Follows symbolic links; none when the file cannot be looked up.
std::optional<ClipStamp> clip_stamp(const std::string& path);

// $TOBREL_BROLL_CACHE_DIR when set and not empty, else "broll" beside the proxy cache folder;
// none when the proxy cache folder is a root folder. Not created here.
std::optional<fs::path> broll_vector_cache_dir();

// "v1\t{path}\t{size}\t{mtime_ns}\t{model sha}\t{projector sha}".
std::string broll_vector_key_line(const ClipStamp& stamp);
// sha256_hex of the key line.
std::string broll_vector_key(const ClipStamp& stamp);
// "{key}.vec" and "{key}-{index}.jpg" in the cache folder.
std::optional<fs::path> broll_vector_file_path(const ClipStamp& stamp);
std::optional<fs::path> frame_cache_path(const ClipStamp& stamp, size_t index);

// Magic, the key text's length (u32 little-endian) and the key text.
std::string write_broll_vector_header(std::string_view magic, std::string_view key_text);

struct BrollFrameVectors {
  std::vector<double> times_secs;
  std::vector<BrollVector> vectors;  // one per frame, k_broll_vector_values each
};

// The clip vector file: header, frame count, the times, the vectors. None unless there is one
// vector per time and every vector has k_broll_vector_values values.
std::optional<std::string> encode_broll_vector_file(const ClipStamp& stamp, const BrollFrameVectors& frames);
std::optional<BrollFrameVectors> decode_broll_vector_file(std::string_view bytes, const ClipStamp& stamp);
std::optional<BrollFrameVectors> read_broll_vector_file(const ClipStamp& stamp);
void write_broll_vector_file(const ClipStamp& stamp, const BrollFrameVectors& frames);
// The frame vectors kept for a clip file as it is now; none when the file cannot be looked up or
// its vector file is absent, invalid or empty.
std::optional<std::vector<BrollVector>> cached_clip_vectors(const std::string& path);

// The vocabulary vector file: header and k label vectors, no count (the reader knows k).
std::optional<fs::path> broll_vocabulary_file_path(std::string_view key_text);
std::optional<std::string> encode_broll_vocabulary_file(std::string_view key_text, const std::vector<BrollVector>& vectors);
std::optional<std::vector<BrollVector>> decode_broll_vocabulary_file(std::string_view bytes, std::string_view key_text,
                                                                     size_t labels);
std::optional<std::vector<BrollVector>> read_broll_vocabulary_file(std::string_view key_text, size_t labels);
void write_broll_vocabulary_file(std::string_view key_text, const std::vector<BrollVector>& vectors);

// Makes the parent folder and writes the file atomically; never fails (a failure writes nothing).
void write_broll_cache_file(const fs::path& target, std::string_view bytes);

}  // namespace tobrel::broll
