/*
 * Works out where the PCM sound of an MXF file with X-OCN picture lies, without walking every
 * frame: packages share one size, so the first package's layout holds for the rest.
 * parse_xocn_layout opens the file, and parse_open goes from the partition pack to the metadata
 * and index scan, then the random index pack at the tail, and last the elements of the first
 * package. Each step relies on the checks before it, and the first that fails ends the parse with
 * its message. is_xocn_audio_layout reduces this to yes or no and remembers the answer
 * process-wide.
 */
#include "xocn/xocn_layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "common/text_parse.hpp"

namespace tobrel::xocn {
namespace {

using Bytes = std::span<const uint8_t>;

// Also the size of the first read, from which head_read_size learns how much more of the head is
// needed.
constexpr uint64_t k_min_file = 4096;
constexpr uint64_t k_head_default = 2ull << 20;
constexpr uint64_t k_head_max = 16ull << 20;
// Bounds the buffer allocated from a length that the file's last four bytes supply.
constexpr uint64_t k_rip_max = 65536;

constexpr std::array<uint8_t, 4> k_ul_prefix{0x06, 0x0E, 0x2B, 0x34};
// Stops after 13 bytes because the next two vary; parse_open checks those itself.
constexpr std::array<uint8_t, 13> k_header_partition{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr std::array<uint8_t, 8> k_index_tail{0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
// The two key bytes after these 13 give the set type, which scan_head reads separately.
constexpr std::array<uint8_t, 13> k_metadata_set{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01};
constexpr std::array<uint8_t, 16> k_xocn_picture{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x06,
                                                 0x0E, 0x06, 0x0D, 0x03, 0x19, 0x01, 0x45, 0x00};
// Leaves the last three key bytes open: place_sound takes the element count from byte 13 and the
// element number from byte 15.
constexpr std::array<uint8_t, 13> k_gc_sound{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16};
constexpr std::array<uint8_t, 16> k_rip_key{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                            0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};

// Sizes come from the file: sums saturate instead of wrapping, so a crafted size can only make
// a check fail, never make an offset small again.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

template <size_t N>
bool has_at(Bytes b, size_t at, const std::array<uint8_t, N>& pattern) {
  // The order matters: `at` is compared with the size first, so the subtraction cannot wrap and a
  // pattern running past the end is simply no match.
  return at <= b.size() && b.size() - at >= N && std::equal(pattern.begin(), pattern.end(), b.begin() + at);
}

// Big-endian read of n bytes, at most 8: 0x01 0x02 gives 258. There is no bounds check here, so
// the caller must already know that at + n lies within b.
uint64_t be(Bytes b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}
uint16_t be16(Bytes b, size_t at) { return static_cast<uint16_t>(be(b, at, 2)); }
uint32_t be32(Bytes b, size_t at) { return static_cast<uint32_t>(be(b, at, 4)); }
uint64_t be64(Bytes b, size_t at) { return be(b, at, 8); }

// Fills buf from offset or says why not, as the messages show it.
Result<void> read_exact_at(int fd, uint64_t offset, std::span<uint8_t> buf) {
  size_t done = 0;
  // pread may return fewer bytes than asked for, so the loop continues from `done` until the
  // buffer is full.
  while (done < buf.size()) {
    // Keeps offset + done within off_t before the cast. An offset that sat_add saturated to
    // UINT64_MAX ends here as an error.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - done)
      return fail(files::os_error_text(EINVAL));
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(files::os_error_text(errno));
    if (n == 0) return fail("failed to fill whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

using LocalSet = std::map<uint16_t, Bytes>;

// Items are a 2-byte tag, a 2-byte length and the value. The map holds views into `set`, so the
// underlying buffer must outlive it. A repeated tag keeps its last value.
LocalSet parse_local_set(Bytes set) {
  LocalSet out;
  size_t pos = 0;
  while (set.size() - pos >= 4) {
    uint16_t tag = be16(set, pos);
    size_t len = be16(set, pos + 2);
    // An item whose length overruns the set ends the parse; the items before it are kept.
    if (set.size() - pos - 4 < len) break;
    out[tag] = set.subspan(pos + 4, len);
    pos += 4 + len;
  }
  return out;
}

// Null when the tag is missing or its value is shorter than min_len, so a caller may read min_len
// bytes without another check. The pointer refers into `set` and is valid only while that map
// lives.
const Bytes* find_tag(const LocalSet& set, uint16_t tag, size_t min_len) {
  auto it = set.find(tag);
  return it != set.end() && it->second.size() >= min_len ? &it->second : nullptr;
}

std::optional<PcmDescriptor> read_pcm_descriptor(Bytes set_value) {
  LocalSet set = parse_local_set(set_value);
  const Bytes* rate = find_tag(set, 0x3D03, 8);
  const Bytes* bits = find_tag(set, 0x3D01, 4);
  const Bytes* channels = find_tag(set, 0x3D07, 4);
  if (!rate || !bits || !channels) return std::nullopt;
  uint32_t num = be32(*rate, 0), den = be32(*rate, 4);
  uint32_t b = be32(*bits, 0), ch = be32(*channels, 0);
  // The rate is a fraction and must come out whole: 48000/1 gives 48000, while 48000/1001 is
  // refused. Testing den for zero first keeps the remainder defined.
  if (num == 0 || den == 0 || num % den != 0) return std::nullopt;
  if (b != 8 && b != 16 && b != 24 && b != 32) return std::nullopt;
  if (ch < 1 || ch > 64) return std::nullopt;
  return PcmDescriptor{num / den, static_cast<uint16_t>(b), static_cast<uint16_t>(ch)};
}

// Gathered over all index segments of the head; a later segment replaces only the values it
// carries itself.
struct IndexFacts {
  std::optional<uint32_t> edit_unit_byte_count;
  std::optional<std::pair<uint32_t, uint32_t>> edit_rate;
  std::vector<uint32_t> deltas;
};

void read_index_segment(Bytes set_value, IndexFacts& facts) {
  LocalSet set = parse_local_set(set_value);
  if (const Bytes* v = find_tag(set, 0x3F05, 4)) facts.edit_unit_byte_count = be32(*v, 0);
  if (const Bytes* v = find_tag(set, 0x3F0B, 8)) facts.edit_rate = std::pair{be32(*v, 0), be32(*v, 4)};
  if (const Bytes* v = find_tag(set, 0x3F09, 8)) {
    uint64_t count = be32(*v, 0), entry_len = be32(*v, 4);
    // The delta offset is four bytes at byte 2 of an entry, hence at least 6 bytes per entry. Both
    // factors are below 2^32, so the product plus 8 cannot overflow, and the size test bounds the
    // loop. With 6-byte entries, the offset of entry 1 is read at 8 + 6 + 2 = 16.
    if (entry_len > 5 && v->size() >= 8 + count * entry_len) {
      facts.deltas.clear();
      for (uint64_t i = 0; i < count; ++i) facts.deltas.push_back(be32(*v, 8 + i * entry_len + 2));
    }
  }
}

struct HeadScan {
  uint64_t essence_offset = 0;
  IndexFacts index;
  std::vector<PcmDescriptor> descriptors;
};

// Walks the header metadata up to the first essence element.
Result<HeadScan> scan_head(Bytes buf, size_t start) {
  HeadScan scan;
  uint64_t pos = start;
  // More than 20 bytes must remain so that the whole 16-byte key and the first length byte can be
  // read without further checks. Since `pos` may have jumped past the buffer, it is compared
  // before the subtraction.
  while (pos < buf.size() && buf.size() - pos > 20) {
    auto ber = read_ber_length(buf, pos + 16);
    if (!ber) break;
    uint64_t end = sat_add(ber->value_offset, ber->length);
    // Index and metadata values are parsed only when they lie fully in the buffer. The essence
    // element needs no such test, as only its start is wanted and its value usually runs beyond
    // the head.
    bool whole = end <= buf.size();
    if (has_at(buf, pos, k_ul_prefix) && buf[pos + 8] == 0x0D && buf[pos + 9] == 0x01 && buf[pos + 10] == 0x03 &&
        buf[pos + 11] == 0x01) {
      scan.essence_offset = pos;
      return scan;
    }
    if (has_at(buf, pos, k_ul_prefix) && buf[pos + 4] == 0x02 && buf[pos + 5] == 0x53 && buf[pos + 6] == 0x01 &&
        has_at(buf, pos + 8, k_index_tail) && whole) {
      read_index_segment(buf.subspan(ber->value_offset, end - ber->value_offset), scan.index);
    } else if (whole && has_at(buf, pos, k_metadata_set)) {
      uint16_t set_type = be16(buf, pos + 13);
      // A set of these types without usable PCM fields adds no descriptor; place_sound then
      // notices if the number of descriptors differs from the number of sound elements.
      if (set_type == 0x0142 || set_type == 0x0147 || set_type == 0x0148)
        if (auto d = read_pcm_descriptor(buf.subspan(ber->value_offset, end - ber->value_offset)))
          scan.descriptors.push_back(*d);
    }
    if (end <= pos) break;
    pos = end;
  }
  return fail("XOCN layout: no essence container element in the header scan");
}

// The offset counts from the start of the package, as the index deltas it is compared with do, not
// from the start of the file.
struct Element {
  uint64_t offset;
  std::array<uint8_t, 16> key;
};

// The elements of content package 0, from their 25-byte heads.
std::vector<Element> walk_first_package(int fd, uint64_t essence_offset, uint64_t eubc) {
  std::vector<Element> out;
  uint64_t off = 0;
  // 16 key bytes plus the longest length field read_ber_length accepts, 1 + 8 bytes.
  std::array<uint8_t, 25> head{};
  while (true) {
    if (!read_exact_at(fd, sat_add(essence_offset, off), head)) break;
    auto ber = read_ber_length(head, 16);
    if (!ber || !has_at(Bytes(head), 0, k_ul_prefix)) break;
    Element e{off, {}};
    std::copy_n(head.begin(), 16, e.key.begin());
    out.push_back(e);
    uint64_t next = sat_add(sat_add(off, ber->value_offset), ber->length);
    // Ends when the next element would leave the package or 20 bytes or fewer remain: in a package
    // of 1000 bytes, a next offset of 980 stops the walk. The element just read is already in the
    // list.
    if (next <= off || next > eubc || sat_add(next, 20) >= eubc) break;
    off = next;
  }
  return out;
}

struct SoundElement {
  uint64_t offset;
  uint8_t count;
  uint8_t number;
};

// Fills the sound fields of `layout` only after all checks have passed. The order of the elements,
// their numbers, their declared counts and the index deltas must all agree.
Result<void> place_sound(int fd, const HeadScan& scan, uint64_t eubc, XocnLayout& layout) {
  std::vector<Element> elements = eubc > 20 ? walk_first_package(fd, scan.essence_offset, eubc) : std::vector<Element>{};
  if (std::none_of(elements.begin(), elements.end(), [](const Element& e) { return e.key == k_xocn_picture; }))
    return fail("XOCN layout: no Sony X-OCN picture element in the first package");
  std::vector<SoundElement> sound;
  for (const auto& e : elements)
    if (has_at(Bytes(e.key), 0, k_gc_sound)) sound.push_back({e.offset, e.key[13], e.key[15]});
  if (sound.empty()) return fail("XOCN layout: no GC sound elements in the first package");
  std::stable_sort(sound.begin(), sound.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  const size_t n = sound.size();
  for (size_t i = 0; i < n; ++i) {
    // After sorting, the number must equal the position, which catches gaps and duplicates alike:
    // 0, 1, 1 fails at position 2.
    if (sound[i].number != i)
      return fail(fmt::format("XOCN layout: sound element numbers are not contiguous 0..{} (saw {})", n - 1, sound[i].number));
    if (sound[i].count != n)
      return fail(fmt::format("XOCN layout: sound element {} declares a count of {}, not {}", sound[i].number, sound[i].count, n));
  }
  // Sorted and without duplicates, so that the entry after an offset is where the next element
  // starts, whatever order the index listed them in.
  std::vector<uint64_t> deltas(scan.index.deltas.begin(), scan.index.deltas.end());
  std::sort(deltas.begin(), deltas.end());
  deltas.erase(std::unique(deltas.begin(), deltas.end()), deltas.end());
  auto first = std::find(deltas.begin(), deltas.end(), sound[0].offset);
  if (first == deltas.end()) return fail("XOCN layout: the first sound element is not a delta entry");
  size_t k = static_cast<size_t>(first - deltas.begin());
  // Consecutive entries mean nothing else lies between the sound elements, so one contiguous span
  // covers them all.
  for (size_t i = 0; i < n; ++i)
    if (k + i >= deltas.size() || deltas[k + i] != sound[i].offset)
      return fail("XOCN layout: the sound elements are not consecutive delta entries");
  uint64_t span_start = sound[0].offset;
  // The sound ends at the next delta, or at the package end when it comes last. With deltas 0,
  // 4096, 8192, 12288 and sound at 4096 and 8192, k is 1, the end is 12288 and the span is 8192
  // bytes.
  uint64_t span_end = k + n < deltas.size() ? deltas[k + n] : eubc;
  if (!(span_start < span_end) || span_end > eubc) return fail("XOCN layout: the sound span does not fit inside a package");
  // Since n is at least 1 here, this also guarantees that front() below has an element.
  if (scan.descriptors.size() != n)
    return fail(fmt::format("XOCN layout: {} PCM descriptors for {} sound elements", scan.descriptors.size(), n));
  const PcmDescriptor& pcm = scan.descriptors.front();
  if (std::any_of(scan.descriptors.begin(), scan.descriptors.end(), [&](const auto& d) { return !(d == pcm); }))
    return fail("XOCN layout: the PCM descriptors disagree on rate/bits/channels");
  for (size_t i = 0; i < n; ++i) {
    uint64_t next = i + 1 < n ? sound[i + 1].offset : span_end;
    // A slot begins at the element's key and runs to the next element, so its length includes the
    // key and length field, not just samples.
    layout.sound_slots.push_back({sound[i].offset, next - sound[i].offset, sound[i].number});
  }
  layout.sound_span_offset = span_start;
  layout.sound_span_len = span_end - span_start;
  layout.sample_rate = pcm.sample_rate;
  layout.bits_per_sample = pcm.bits;
  layout.channels = pcm.channels;
  return {};
}

// How much of the head to read: enough for the header metadata and index the partition pack
// announces, within 2 MiB .. 16 MiB and the file.
uint64_t head_read_size(Bytes first, uint64_t file_size) {
  if (has_at(first, 0, k_ul_prefix))
    if (auto ber = read_ber_length(first, 16); ber && ber->value_offset + 48 <= first.size()) {
      uint64_t header_bytes = be64(first, ber->value_offset + 32);
      uint64_t index_bytes = be64(first, ber->value_offset + 40);
      // The extra 64 KiB lets the scan reach the first essence key behind the metadata and index.
      // A 3 MiB header with a 1 MiB index gives a little over 4 MiB, within the limits applied
      // next.
      uint64_t wanted = sat_add(sat_add(sat_add(ber->value_offset, header_bytes), index_bytes), 65536);
      return std::min({std::max(wanted, k_head_default), file_size, k_head_max});
    }
  return std::min(file_size, k_head_default);
}

Result<XocnLayout> parse_open(int fd, uint64_t file_size) {
  if (file_size < k_min_file) return fail("XOCN layout: file too short to hold a header partition");
  std::vector<uint8_t> buf(k_min_file);
  if (auto r = read_exact_at(fd, 0, buf); !r) return fail("XOCN header read failed: " + r.error());
  // The first 4096 bytes only served to choose the size; the whole head is then read again from
  // offset 0 into one contiguous buffer.
  buf.resize(head_read_size(buf, file_size));
  if (auto r = read_exact_at(fd, 0, buf); !r) return fail("XOCN header read failed: " + r.error());
  Bytes head(buf);

  if (!has_at(head, 0, k_header_partition) || head[13] != 0x02)
    return fail("XOCN layout: no header partition pack at offset 0");
  if (head[14] != 0x02 && head[14] != 0x04) return fail("XOCN layout: header partition is not closed");
  auto pack = read_ber_length(head, 16);
  if (!pack) return fail("XOCN layout: bad partition BER length");
  // Guarantees the 8 bytes of the footer offset read at +24 below. The value offset is at most 25
  // and the head at least 4096 bytes, so the subtraction cannot wrap.
  if (pack->length < 64 || head.size() - pack->value_offset < 64)
    return fail("XOCN layout: header partition pack truncated");
  uint64_t footer = be64(head, pack->value_offset + 24);
  if (footer == 0 || footer >= file_size) return fail("XOCN layout: header partition names no footer");

  uint64_t scan_start = sat_add(pack->value_offset, pack->length);
  HeadScan scan = TOBREL_TRY(scan_head(head, scan_start > head.size() ? head.size() : static_cast<size_t>(scan_start)));
  const IndexFacts& index = scan.index;
  if (!index.edit_unit_byte_count) return fail("XOCN layout: index is not CBR (no EditUnitByteCount)");
  uint64_t eubc = *index.edit_unit_byte_count;
  if (eubc == 0) return fail("XOCN layout: EditUnitByteCount is zero");
  if (index.deltas.empty()) return fail("XOCN layout: index carries no delta entries");
  if (!index.edit_rate) return fail("XOCN layout: index carries no edit rate");
  if (index.edit_rate->first == 0 || index.edit_rate->second == 0) return fail("XOCN layout: index edit rate is degenerate");
  // Must come before the subtraction below, which would otherwise wrap.
  if (scan.essence_offset >= footer) return fail("XOCN layout: footer precedes the essence");

  uint64_t span = footer - scan.essence_offset;
  // Everything from the first essence element to the footer must divide into equal packages: 25000
  // bytes at 1000 per package are 25 frames.
  if (span % eubc != 0)
    return fail(fmt::format("XOCN layout: essence span {} is not a whole number of {}-byte packages", span, eubc));
  if (span < eubc) return fail("XOCN layout: no content packages between essence and footer");
  if (auto tail = check_xocn_rip(fd, file_size, footer); !tail) return fail(std::move(tail).error());

  XocnLayout layout;
  layout.essence_offset = scan.essence_offset;
  layout.edit_unit_byte_count = eubc;
  layout.frame_count = span / eubc;
  layout.edit_rate_num = index.edit_rate->first;
  layout.edit_rate_den = index.edit_rate->second;
  if (auto sound = place_sound(fd, scan, eubc, layout); !sound) return fail(std::move(sound).error());
  return layout;
}

struct MemoKey {
  std::string path;
  uint64_t size;
  int64_t mtime;
  auto operator<=>(const MemoKey&) const = default;
};

// Guards the map returned by memo(); hold it for every lookup and insertion.
std::mutex g_memo_mutex;
std::map<MemoKey, bool>& memo() {
  static std::map<MemoKey, bool> m;
  return m;
}

}  // namespace

// A first byte below 0x80 is the length itself; otherwise its low 7 bits say how many length bytes
// follow. 0x83 0x00 0x10 0x00 gives 4096, with the value 4 bytes after `offset`. A count of 0 or
// above 8 is refused. Whether the value fits in the buffer is left to the caller.
std::optional<BerLength> read_ber_length(std::span<const uint8_t> buf, size_t offset) {
  if (offset >= buf.size()) return std::nullopt;
  uint8_t first = buf[offset];
  if (first < 0x80) return BerLength{first, offset + 1};
  size_t n = first & 0x7F;
  if (n < 1 || n > 8 || buf.size() - offset - 1 < n) return std::nullopt;
  return BerLength{be(buf, offset + 1, n), offset + 1 + n};
}

// Finds the pack from the file's last four bytes, which hold its total length, and requires
// exactly two partitions: one at 0 and one at the footer. Only then is all the space between
// essence start and footer a single run of packages.
Result<void> check_xocn_rip(int fd, uint64_t file_size, uint64_t footer_offset) {
  std::array<uint8_t, 4> last{};
  if (file_size < 4) return fail("XOCN layout: tail unreadable (failed to fill whole buffer)");
  if (auto r = read_exact_at(fd, file_size - 4, last); !r) return fail(fmt::format("XOCN layout: tail unreadable ({})", r.error()));
  uint64_t len = be32(last, 0);
  if (len < 20 || len > k_rip_max || len > file_size) return fail("XOCN layout: no RandomIndexPack at the tail");
  std::vector<uint8_t> pack(len);
  if (auto r = read_exact_at(fd, file_size - len, pack); !r)
    return fail(fmt::format("XOCN layout: RandomIndexPack unreadable ({})", r.error()));
  Bytes b(pack);
  if (!has_at(b, 0, k_rip_key)) return fail("XOCN layout: the tail is not a RandomIndexPack");
  auto ber = read_ber_length(b, 16);
  if (!ber) return fail("XOCN layout: bad RandomIndexPack length");
  if (ber->length < 4 || ber->length > b.size() - ber->value_offset) return fail("XOCN layout: RandomIndexPack truncated");
  // Each entry has 12 bytes, a 4-byte id and an 8-byte offset, followed by 4 bytes for the total
  // length. The two expected entries give 2 * 12 + 4 = 28.
  if ((ber->length - 4) % 12 != 0) return fail("XOCN layout: RandomIndexPack entries are malformed");
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i < (ber->length - 4) / 12; ++i) offsets.push_back(be64(b, ber->value_offset + i * 12 + 4));
  if (offsets != std::vector<uint64_t>{0, footer_offset})
    return fail(fmt::format("XOCN layout: the RandomIndexPack lists [{}], not [header, footer] — this file has more than one "
                            "body partition and the CBR arithmetic does not hold",
                            fmt::join(offsets, ", ")));
  return {};
}

Result<XocnLayout> parse_xocn_layout(const std::string& path) {
  const auto opened = files::open_regular_file(path);
  if (!opened) return fail("XOCN open failed: " + opened.error());
  const int fd = *opened;
  const files::UniqueFd file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail("XOCN stat failed: " + files::os_error_text(errno));
  return parse_open(fd, static_cast<uint64_t>(st.st_size));
}

bool is_xocn_audio_layout(const std::string& path) {
  if (lower_ascii(std::filesystem::path(path).extension().string()) != ".mxf") return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Size and modification time are part of the key, so a file that grows or is rewritten later is
  // parsed anew.
  MemoKey key{path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
  {
    std::lock_guard lock(g_memo_mutex);
    if (auto it = memo().find(key); it != memo().end()) return it->second;
  }
  // Parsed without the lock, so slow file reads do not block lookups of other paths. Two threads
  // may parse the same file at once; each then stores its result under the same key.
  auto layout = parse_xocn_layout(path);
  if (!layout) logf("[XOCN AUDIO]", "{} — not an X-OCN audio layout: {}", path, layout.error());
  std::lock_guard lock(g_memo_mutex);
  // Refusals are stored too, so a repeated query for an unchanged file neither parses nor logs
  // again.
  memo()[key] = layout.has_value();
  return layout.has_value();
}

}  // namespace tobrel::xocn
