#pragma once
// Listening results kept on disk across runs, one file per entry, keyed by the exact version of
// the media file, the channel, the language and the model: emissions (kind 1), the occurrences
// of a set of lines (kind 2) and edge decisions (kind 3). An entry is only a shortcut: anything
// doubtful about it is a miss, and every failure here is silent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {

inline constexpr uint32_t k_emission_cache_version = 2;
inline constexpr std::string_view k_emission_cache_magic{"TOBREMI\x01", 8};

enum class EmissionCacheKind : uint32_t { emission = 1, occurrences = 2, decisions = 3 };

struct EmissionCacheKey {
  std::string path;
  uint64_t size = 0;
  unsigned __int128 modified_ns = 0;  // 0 without a time, or one before the epoch
  uint32_t channel = 0;
  std::string language;  // "en" or "es"
  std::string model_sha256;
};

// None when the file's metadata cannot be read.
std::optional<EmissionCacheKey> emission_cache_key(const std::string& media_path, uint32_t channel, bool spanish);
std::string emission_cache_key_text(const EmissionCacheKey& key);
// An unsigned 128-bit value in decimal.
std::string u128_decimal(unsigned __int128 v);

// $TOBREL_EMISSION_CACHE_DIR when set, UTF-8 and not empty; else "emissions" in the parent of
// the proxy cache folder; none when that folder has no parent.
std::optional<std::filesystem::path> emission_cache_dir();
std::optional<std::filesystem::path> emission_cache_path(const EmissionCacheKey& key, EmissionCacheKind kind,
                                                         std::optional<std::string_view> extra = std::nullopt);
std::string emission_cache_header(const EmissionCacheKey& key, EmissionCacheKind kind,
                                  std::optional<std::string_view> extra = std::nullopt);
// The payload after the header, when the file begins with exactly those bytes.
std::optional<std::string_view> read_cache_header(std::string_view file, std::string_view expected_header);

// Strict payload decoders: every count is checked against the bytes left before anything is
// allocated, and trailing bytes are a miss.
std::optional<CtcEmission> decode_cached_emission(std::string_view payload);
std::optional<std::vector<LineOccurrence>> decode_cached_occurrences(std::string_view payload);
std::optional<std::vector<StoredEdgeDecision>> decode_cached_decisions(std::string_view payload);
// The payloads as written; none for an emission whose matrix is not frames x vocabulary.
std::optional<std::string> encode_cached_emission(const CtcEmission& emission);
std::string encode_cached_occurrences(std::span<const LineOccurrence> occurrences);
std::string encode_cached_decisions(std::span<const StoredEdgeDecision> decisions);

std::optional<CtcEmission> read_cached_emission(const EmissionCacheKey& key);
std::optional<std::vector<LineOccurrence>> read_cached_occurrences(const EmissionCacheKey& key,
                                                                   std::string_view line_words_digest);
std::optional<std::vector<StoredEdgeDecision>> read_cached_decisions(const EmissionCacheKey& key);

// Each writes only when the run's model of that language is verified, so that the digest in the
// key names the model that made the data, and only while the file still has the key `heard`,
// taken before it was heard; failures leave the cache as it was.
void write_cached_emission(const AlignerState& state, const EmissionCacheKey& heard, const CtcEmission& emission);
void write_cached_occurrences(const AlignerState& state, const EmissionCacheKey& heard,
                              std::string_view line_words_digest, std::span<const LineOccurrence> occurrences);
void write_cached_decisions(const AlignerState& state, const EmissionCacheKey& heard,
                            std::span<const StoredEdgeDecision> decisions);

// SHA-256 over each entry's "{line}\x01{words joined by spaces}\x02", in order.
std::string line_words_digest(std::span<const LineEntry> entries);

}  // namespace tobrel::export_
