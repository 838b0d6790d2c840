/*
 * Keeps the results of listening on disk, so that a later run can reuse the frame matrix, the line
 * occurrences and the edge decisions. Each entry is named by a hash of its key text, and its
 * header repeats that text in full. A read rebuilds the expected header, compares it byte for byte
 * and decodes what follows; a mismatch or damaged payload counts as no entry. A write encodes the
 * payload and stores it only if the recording still has the key taken before it was heard.
 * Encoders and decoders must agree field by field.
 */
#include "export/passes/emission_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "align/model.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// The emission and the decisions of one roll hash to the same name, so the extension alone keeps
// their files apart.
const char* kind_extension(EmissionCacheKind kind) {
  switch (kind) {
    case EmissionCacheKind::emission: return "em";
    case EmissionCacheKind::occurrences: return "occ";
    case EmissionCacheKind::decisions: return "vd";
  }
  return "";
}

// Shifting fixes the byte order on any machine: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The bit pattern brings every double back exactly, including the infinite margin of an edge
// without a competitor.
void put_f64(std::string& out, double v) { put_u64(out, std::bit_cast<uint64_t>(v)); }
void put_f32(std::string& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }

// Little-endian fields off the front of a payload; every take says whether the bytes were there.
struct Reader {
  // A view into the caller's bytes, which must outlive the reader. A take that fails consumes
  // nothing.
  std::string_view rest;
  bool take(size_t n, std::string_view& out) {
    if (rest.size() < n) return false;
    out = rest.substr(0, n);
    rest.remove_prefix(n);
    return true;
  }
  bool u64(uint64_t& v) {
    std::string_view b;
    if (!take(8, b)) return false;
    v = 0;
    // Starts from the last byte, the most significant, so each shift makes room for the next lower
    // one.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
    return true;
  }
  bool u32(uint32_t& v) {
    std::string_view b;
    if (!take(4, b)) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
    return true;
  }
  bool u8(uint8_t& v) {
    std::string_view b;
    if (!take(1, b)) return false;
    v = static_cast<uint8_t>(b[0]);
    return true;
  }
  bool f64(double& v) {
    uint64_t bits = 0;
    if (!u64(bits)) return false;
    v = std::bit_cast<double>(bits);
    return true;
  }
};

// Returns the whole file, header included; the caller still has to compare the header before
// trusting the payload.
std::optional<std::string> read_entry(const EmissionCacheKey& key, EmissionCacheKind kind,
                                      std::optional<std::string_view> extra) {
  auto path = emission_cache_path(key, kind, extra);
  if (!path) return std::nullopt;
  // A FIFO put where an entry belongs would hold the run.
  if (!files::check_regular_file(*path)) return std::nullopt;
  auto bytes = files::read_file(*path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The key is the one taken before the file was heard; an entry is written only while the file
// still has it, so neither a changed file nor its old sound is ever stored under the other's key.
void write_entry(const AlignerState& state, const EmissionCacheKey& heard, EmissionCacheKind kind,
                 std::optional<std::string_view> extra, std::string_view payload) {
  // The key holds the language as text, so this comparison depends on Spanish being coded as "es".
  const bool spanish = heard.language == "es";
  if (!state.verified(spanish)) return;
  auto now = emission_cache_key(heard.path, heard.channel, spanish);
  if (!now || emission_cache_key_text(*now) != emission_cache_key_text(heard)) return;
  auto path = emission_cache_path(heard, kind, extra);
  if (!path) return;
  // Failures from here on are silent: an entry that is not written costs a later run the work
  // again, not this run its result.
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return;
  std::string bytes = emission_cache_header(heard, kind, extra);
  bytes.append(payload);
  (void)files::write_file_atomically(*path, bytes);
}

}  // namespace

// Digits come out lowest first, so 120 is gathered as 0, 2, 1 and then reversed. Zero needs its
// own answer because the loop would give no digits.
std::string u128_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

// Describes the file as it is now; no key when it cannot be examined. The model's hash is
// included, so results from another model are not found under this key.
std::optional<EmissionCacheKey> emission_cache_key(const std::string& media_path, uint32_t channel, bool spanish) {
  struct stat st {};
  if (::stat(media_path.c_str(), &st) != 0) return std::nullopt;
  EmissionCacheKey key;
  key.path = media_path;
  key.size = static_cast<uint64_t>(st.st_size);
  // A time before 1970 is negative and would wrap in the unsigned field, so it keeps its default.
  // Otherwise 2 s and 5 ns become 2000000005.
  if (st.st_mtim.tv_sec >= 0)
    key.modified_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                      static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  key.channel = channel;
  key.language = language_code(spanish);
  key.model_sha256 = spanish ? align::spanish_aligner_check().sha256 : align::english_aligner_check().sha256;
  return key;
}

// This text is hashed into the name and repeated in the header, so changing its fields or their
// order orphans all existing entries.
std::string emission_cache_key_text(const EmissionCacheKey& key) {
  return fmt::format("v{}\t{}\t{}\t{}\t{}\t{}\t{}", k_emission_cache_version, key.path, key.size,
                     u128_decimal(key.modified_ns), key.channel, key.language, key.model_sha256);
}

// An override that is empty or not valid UTF-8 is ignored, and the entries go into a folder beside
// the proxy cache.
std::optional<fs::path> emission_cache_dir() {
  if (const char* env = std::getenv("TOBREL_EMISSION_CACHE_DIR")) {
    std::string_view v(env);
    if (!v.empty() && process::utf8_valid_prefix(v) == v.size()) return fs::path(v);
  }
  fs::path parent = paths::proxy_cache_dir().parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / "emissions";
}

namespace {
// The optional last field separates entries of the same roll; occurrences use it for the digest of
// their lines.
std::string full_key_text(const EmissionCacheKey& key, std::optional<std::string_view> extra) {
  std::string text = emission_cache_key_text(key);
  if (extra) {
    text.push_back('\t');
    text.append(*extra);
  }
  return text;
}
}  // namespace

// Hashing gives a name of fixed length with no separators in it, whatever the media path looks
// like.
std::optional<fs::path> emission_cache_path(const EmissionCacheKey& key, EmissionCacheKind kind,
                                            std::optional<std::string_view> extra) {
  auto dir = emission_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{}.{}", sha256_hex(full_key_text(key, extra)), kind_extension(kind));
}

// Magic, kind, version, text length, then the text. Since the full key is here, a file that lands
// under the wrong name is still turned away.
std::string emission_cache_header(const EmissionCacheKey& key, EmissionCacheKind kind,
                                  std::optional<std::string_view> extra) {
  std::string text = full_key_text(key, extra);
  std::string out(k_emission_cache_magic);
  put_u32(out, static_cast<uint32_t>(kind));
  put_u32(out, k_emission_cache_version);
  put_u32(out, static_cast<uint32_t>(text.size()));
  out += text;
  return out;
}

// The payload is a view into the given file bytes, so the callers keep those alive until decoding
// is done.
std::optional<std::string_view> read_cache_header(std::string_view file, std::string_view expected_header) {
  if (file.size() < expected_header.size() || file.substr(0, expected_header.size()) != expected_header)
    return std::nullopt;
  return file.substr(expected_header.size());
}

std::optional<CtcEmission> decode_cached_emission(std::string_view payload) {
  Reader r{payload};
  uint64_t frames = 0, vocabulary = 0;
  double frame_secs = 0;
  if (!r.u64(frames) || !r.u64(vocabulary) || !r.f64(frame_secs)) return std::nullopt;
  // Two 64-bit counts can multiply past 64 bits, so the product is taken in 128. For 500 frames of
  // 32 symbols it is 16000 values, and exactly 64000 bytes must follow.
  unsigned __int128 values = static_cast<unsigned __int128>(frames) * vocabulary;
  if (values > UINT64_MAX) return std::nullopt;
  // Exactly that many 32-bit values, checked before the matrix is allocated.
  if (values * 4 != r.rest.size()) return std::nullopt;
  CtcEmission e;
  e.frames = frames;
  e.vocabulary = vocabulary;
  e.frame_secs = frame_secs;
  e.values.resize(static_cast<size_t>(values));
  const char* p = r.rest.data();
  for (size_t i = 0; i < e.values.size(); ++i, p += 4) {
    uint32_t bits = 0;
    // The header's text can have any length, so the values may not be aligned for direct access as
    // 32-bit numbers.
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    e.values[i] = static_cast<double>(std::bit_cast<float>(bits));
  }
  return e;
}

std::optional<std::vector<LineOccurrence>> decode_cached_occurrences(std::string_view payload) {
  // A line number and four doubles make 36 bytes, so three occurrences need exactly 108 after the
  // count.
  constexpr size_t kEntry = 4 + 8 * 4;
  Reader r{payload};
  uint64_t count = 0;
  if (!r.u64(count)) return std::nullopt;
  // The division comes first, which keeps the multiplication after it from wrapping on a huge
  // count.
  if (count > r.rest.size() / kEntry || count * kEntry != r.rest.size()) return std::nullopt;
  std::vector<LineOccurrence> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(count, 65536)));
  for (uint64_t i = 0; i < count; ++i) {
    LineOccurrence o;
    if (!r.u32(o.line_number) || !r.f64(o.start_secs) || !r.f64(o.end_secs) || !r.f64(o.coverage) ||
        !r.f64(o.median_score))
      return std::nullopt;
    out.push_back(o);
  }
  return out;
}

std::optional<std::vector<StoredEdgeDecision>> decode_cached_decisions(std::string_view payload) {
  // An entry with an empty key takes 45 bytes. Keys vary in length, so this only bounds the count;
  // the exact size is settled after the loop.
  constexpr size_t kSmallestEntry = 4 + 8 + 8 + 1 + 8 + 8 + 8;
  Reader r{payload};
  uint64_t count = 0;
  if (!r.u64(count)) return std::nullopt;
  if (count > r.rest.size() / kSmallestEntry) return std::nullopt;
  std::vector<StoredEdgeDecision> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(count, 4096)));
  for (uint64_t i = 0; i < count; ++i) {
    StoredEdgeDecision d;
    uint32_t key_len = 0;
    std::string_view key;
    uint8_t flag = 0;
    // The key's length is checked against the bytes left before anything is copied.
    if (!r.u32(key_len) || !r.take(key_len, key)) return std::nullopt;
    if (process::utf8_valid_prefix(key) != key.size()) return std::nullopt;
    // A flag other than 0 or 1 cannot come from the encoder, so the whole entry is dropped rather
    // than read as a yes.
    if (!r.f64(d.range_start_secs) || !r.f64(d.range_end_secs) || !r.u8(flag) || flag > 1 ||
        !r.f64(d.decision.edge_secs) || !r.f64(d.decision.median_score) || !r.f64(d.decision.margin))
      return std::nullopt;
    d.decision_key.assign(key);
    d.decision.heard = flag == 1;
    out.push_back(std::move(d));
  }
  // Bytes left over mean that the count and the contents disagree, and then none of the decisions
  // are used.
  if (!r.rest.empty()) return std::nullopt;
  return out;
}

// Gives nothing when the matrix does not match its own dimensions, as the decoder would reject
// such an entry.
std::optional<std::string> encode_cached_emission(const CtcEmission& emission) {
  unsigned __int128 values = static_cast<unsigned __int128>(emission.frames) * emission.vocabulary;
  if (values != emission.values.size()) return std::nullopt;
  std::string out;
  out.reserve(24 + emission.values.size() * 4);
  put_u64(out, emission.frames);
  put_u64(out, emission.vocabulary);
  put_f64(out, emission.frame_secs);
  // Stored as 32-bit floats, half the size; digits beyond that precision are lost, so a matrix
  // read back can differ slightly from the one computed.
  for (double v : emission.values) put_f32(out, static_cast<float>(v));
  return out;
}

// Fixed-size records after a 64-bit count, in the order the decoder takes them.
std::string encode_cached_occurrences(std::span<const LineOccurrence> occurrences) {
  std::string out;
  put_u64(out, occurrences.size());
  for (const auto& o : occurrences) {
    put_u32(out, o.line_number);
    put_f64(out, o.start_secs);
    put_f64(out, o.end_secs);
    put_f64(out, o.coverage);
    put_f64(out, o.median_score);
  }
  return out;
}

std::string encode_cached_decisions(std::span<const StoredEdgeDecision> decisions) {
  std::string out;
  put_u64(out, decisions.size());
  for (const auto& d : decisions) {
    put_u32(out, static_cast<uint32_t>(d.decision_key.size()));
    out += d.decision_key;
    put_f64(out, d.range_start_secs);
    put_f64(out, d.range_end_secs);
    const bool heard = d.decision.heard;
    out.push_back(heard ? 1 : 0);
    // The numbers of an edge that was not heard mean nothing, so zeros are written whatever the
    // fields hold.
    put_f64(out, heard ? d.decision.edge_secs : 0);
    put_f64(out, heard ? d.decision.median_score : 0);
    put_f64(out, heard ? d.decision.margin : 0);
  }
  return out;
}

std::optional<CtcEmission> read_cached_emission(const EmissionCacheKey& key) {
  auto file = read_entry(key, EmissionCacheKind::emission, std::nullopt);
  if (!file) return std::nullopt;
  auto payload = read_cache_header(*file, emission_cache_header(key, EmissionCacheKind::emission));
  if (!payload) return std::nullopt;
  return decode_cached_emission(*payload);
}

// The digest is part of both the name and the header, so the same roll searched for other lines is
// a separate entry.
std::optional<std::vector<LineOccurrence>> read_cached_occurrences(const EmissionCacheKey& key,
                                                                   std::string_view digest) {
  auto file = read_entry(key, EmissionCacheKind::occurrences, digest);
  if (!file) return std::nullopt;
  auto payload = read_cache_header(*file, emission_cache_header(key, EmissionCacheKind::occurrences, digest));
  if (!payload) return std::nullopt;
  return decode_cached_occurrences(*payload);
}

std::optional<std::vector<StoredEdgeDecision>> read_cached_decisions(const EmissionCacheKey& key) {
  auto file = read_entry(key, EmissionCacheKind::decisions, std::nullopt);
  if (!file) return std::nullopt;
  auto payload = read_cache_header(*file, emission_cache_header(key, EmissionCacheKind::decisions));
  if (!payload) return std::nullopt;
  return decode_cached_decisions(*payload);
}

void write_cached_emission(const AlignerState& state, const EmissionCacheKey& heard, const CtcEmission& emission) {
  auto payload = encode_cached_emission(emission);
  if (!payload) return;
  write_entry(state, heard, EmissionCacheKind::emission, std::nullopt, *payload);
}

void write_cached_occurrences(const AlignerState& state, const EmissionCacheKey& heard, std::string_view digest,
                              std::span<const LineOccurrence> occurrences) {
  write_entry(state, heard, EmissionCacheKind::occurrences, digest, encode_cached_occurrences(occurrences));
}

// Replaces the entry as a whole, so the caller must pass every decision of the roll that should be
// kept, not just the new one.
void write_cached_decisions(const AlignerState& state, const EmissionCacheKey& heard,
                            std::span<const StoredEdgeDecision> decisions) {
  write_entry(state, heard, EmissionCacheKind::decisions, std::nullopt, encode_cached_decisions(decisions));
}

std::string line_words_digest(std::span<const LineEntry> entries) {
  std::string text;
  for (const auto& e : entries) {
    text += std::to_string(e.line_number);
    text.push_back('\x01');
    for (size_t i = 0; i < e.words.size(); ++i) {
      if (i) text.push_back(' ');
      text += e.words[i];
    }
    text.push_back('\x02');
  }
  return sha256_hex(text);
}

}  // namespace tobrel::export_
