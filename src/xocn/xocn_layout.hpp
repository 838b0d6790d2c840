#pragma once
// Sony X-OCN MXF layout: the reader checks that a clip has exactly the shape that makes
// constant-size arithmetic valid (closed header partition at 0, a CBR index, equal content
// packages, a footer, a RandomIndexPack naming only header and footer) and finds where the PCM
// sound lies inside each package, so any frame's sound is one positioned read. It never
// guesses: every deviation is refused with a sentence beginning "XOCN layout: ".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tobrel::xocn {

struct XocnSoundSlot {
  uint64_t offset = 0;    // from the start of the package
  uint64_t slot_len = 0;  // to the next element, or to the end of the sound span
  uint8_t number = 0;     // element number (key byte 15)
  bool operator==(const XocnSoundSlot&) const = default;
};

struct XocnLayout {
  std::vector<XocnSoundSlot> sound_slots;
  uint64_t essence_offset = 0;        // start of content package 0
  uint64_t edit_unit_byte_count = 0;  // bytes per content package
  uint64_t frame_count = 0;
  uint64_t sound_span_offset = 0;
  uint64_t sound_span_len = 0;
  uint32_t edit_rate_num = 0;
  uint32_t edit_rate_den = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint16_t channels = 0;  // per sound element
  bool operator==(const XocnLayout&) const = default;
};

struct PcmDescriptor {
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  uint16_t channels = 0;
  bool operator==(const PcmDescriptor&) const = default;
};

Result<XocnLayout> parse_xocn_layout(const std::string& path);

// The tail check: a RandomIndexPack that lists exactly [0, footer_offset].
Result<void> check_xocn_rip(int fd, uint64_t file_size, uint64_t footer_offset);

// True when path ends in .mxf (any case) and its layout parses. Memoised per (path, size,
// modification second); a refusal is logged once per file version.
bool is_xocn_audio_layout(const std::string& path);

// A BER length at offset: the length and the offset of the value behind it; none when it
// cannot be decoded inside buf.
struct BerLength {
  uint64_t length = 0;
  size_t value_offset = 0;
};
std::optional<BerLength> read_ber_length(std::span<const uint8_t> buf, size_t offset);

}  // namespace tobrel::xocn
