#pragma once
// What the proxy worker and the proxy commands share: which sources get a proxy, the state of
// a source a proxy belongs to, the proxy's name and paths, and the cache index. A proxy is
// current exactly when a file of its name exists: the name hashes the source's path, size and
// modification time with the fixed settings. The index only records facts about finished
// proxies and never decides whether one is current. Nothing here keeps state between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tobrel::playback::proxy {

namespace fs = std::filesystem;

inline constexpr uint32_t k_requested_decode_width = 1280;
inline constexpr uint32_t k_proxy_height_limit = 720;
inline constexpr std::string_view k_proxy_bitrate = "3000k";
inline constexpr uint32_t k_recipe_version = 1;
inline constexpr size_t k_stem_limit = 48;
inline constexpr std::string_view k_fallback_stem = "clip";

enum class RawKind : uint8_t { braw = 0, r3d = 1 };

// "BRAW" or "R3D": shown in queue snapshots and failure texts.
std::string_view raw_kind_name(RawKind kind);

struct ProxyRecipe {
  enum class Verdict : uint8_t { raw_decode, plays_natively, none } verdict = Verdict::none;
  RawKind kind = RawKind::braw;  // for raw_decode
  std::string reason;            // for none
};

// The codec is the media record's codec text, none when the caller has none.
ProxyRecipe choose_proxy_recipe(std::string_view path, std::optional<std::string_view> codec);

// A source at one moment. Two stamps of one path are equal when size and mtime_ns are.
struct SourceStamp {
  std::string path;  // exactly as the caller gave it
  uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;  // since the epoch; 0 when none or before it
};

inline bool same_state(const SourceStamp& a, const SourceStamp& b) {
  return a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// Follows symbolic links; "Source unavailable: {os error}".
Result<SourceStamp> source_stamp(const std::string& path);

// The decimal digits of a 128-bit value.
std::string decimal_u128(unsigned __int128 v);

// "{stem}-{16 hex digits}-v1".
std::string proxy_file_name(const SourceStamp& stamp);
fs::path proxy_path_for(const SourceStamp& stamp);
fs::path proxy_temp_path_for(const SourceStamp& stamp);

// An error from source_stamp, none, or the path of the proxy that exists for the source now.
Result<std::optional<std::string>> find_existing_proxy(const std::string& path);

// The only names the clear and size commands count or delete.
bool is_proxy_cache_file(std::string_view file_name);

// Never upscaled; at most 720 lines; both sides even and at least 2.
std::pair<uint32_t, uint32_t> proxy_output_size(uint32_t decoded_width, uint32_t decoded_height);

// The cache folder, made with its parents when missing.
Result<fs::path> ensure_proxy_cache_dir();

struct IndexEntry {
  std::string key;
  std::string source_path;
  uint64_t source_size = 0;
  unsigned __int128 source_mtime_ns = 0;
  std::string proxy_file;
  uint64_t proxy_bytes = 0;
  uint32_t decoded_width = 0;
  uint32_t decoded_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint64_t frames = 0;
  double fps = 0;
  double encode_secs = 0;
  uint32_t recipe_version = k_recipe_version;
  uint64_t generated_unix = 0;
};

struct Index {
  std::vector<IndexEntry> entries;
};

// The text of "index.json": pretty-printed, two-space indentation.
std::string encode_proxy_index(const Index& index);
// Any fault in the text gives an empty list: no partial index is kept.
std::vector<IndexEntry> decode_proxy_index(std::string_view text);

// Empty on any failure.
std::vector<IndexEntry> read_proxy_index();
// Replaces the entries of the same source path with `entry`; failures are swallowed, the
// proxy stays committed.
void write_proxy_index(const IndexEntry& entry);

}  // namespace tobrel::playback::proxy
