/*
 * Builds a complete MXF clip in memory from a shape and a set of deliberate defects, and returns
 * the bytes together with the offsets where the pieces landed. Small helpers turn integers, local
 * sets and key-length-value elements into bytes, and write assembles them. One content package is
 * built first, because its size and element offsets feed the index. Metadata and index follow, and
 * the header partition comes last since it states their sizes and the footer's offset. Output
 * depends only on the arguments, so equal calls give equal bytes.
 */
#pragma once
// Writes small synthetic Sony X-OCN MXF files for the layout reader's tests: a closed header
// partition with structural metadata, a CBR index, equal content packages (system item,
// X-OCN picture, GC sound elements), a footer and a RandomIndexPack. Every knob of Damage
// breaks one thing the reader checks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::test::xocn_mxf {

using Bytes = std::vector<uint8_t>;

// The defaults give 48000 / 24 = 2000 samples per frame, and so 2000 * 2 * 24 / 8 = 12000 PCM
// bytes in each sound element. Every frame is a copy of the same package.
struct ClipShape {
  uint32_t frames = 3;
  uint32_t sound_elements = 2;
  uint16_t channels = 2;  // per sound element
  uint16_t bits = 24;
  uint32_t sample_rate_num = 48000;
  uint32_t sample_rate_den = 1;
  uint32_t edit_rate_num = 24;
  uint32_t edit_rate_den = 1;
  // Size of the picture's value alone; its key and length add 20 bytes.
  uint32_t picture_bytes = 4000;
  bool trailing_fill = false;  // a fill element after the sound, with its own delta entry
};

// A default Damage leaves the clip intact. An optional replaces the computed value only when it is
// set, so an explicit zero, such as footer_offset = 0, really is written as zero.
struct Damage {
  std::optional<uint8_t> partition_status;  // byte 14 of the header partition key
  bool wrong_partition_key = false;
  bool bad_partition_ber = false;
  bool short_partition_pack = false;
  std::optional<uint64_t> footer_offset;  // as the header partition names it
  // Changes the stated size only; the metadata that follows keeps its real length, and the same
  // holds for the index count below.
  std::optional<uint64_t> header_byte_count;
  std::optional<uint64_t> index_byte_count;
  bool no_essence = false;  // the essence is not recognisable as such
  bool no_eubc = false;
  // The size the index claims per package, while the packages themselves and
  // Written::package_bytes stay as they are.
  std::optional<uint32_t> eubc;
  bool no_deltas = false;
  bool no_edit_rate = false;
  bool zero_edit_rate = false;
  std::optional<uint64_t> extra_essence_bytes;  // appended after the last package
  std::optional<uint32_t> rip_length;           // the last four bytes
  bool no_rip = false;                          // the tail is something else
  bool rip_wrong_key = false;
  bool rip_bad_ber = false;
  // Raises the stated length of the pack by 40 without adding any bytes.
  bool rip_truncated = false;
  bool rip_malformed = false;
  // Listed after the footer's entry; no partition is written at these offsets.
  std::vector<uint64_t> rip_extra_offsets;
  bool no_picture = false;
  bool no_sound = false;
  // May be shorter than the number of elements, in which case the remaining ones use their index.
  std::vector<uint8_t> sound_numbers;  // element numbers, when not 0..n-1
  std::optional<uint8_t> sound_count;  // count byte of every sound element
  // The element itself is still written; only its entry in the index is left out.
  bool sound_not_in_deltas = false;
  bool sound_gap_in_deltas = false;    // an extra delta entry between two sound elements
  bool span_past_package = false;      // a delta entry beyond the package after the sound
  std::optional<uint32_t> descriptors;  // how many sound descriptors to write
  bool descriptors_disagree = false;
  std::optional<uint32_t> descriptor_rate_num;  // of every descriptor
  std::optional<uint32_t> descriptor_rate_den;
};

// Where the pieces ended up, for checking a parse.
struct Written {
  Bytes bytes;
  // File offset of the first package, measured after any damage that lengthens the metadata.
  uint64_t essence_offset = 0;
  uint64_t package_bytes = 0;
  // Where the footer partition really is, even when Damage makes the header name another place.
  uint64_t footer_offset = 0;
  // Offsets of the element keys from the start of a package; empty when the sound is left out.
  std::vector<uint64_t> sound_offsets;
  // End of the last sound element within the package, before any trailing fill.
  uint64_t sound_span_end = 0;
  uint32_t samples_per_frame = 0;
};

// The default argument belongs to this declaration; the definition further down may not repeat it.
Written write(const ClipShape& shape, const Damage& damage = {});

// --- implementation (header-only: the test program globs only *_test.cpp) -------------------

namespace detail {

// Writes the low n bytes of v, most significant first, as MXF stores integers: 0x0102 with n = 3
// becomes 00 01 02. Higher bytes are dropped without notice, and n must not exceed 8 or the shift
// would pass the width of v.
inline void put(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Key, a four-byte BER length, value.
inline Bytes klv(const Bytes& key, const Bytes& value) {
  Bytes out = key;
  // 0x83 announces three length bytes, so 12000 is stored as 83 00 2E E0 and a value must stay
  // below 16 MiB. Because the length takes four bytes whatever its size, a value always starts 20
  // bytes after its key, which the patches in write and the test's PCM offset depend on.
  out.push_back(0x83);
  put(out, value.size(), 3);
  put(out, value);
  return out;
}

// Only bytes 13 and 14 differ between the kinds of set. The 0x53 in byte 5 marks a local set with
// two-byte tags and two-byte lengths, the format that LocalSet produces.
inline Bytes set_key(uint8_t type_hi, uint8_t type_lo) {
  return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, type_hi, type_lo, 0x00};
}

// Collects tagged items in v, and klv then wraps the result. Each call returns the set itself so
// that calls can be chained, and items are stored in call order. An item's value must stay below
// 64 KiB because its length field has two bytes.
struct LocalSet {
  Bytes v;
  LocalSet& tag(uint16_t t, const Bytes& value) {
    put(v, t, 2);
    put(v, value.size(), 2);
    put(v, value);
    return *this;
  }
  LocalSet& u(uint16_t t, uint64_t value, int n) {
    Bytes b;
    put(b, value, n);
    return tag(t, b);
  }
};

// Identifiers differ only in their last byte, so sets refer to one another correctly only while n
// is not reused.
inline Bytes uid(uint8_t n) {
  Bytes b(16, 0);
  b[0] = 0xA5;
  b[15] = n;
  return b;
}
inline Bytes umid(uint8_t n) {
  Bytes b = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x20, 0x13, 0x00, 0x00, 0x00};
  Bytes rest(16, 0);
  rest[15] = n;
  put(b, rest);
  return b;
}
// Item count, item length, then the items. The length is taken on trust from the caller and not
// compared with the items; an empty batch still states it, so batch({}, 16) is the eight bytes 00
// 00 00 00 00 00 00 10.
inline Bytes batch(const std::vector<Bytes>& items, uint32_t item_len) {
  Bytes b;
  put(b, items.size(), 4);
  put(b, item_len, 4);
  for (const auto& i : items) put(b, i);
  return b;
}
inline Bytes rational(uint32_t num, uint32_t den) {
  Bytes b;
  put(b, num, 4);
  put(b, den, 4);
  return b;
}

// A const at namespace scope has internal linkage, so several source files can include this header
// without clashing definitions.
const Bytes k_op1a = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
const Bytes k_gc_multiple = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00};
const Bytes k_gc_wave = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00};
const Bytes k_picture_def = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
const Bytes k_sound_def = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
// A constant instead of the current time, so the bytes do not change from run to run.
const Bytes k_timestamp = {0x07, 0xE8, 0x03, 0x05, 0x0A, 0x0B, 0x0C, 0x00};

// The fields carry no tags, so their order and widths are the format. Every argument has a fixed
// width, which makes the pack 124 bytes long for any values; write uses that to learn the size
// before the real offsets are known.
inline Bytes partition_pack(uint8_t kind, uint8_t status, uint64_t this_offset, uint64_t footer, uint64_t header_bytes,
                            uint64_t index_bytes, uint32_t index_sid, uint32_t body_sid) {
  Bytes key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, status, 0x00};
  Bytes v;
  put(v, 1, 2);
  put(v, 3, 2);
  put(v, 1, 4);
  put(v, this_offset, 8);
  // The previous partition's offset. Zero is right for the footer too, as the header partition it
  // follows starts at 0.
  put(v, 0, 8);
  put(v, footer, 8);
  put(v, header_bytes, 8);
  put(v, index_bytes, 8);
  put(v, index_sid, 4);
  put(v, 0, 8);
  put(v, body_sid, 4);
  put(v, k_op1a);
  put(v, batch({k_gc_multiple}, 16));
  return klv(key, v);
}

// Structural metadata: preface, content storage, a material and a source package with one
// picture and n sound tracks, and the descriptors.
inline Bytes header_metadata(const ClipShape& shape, const Damage& damage, uint32_t samples_per_frame) {
  Bytes out;
  Bytes primer_key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
  put(out, klv(primer_key, batch({}, 18)));
  if (damage.no_essence) {
    // An element whose length cannot be decoded ends the scan before the essence.
    Bytes broken = set_key(0x01, 0x7F);
    // 0x80 is the length form without a byte count, which read_ber_length refuses. The 25 extra
    // bytes are part of the returned metadata, so the essence offset computed from its size
    // remains correct.
    broken.push_back(0x80);
    put(broken, Bytes(8, 0));
    put(out, broken);
  }
  const uint32_t n_sound = shape.sound_elements;
  auto track_count = n_sound + 1;
  std::vector<Bytes> material_tracks, source_tracks, descriptors;
  // Starts at 10 to leave low numbers for fixed identifiers: 1 for the preface and 2 for the
  // index. A clip with n sound elements and as many descriptors uses 7n + 12 identifiers, 10 to 35
  // for two elements. At 34 elements the counter would wrap and hand out duplicates.
  uint8_t next_uid = 10;
  Bytes sets;
  // Writes a clip, the sequence that holds it and the track that holds the sequence, each naming
  // the one below by identifier. The first call takes 10, 11 and 12 for them. The sets go into the
  // shared buffer, and only the track's identifier joins the caller's list, from which the package
  // is built later.
  auto add_track = [&](std::vector<Bytes>& list, uint32_t track_id, uint32_t number, bool picture, const Bytes& source_pkg,
                       uint32_t source_track) {
    Bytes clip_uid = uid(next_uid++), seq_uid = uid(next_uid++), track_uid = uid(next_uid++);
    const Bytes& def = picture ? k_picture_def : k_sound_def;
    LocalSet clip;
    clip.tag(0x3C0A, clip_uid).tag(0x0201, def).u(0x0202, shape.frames, 8).u(0x1201, 0, 8).tag(0x1101, source_pkg).u(0x1102, source_track, 4);
    put(sets, klv(set_key(0x01, 0x11), clip.v));
    LocalSet seq;
    seq.tag(0x3C0A, seq_uid).tag(0x0201, def).u(0x0202, shape.frames, 8).tag(0x1001, batch({clip_uid}, 16));
    put(sets, klv(set_key(0x01, 0x0F), seq.v));
    LocalSet track;
    track.tag(0x3C0A, track_uid).u(0x4801, track_id, 4).u(0x4804, number, 4)
        .tag(0x4B01, rational(shape.edit_rate_num, shape.edit_rate_den)).u(0x4B02, 0, 8).tag(0x4803, seq_uid);
    put(sets, klv(set_key(0x01, 0x3B), track.v));
    list.push_back(track_uid);
  };
  Bytes material = umid(1), source = umid(2);
  // Material tracks refer to the track with the same number in the source package: 1 is the
  // picture and the sound tracks start at 2.
  for (uint32_t t = 0; t < track_count; ++t) add_track(material_tracks, t + 1, 0, t == 0, source, t + 1);
  // Source tracks name 32 zero bytes and track 0 as their origin, which ends the chain of
  // references.
  for (uint32_t t = 0; t < track_count; ++t)
    add_track(source_tracks, t + 1, t == 0 ? 0x15010500 : 0x16010100 + (n_sound << 16) + t, t == 0, Bytes(32, 0), 0);

  Bytes picture_desc_uid = uid(next_uid++);
  LocalSet picture;
  picture.tag(0x3C0A, picture_desc_uid).u(0x3006, 1, 4).tag(0x3001, rational(shape.edit_rate_num, shape.edit_rate_den))
      .u(0x3002, shape.frames, 8).tag(0x3004, k_gc_multiple).u(0x3203, 4096, 4).u(0x3202, 2160, 4)
      .tag(0x320E, rational(16, 9)).u(0x3301, 16, 4);
  put(sets, klv(set_key(0x01, 0x28), picture.v));
  descriptors.push_back(picture_desc_uid);

  // The number of descriptors can differ from the number of sound elements, so the metadata can
  // contradict the essence.
  uint32_t n_desc = damage.descriptors.value_or(n_sound);
  for (uint32_t i = 0; i < n_desc; ++i) {
    Bytes d_uid = uid(next_uid++);
    // Only the second descriptor gets the extra channel, so a disagreement needs at least two
    // descriptors.
    uint16_t channels = damage.descriptors_disagree && i == 1 ? shape.channels + 1 : shape.channels;
    // An overridden rate changes what the descriptor states; the PCM length in the packages still
    // follows the shape.
    uint32_t rate_num = damage.descriptor_rate_num.value_or(shape.sample_rate_num);
    uint32_t rate_den = damage.descriptor_rate_den.value_or(shape.sample_rate_den);
    LocalSet sound;
    // The linked track is i + 2 because track 1 is the picture. By default the block is 2 * 24 / 8
    // = 6 bytes and the byte rate 6 * 48000 = 288000. The guard on rate_den avoids a division by
    // zero while the zero itself is still recorded in the rate field.
    sound.tag(0x3C0A, d_uid).u(0x3006, i + 2, 4).tag(0x3001, rational(shape.edit_rate_num, shape.edit_rate_den))
        .u(0x3002, shape.frames, 8).tag(0x3004, k_gc_wave).tag(0x3D03, rational(rate_num, rate_den)).u(0x3D02, 1, 1)
        .u(0x3D01, shape.bits, 4).u(0x3D07, channels, 4).u(0x3D0A, channels * shape.bits / 8, 2)
        .u(0x3D09, uint64_t{channels} * shape.bits / 8 * (rate_num / (rate_den ? rate_den : 1)), 4);
    put(sets, klv(set_key(0x01, 0x48), sound.v));
    descriptors.push_back(d_uid);
  }
  (void)samples_per_frame;

  // Gathers the picture descriptor and all sound descriptors under one identifier, the only one
  // the source package refers to.
  Bytes multi_uid = uid(next_uid++);
  LocalSet multi;
  multi.tag(0x3C0A, multi_uid).tag(0x3001, rational(shape.edit_rate_num, shape.edit_rate_den)).u(0x3002, shape.frames, 8)
      .tag(0x3004, k_gc_multiple).tag(0x3F01, batch(descriptors, 16));
  put(sets, klv(set_key(0x01, 0x44), multi.v));

  Bytes material_uid = uid(next_uid++), source_uid = uid(next_uid++), storage_uid = uid(next_uid++), ecd_uid = uid(next_uid++);
  LocalSet mp;
  mp.tag(0x3C0A, material_uid).tag(0x4401, material).tag(0x4405, k_timestamp).tag(0x4404, k_timestamp)
      .tag(0x4403, batch(material_tracks, 16));
  put(sets, klv(set_key(0x01, 0x36), mp.v));
  LocalSet sp;
  sp.tag(0x3C0A, source_uid).tag(0x4401, source).tag(0x4405, k_timestamp).tag(0x4404, k_timestamp)
      .tag(0x4403, batch(source_tracks, 16)).tag(0x4701, multi_uid);
  put(sets, klv(set_key(0x01, 0x37), sp.v));
  // Ties the source package to the stream numbers 1 and 1 that the index segment and the header
  // partition also use.
  LocalSet ecd;
  ecd.tag(0x3C0A, ecd_uid).tag(0x2701, source).u(0x3F06, 1, 4).u(0x3F07, 1, 4);
  put(sets, klv(set_key(0x01, 0x23), ecd.v));
  LocalSet storage;
  storage.tag(0x3C0A, storage_uid).tag(0x1901, batch({material_uid, source_uid}, 16)).tag(0x1902, batch({ecd_uid}, 16));
  put(sets, klv(set_key(0x01, 0x18), storage.v));
  // Built last because it needs the storage identifier, yet placed ahead of the other sets in the
  // output.
  LocalSet preface;
  preface.tag(0x3C0A, uid(1)).tag(0x3B02, k_timestamp).u(0x3B05, 0x0103, 2).tag(0x3B03, storage_uid).tag(0x3B09, k_op1a)
      .tag(0x3B0A, batch({k_gc_multiple}, 16)).tag(0x3B0B, batch({}, 16));
  put(out, klv(set_key(0x01, 0x2F), preface.v));
  put(out, sets);
  return out;
}

}  // namespace detail

// The header partition stands first in the file but is made after the package, metadata and index,
// whose sizes it states. Apart from the added essence bytes, damage to partitions and the
// RandomIndexPack leaves the positions of the parts before them unchanged.
inline Written write(const ClipShape& shape, const Damage& damage) {
  using namespace detail;
  Written w;
  const uint32_t n = shape.sound_elements;
  uint64_t rate = shape.sample_rate_den ? shape.sample_rate_num / shape.sample_rate_den : 0;
  // Both divisions round down: 48000 Hz at 24 frames per second gives 2000, and 44100 Hz gives
  // 1837. Each frame has the same sample count, which keeps the packages equal in size. A zero
  // edit rate is divided as 1.
  w.samples_per_frame = static_cast<uint32_t>(rate * shape.edit_rate_den / (shape.edit_rate_num ? shape.edit_rate_num : 1));
  const uint64_t sound_bytes = uint64_t{w.samples_per_frame} * shape.channels * shape.bits / 8;

  // One content package, built once; its elements' offsets are the delta entries.
  Bytes package;
  std::vector<uint64_t> deltas;
  // The system item always opens the package, so the first delta entry is 0.
  deltas.push_back(package.size());
  put(package, klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00}, Bytes(57, 0x11)));
  // Leaving out the picture also leaves out its delta entry, so the index still matches the
  // package.
  if (!damage.no_picture) {
    deltas.push_back(package.size());
    put(package, klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x06, 0x0E, 0x06, 0x0D, 0x03, 0x19, 0x01, 0x45, 0x00},
                     Bytes(shape.picture_bytes, 0x5A)));
  }
  for (uint32_t i = 0; i < n && !damage.no_sound; ++i) {
    uint8_t number = i < damage.sound_numbers.size() ? damage.sound_numbers[i] : static_cast<uint8_t>(i);
    uint8_t count = damage.sound_count.value_or(static_cast<uint8_t>(n));
    uint64_t off = package.size();
    if (!(damage.sound_not_in_deltas && i == 0)) deltas.push_back(off);
    // One byte into the first element, so the entry falls between those of the first and second
    // sound elements.
    if (damage.sound_gap_in_deltas && i == 0) deltas.push_back(off + 1);
    w.sound_offsets.push_back(off);
    Bytes pcm(sound_bytes);
    // The pattern depends on both position and element, so a read from the wrong offset or element
    // shows: element 0 starts 0, 7 and element 1 starts 1, 8.
    for (size_t b = 0; b < pcm.size(); ++b) pcm[b] = static_cast<uint8_t>(b * 7 + i);
    put(package, klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, count, 0x01, number}, pcm));
  }
  // Has to be taken before the fill is added, or it would equal the package size.
  w.sound_span_end = package.size();
  if (shape.trailing_fill) {
    deltas.push_back(package.size());
    put(package, klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}, Bytes(40, 0)));
  }
  // As the entry after the last sound element, it would place the end of the sound span 100 bytes
  // beyond the package.
  if (damage.span_past_package) deltas.push_back(package.size() + 100);
  w.package_bytes = package.size();

  Bytes metadata = header_metadata(shape, damage, w.samples_per_frame);

  LocalSet index;
  index.tag(0x3C0A, uid(2));
  if (!damage.no_edit_rate)
    index.tag(0x3F0B, damage.zero_edit_rate ? rational(0, 1) : rational(shape.edit_rate_num, shape.edit_rate_den));
  index.u(0x3F0C, 0, 8).u(0x3F0D, shape.frames, 8);
  if (!damage.no_eubc) index.u(0x3F05, damage.eubc.value_or(static_cast<uint32_t>(package.size())), 4);
  index.u(0x3F06, 1, 4).u(0x3F07, 1, 4).u(0x3F08, 0, 1);
  if (!damage.no_deltas) {
    // Entry count, entry size 6, then per entry two zero bytes and a four-byte offset. The default
    // package has four entries, so the item is 8 + 4 * 6 = 32 bytes long.
    Bytes entries;
    put(entries, deltas.size(), 4);
    put(entries, 6, 4);
    for (uint64_t d : deltas) {
      put(entries, 0, 2);
      put(entries, d, 4);
    }
    index.tag(0x3F09, entries);
  }
  Bytes index_segment =
      klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00}, index.v);

  // Zeros stand in for offsets that are not known yet; only the pack's size, 124 bytes, is used.
  const uint64_t header_pack_size = partition_pack(2, 4, 0, 0, 0, 0, 0, 0).size();
  w.essence_offset = header_pack_size + metadata.size() + index_segment.size();
  uint64_t essence_bytes = package.size() * shape.frames + damage.extra_essence_bytes.value_or(0);
  w.footer_offset = w.essence_offset + essence_bytes;

  Bytes& out = w.bytes;
  Bytes header = partition_pack(2, damage.partition_status.value_or(4), 0, damage.footer_offset.value_or(w.footer_offset),
                                damage.header_byte_count.value_or(metadata.size()),
                                damage.index_byte_count.value_or(index_segment.size()), 1, 1);
  // Byte 13 holds the partition kind, 2 for a header, so the key no longer names one. Byte 16,
  // changed next, is the first byte of the length.
  if (damage.wrong_partition_key) header[13] = 0x03;
  if (damage.bad_partition_ber) header[16] = 0x80;
  if (damage.short_partition_pack) {
    // A pack of 40 value bytes, padded so the rest of the file keeps its offsets.
    header[17] = 0;
    header[18] = 0;
    // Forty value bytes end right after the header byte count, so the index byte count and all
    // fields behind it are cut off. The loop then clears from byte 60, which is 20 bytes of key
    // and length plus those 40.
    header[19] = 40;
    for (size_t i = 60; i < header.size(); ++i) header[i] = 0;
  }
  put(out, header);
  put(out, metadata);
  put(out, index_segment);
  for (uint32_t f = 0; f < shape.frames; ++f) put(out, package);
  put(out, Bytes(damage.extra_essence_bytes.value_or(0), 0));
  // The footer partition ignores Damage and states its true offset, both as its own position and
  // as the footer's.
  put(out, partition_pack(4, 4, w.footer_offset, w.footer_offset, 0, 0, 0, 0));

  // Pairs of stream number and partition offset, 12 bytes each: the header with stream 1 and the
  // footer with 0, since it holds no essence.
  std::vector<std::pair<uint32_t, uint64_t>> rip = {{1, 0}, {0, w.footer_offset}};
  for (uint64_t extra : damage.rip_extra_offsets) rip.emplace_back(1, extra);
  Bytes rip_value;
  for (auto [sid, off] : rip) {
    put(rip_value, sid, 4);
    put(rip_value, off, 8);
  }
  // Five bytes cannot form a 12-byte entry, so the space before the closing length no longer
  // divides evenly.
  if (damage.rip_malformed) put(rip_value, Bytes(5, 0));
  put(rip_value, 0, 4);  // the overall length, patched below
  Bytes rip_key = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
  if (damage.rip_wrong_key) rip_key[13] = 0x12;
  Bytes rip_pack = klv(rip_key, rip_value);
  // 0x89 announces nine length bytes, one more than read_ber_length accepts.
  if (damage.rip_bad_ber) rip_pack[16] = 0x89;
  // The low length byte goes from 28 to 68 in a default clip, while only 28 value bytes follow.
  if (damage.rip_truncated) rip_pack[19] = static_cast<uint8_t>(rip_pack[19] + 40);
  // Thirty zero bytes still receive a plausible length of 30 below, so a reader gets past the
  // length check and fails on the key.
  if (damage.no_rip) rip_pack.assign(30, 0);
  uint32_t len = damage.rip_length.value_or(static_cast<uint32_t>(rip_pack.size()));
  // The last four bytes hold the size of the whole pack including its key, 48 by default, which
  // lets a reader find its start from the end of the file. It is patched in here because the size
  // is known only once the pack is complete.
  for (int i = 0; i < 4; ++i) rip_pack[rip_pack.size() - 4 + i] = static_cast<uint8_t>(len >> (8 * (3 - i)));
  put(out, rip_pack);
  return w;
}

}  // namespace tobrel::test::xocn_mxf
