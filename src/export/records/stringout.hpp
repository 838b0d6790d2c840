#pragma once
// The clip and marker of every string-out: what the composition and the scripted passes make
// and the timeline writers, marker lists and reports read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::export_ {

// The kind byte of clips and markers. Scripted clips and markers carry the take grade.
inline constexpr uint8_t k_kind_circled = 0;
inline constexpr uint8_t k_kind_ordinary = 1;
inline constexpr uint8_t k_kind_no_good = 2;
inline constexpr uint8_t k_kind_to_do = 3;  // crew talk and other markers to look at
inline constexpr uint8_t k_kind_plain = 4;  // no grade

struct StringoutClip {
  std::string group_id;
  std::string subject_name;
  std::string asset_id;
  std::string asset_format_id;
  std::optional<std::string> select_text;   // only on a clip that ships a row as its select window
  std::optional<std::string> display_name;  // absent: the writers use the asset's own name
  double in_secs = 0.0;                     // source in and out, on the group's sync clock
  double out_secs = 0.0;                    // (where its asset's `start_secs` counts)
  double frame_rate = 0.0;  // of the covering file
  double window_start_secs = 0.0;  // the window the clip was cut for, on the group's day clock
  double window_end_secs = 0.0;
  uint64_t first_line = 0;
  uint64_t last_line = 0;
  double lead_secs = 0.0;  // pause laid before the clip
  uint8_t kind = k_kind_plain;
  bool operator==(const StringoutClip&) const = default;
};

struct StringoutMarker {
  std::string value;
  std::string note;
  int64_t start_frames = 0;  // from the string-out's start
  int64_t duration_frames = 1;
  uint8_t kind = k_kind_plain;
  bool operator==(const StringoutMarker&) const = default;
};

// A string-out composed once and handed to every writer: the clips in timeline order, then the
// markers in the order they were set, crew-talk markers last.
struct ComposedStringout {
  std::string name;
  std::vector<StringoutClip> clips;
  std::vector<StringoutMarker> markers;
  bool operator==(const ComposedStringout&) const = default;
};

}  // namespace tobrel::export_
