/*
 * Decides how a video source can be played and manages the cache of proxy files made from sources.
 * The cache is addressed by name: source_stamp reads a file's size and modification time, and
 * proxy_file_name hashes them with the path and the recipe settings. A changed source or recipe
 * therefore leads to a new name, and the older proxy is no longer found. The JSON index beside the
 * proxies is a separate record that find_existing_proxy does not consult. It is read whole,
 * changed and written back whole, and its codecs stand first because the functions below use them.
 */
#include "playback/proxy/proxy_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "common/files.hpp"
#include "common/siphash.hpp"
#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "json/record.hpp"
#include "paths/paths.hpp"
#include "process/process.hpp"

namespace tobrel::json {

// Modification times are kept to the nanosecond, which outgrows 64 bits in the year 2554:
// written with all their digits, read back from the number's own text.
template <>
struct Codec<unsigned __int128> {
  // Takes a plain unsigned integer only. A number not held as u64 is rebuilt digit by digit from
  // its text, so a sign, a point or an exponent is refused, even in 1e20.
  template <class Src>
  static Result<unsigned __int128> read(Src& s) {
    const Kind k = TOBREL_TRY(s.kind());
    if (k != Kind::number) return s.unexpected("u128");
    const Number n = TOBREL_TRY(s.number());
    if (n.type == Number::Type::u64) return static_cast<unsigned __int128>(n.u);
    // The largest 128-bit value has 39 digits, so longer text is refused before the loop.
    if (n.type != Number::Type::f64 || n.text.empty() || n.text.size() > 39)
      return s.error("invalid value: " + describe_number(n) + ", expected u128");
    unsigned __int128 v = 0;
    for (char c : n.text) {
      if (c < '0' || c > '9') return s.error("invalid value: " + describe_number(n) + ", expected u128");
      const unsigned __int128 next = v * 10 + static_cast<unsigned>(c - '0');
      // Dividing back exposes a wrapped product. Any 38 digits fit, so only the 39th can trip
      // this, as it does for 39 nines.
      if (next / 10 != v) return s.error("invalid value: " + describe_number(n) + ", expected u128");
      v = next;
    }
    return v;
  }
  static void write(Writer& w, unsigned __int128 v) { w.integer_digits(playback::proxy::decimal_u128(v)); }
};

template <>
struct Describe<playback::proxy::IndexEntry> {
  using E = playback::proxy::IndexEntry;
  static constexpr std::string_view name = "IndexEntry";
  static constexpr auto fields = std::make_tuple(
      required("key", &E::key), required("source_path", &E::source_path), required("source_size", &E::source_size),
      required("source_mtime_ns", &E::source_mtime_ns), required("proxy_file", &E::proxy_file),
      required("proxy_bytes", &E::proxy_bytes), required("decoded_width", &E::decoded_width),
      required("decoded_height", &E::decoded_height), required("out_width", &E::out_width),
      required("out_height", &E::out_height), required("frames", &E::frames), required("fps", &E::fps),
      required("encode_secs", &E::encode_secs), required("recipe_version", &E::recipe_version),
      required("generated_unix", &E::generated_unix));
};

template <>
struct Describe<playback::proxy::Index> {
  using I = playback::proxy::Index;
  static constexpr std::string_view name = "Index";
  static constexpr auto fields = std::make_tuple(defaulted("entries", &I::entries));
};

}  // namespace tobrel::json

namespace tobrel::playback::proxy {
namespace {

constexpr std::string_view k_index_name = "index.json";
constexpr std::string_view k_index_temp_name = "index.json.tmp";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Extension and stem split at the file name's last dot; a leading dot starts no extension.
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const size_t dot = name.rfind('.');
  // So ".mov" is all stem with no extension, "a.tar.gz" splits into "a.tar" and "gz", and "clip."
  // has an empty extension, which is not the same as none.
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Length of one UTF-8 scalar at `s`, 0 when the bytes are not valid UTF-8.
size_t utf8_scalar_length(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  uint32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 0x2) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // The smallest value each length may carry, indexed by length. It rejects overlong forms: C0 80
  // decodes to 0, below the 0x80 that two bytes require. Surrogates and values above 0x10FFFF are
  // refused as well.
  static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::string_view s) { return process::utf8_valid_prefix(s) == s.size(); }

// Gives the readable part of a proxy's name. Each scalar becomes one ASCII character, so a
// two-byte "é" yields a single underscore and "My clip" becomes "My_clip". Different stems may end
// up equal; the hash in proxy_file_name keeps their files apart.
std::string proxy_stem(std::string_view path) {
  const std::string_view stem = split_name(path).first;
  if (stem.empty() || !valid_utf8(stem)) return std::string(k_fallback_stem);
  std::string out;
  for (size_t i = 0; i < stem.size() && out.size() < k_stem_limit;) {
    const char c = stem[i];
    const size_t n = utf8_scalar_length(stem.substr(i));
    const bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? c : '_');
    i += n;
  }
  return out.empty() ? std::string(k_fallback_stem) : out;
}

// Shifting out the bytes, lowest first, gives the same hash input whatever the machine's byte
// order: 0x0102 as 32 bits becomes 02 01 00 00.
template <class T>
void put_le(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(static_cast<uint8_t>(v >> (8 * i))));
}

// Every byte here feeds the proxy's name. Changing the order, a field's integer width or a setting
// renames all proxies, so existing ones would no longer be found. The 0xFF bytes, which UTF-8 text
// cannot contain, mark where the path and the bitrate end.
std::string name_hash_input(const SourceStamp& stamp) {
  std::string bytes = stamp.path;
  bytes.push_back('\xFF');
  put_le(bytes, stamp.size);
  put_le(bytes, stamp.mtime_ns);
  put_le(bytes, k_recipe_version);
  put_le(bytes, k_proxy_height_limit);
  bytes.append(k_proxy_bitrate);
  bytes.push_back('\xFF');
  return bytes;
}

// Rounds down to an even number, with 2 as the floor: 1281 gives 1280, and 0 or 1 gives 2.
uint32_t even_at_least_two(uint64_t v) { return static_cast<uint32_t>(std::max<uint64_t>(v, 2) & ~uint64_t{1}); }

}  // namespace

std::string_view raw_kind_name(RawKind kind) { return kind == RawKind::braw ? "BRAW" : "R3D"; }

// The extension decides first, and the codec matters only for mxf, mov, mp4 and m4v. Both are
// compared in lower case, and an extension that is not valid UTF-8 counts as missing. In the
// "none" verdicts the braw kind merely fills the field.
ProxyRecipe choose_proxy_recipe(std::string_view path, std::optional<std::string_view> codec) {
  const auto ext_view = split_name(path).second;
  const std::string ext = ext_view && valid_utf8(*ext_view) ? lower_ascii(*ext_view) : std::string();
  const ProxyRecipe no_container{ProxyRecipe::Verdict::none, RawKind::braw, "no proxy recipe for this container yet"};
  if (ext == "braw") return {ProxyRecipe::Verdict::raw_decode, RawKind::braw, {}};
  if (ext == "r3d") return {ProxyRecipe::Verdict::raw_decode, RawKind::r3d, {}};
  const std::string c = codec ? lower_ascii(text::trim_unicode_view(*codec)) : std::string();
  // An mxf file needs its codec named: without one it gets no recipe, whereas the mov family below
  // is taken as playable when the codec is missing.
  if (ext == "mxf") return c == "xocn" ? ProxyRecipe{ProxyRecipe::Verdict::plays_natively} : no_container;
  if (ext == "mov" || ext == "mp4" || ext == "m4v") {
    static constexpr std::array<std::string_view, 14> native{"h264",  "avc1", "avc3", "hevc", "h265",
                                                             "hvc1",  "hev1", "prores", "apch", "apcn",
                                                             "apcs",  "apco", "ap4h", "ap4x"};
    if (c.empty() || std::find(native.begin(), native.end(), c) != native.end())
      return {ProxyRecipe::Verdict::plays_natively};
    return {ProxyRecipe::Verdict::none, RawKind::braw, "no proxy recipe for this codec yet"};
  }
  return no_container;
}

Result<SourceStamp> source_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("Source unavailable: {}", files::os_error_text(errno)));
  SourceStamp stamp{path, static_cast<uint64_t>(st.st_size), 0};
  // Times before 1970 stay 0, since a negative count would turn into a huge unsigned one. The cast
  // comes before the multiplication so that the product is formed in 128 bits.
  if (st.st_mtim.tv_sec >= 0)
    stamp.mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                     static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  return stamp;
}

std::string decimal_u128(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  // Digits come out lowest first and are reversed on return. Zero is handled above because this
  // loop would leave it empty.
  while (v > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {out.rbegin(), out.rend()};
}

// The hash covers the whole path, so files of the same name in different folders get different
// proxies.
std::string proxy_file_name(const SourceStamp& stamp) {
  return fmt::format("{}-{}-v{}", proxy_stem(stamp.path), hex16(siphash13(name_hash_input(stamp))), k_recipe_version);
}

fs::path proxy_path_for(const SourceStamp& stamp) {
  return paths::proxy_cache_dir() / fmt::format("{}.{}", proxy_file_name(stamp), "mp4");
}

// The extra ending keeps find_existing_proxy from taking a file under this name for a proxy, while
// is_proxy_cache_file still matches it.
fs::path proxy_temp_path_for(const SourceStamp& stamp) {
  return paths::proxy_cache_dir() / fmt::format("{}.{}.tmp", proxy_file_name(stamp), "mp4");
}

// Fails only when the source itself cannot be read by stat. An error while looking for the proxy
// counts as no proxy.
Result<std::optional<std::string>> find_existing_proxy(const std::string& path) {
  const SourceStamp stamp = TOBREL_TRY(source_stamp(path));
  const fs::path proxy = proxy_path_for(stamp);
  std::error_code ec;
  if (fs::exists(proxy, ec) && !ec) return std::optional<std::string>(proxy.string());
  return std::optional<std::string>();
}

bool is_proxy_cache_file(std::string_view file_name) {
  // The index is written through a temporary ".index.json.XXXXXX.tmp" beside it, which a crash
  // leaves behind; clearing must sweep those too.
  const std::string index_temp_head = "." + std::string(k_index_name) + ".";
  // Six characters and ".tmp" must follow the 12-character head, so only names of exactly 22
  // characters match. What the six characters are is not checked.
  const bool index_temporary = file_name.size() == index_temp_head.size() + 6 + 4 &&
                               file_name.starts_with(index_temp_head) && ends_with(file_name, ".tmp");
  // Any name ending in .mp4 matches, whatever its stem, so pass only names found in the cache
  // directory.
  return ends_with(file_name, ".mp4") || ends_with(file_name, ".mp4.tmp") || file_name == k_index_name ||
         file_name == k_index_temp_name || index_temporary;
}

// Scales down to the height limit and never up. Were the limit 1080, a 4500x2200 picture would
// give 2209.09, rounded to 2209 and then cut to 2208. The limit is returned as it is, so an odd
// one would give an odd height.
std::pair<uint32_t, uint32_t> proxy_output_size(uint32_t decoded_width, uint32_t decoded_height) {
  if (decoded_height > k_proxy_height_limit) {
    // Widened first, as the product of two large 32-bit sizes may not fit in 32 bits.
    const uint64_t scaled = uint64_t{decoded_width} * k_proxy_height_limit;
    const double w = std::round(static_cast<double>(scaled) / static_cast<double>(decoded_height));
    return {even_at_least_two(static_cast<uint64_t>(w)), k_proxy_height_limit};
  }
  return {even_at_least_two(decoded_width), even_at_least_two(decoded_height)};
}

Result<fs::path> ensure_proxy_cache_dir() {
  const fs::path dir = paths::proxy_cache_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  return dir;
}

std::string encode_proxy_index(const Index& index) { return json::write_pretty(index); }

std::vector<IndexEntry> decode_proxy_index(std::string_view text) {
  // Text that cannot be decoded counts as an empty index, like a missing file in read_proxy_index,
  // so the next write starts a fresh one.
  auto index = json::read_text<Index>(text);
  if (!index) return {};
  return std::move(index->entries);
}

std::vector<IndexEntry> read_proxy_index() {
  auto text = files::read_file(paths::proxy_cache_dir() / k_index_name);
  if (!text) return {};
  return decode_proxy_index(*text);
}

void write_proxy_index(const IndexEntry& entry) {
  Index index{read_proxy_index()};
  // Keeps one entry per source path: the new one replaces any earlier ones and goes to the end.
  std::erase_if(index.entries, [&](const IndexEntry& e) { return e.source_path == entry.source_path; });
  index.entries.push_back(entry);
  auto dir = ensure_proxy_cache_dir();
  // Failures here and in the write are dropped. Lookup goes by file name, so a proxy is still
  // found without its entry.
  if (!dir) return;
  (void)files::write_file_atomically(*dir / k_index_name, encode_proxy_index(index));
}

}  // namespace tobrel::playback::proxy
