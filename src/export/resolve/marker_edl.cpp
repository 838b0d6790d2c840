/*
 * Turns markers into the text of a Resolve marker EDL and supplies the small conversions its
 * callers need: frames to timecode, marker kind to colour word, and name to file stem. Callers
 * prepare the entries with those helpers and hand them to write_marker_edl, which works out each
 * event's end, cleans the texts and numbers the events. No state is kept, and odd input falls back
 * to a plain default.
 */
#include "export/resolve/marker_edl.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cmath>

#include "export/stringouts/composition_rules.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/records/stringout.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr size_t k_stem_chars = 50;

// The match is exact, case included; a word outside the table becomes blue.
std::string_view resolve_colour(std::string_view word) {
  static constexpr std::string_view k_colours[][2] = {
      {"Red", "ResolveColorRed"},       {"Cyan", "ResolveColorCyan"},     {"Blue", "ResolveColorBlue"},
      {"Green", "ResolveColorGreen"},   {"Cream", "ResolveColorCream"},   {"Yellow", "ResolveColorYellow"},
      {"Purple", "ResolveColorPurple"},
  };
  for (const auto& [from, to] : k_colours)
    if (word == from) return to;
  return "ResolveColorBlue";
}

// record-in plus the duration, counted as the record-in is (drop frame at its rates); a text
// that is no timecode is left as it stands.
std::string record_out(const std::string& record_in, uint64_t duration, double fps) {
  const auto rate = timebase::rate_of(fps);
  const auto in = rate ? timebase::parse_timecode(record_in, *rate) : std::nullopt;
  if (!in) return record_in;
  // At 25 frames per second, "01:00:00:24" plus 1 frame gives "01:00:01:00".
  return timebase::timecode_at(in->frame + static_cast<int64_t>(duration), in->rate, in->drop).text();
}

}  // namespace

std::string write_marker_edl(std::string_view title, const std::vector<MarkerEdlEntry>& entries, double fps) {
  // The same drop-frame rule as the timelines' tcFormat, so each file agrees with its timeline.
  std::string out = fmt::format("TITLE: {}\nFCM: {}\n\n", edl_safe_text(title),
                                fcp_tc_format(fps) == "DF" ? "DROP FRAME" : "NON-DROP FRAME");
  // A rate of 0.4 rounds to 0 and stops here, after the header lines are already in place.
  if (std::llround(fps) <= 0) return out;
  size_t n = 0;
  for (const auto& entry : entries) {
    const uint64_t duration = entry.duration == 0 ? 1 : entry.duration;
    const std::string out_tc = record_out(entry.record_in, duration, fps);
    // The same in and out points fill both the source and the record columns. The event number is
    // padded to three digits and simply grows wider from 1000 on.
    fmt::format_to(std::back_inserter(out), "{:03}  001      V     C        {} {} {} {}\n", ++n, entry.record_in, out_tc,
                   entry.record_in, out_tc);
    fmt::format_to(std::back_inserter(out), " |C:{} |M:{} |D:{}\n\n", resolve_colour(entry.colour),
                   edl_safe_text(entry.value), duration);
  }
  return out;
}

std::string format_frames_timecode(int64_t frames, double fps) {
  // The FCM line says drop frame at these rates; the events count so too.
  return timebase::frame_label(frames, fps, true);
}

std::string marker_color_name(uint8_t kind, std::string_view fallback) {
  switch (kind) {
    case k_kind_circled: return "Yellow";
    case k_kind_ordinary: return "Cyan";
    case k_kind_no_good: return "Red";
    case k_kind_to_do: return "Purple";
    default: return std::string(fallback);
  }
}

std::string edl_file_stem(std::string_view name) {
  std::string out;
  int32_t i = 0;
  const auto len = static_cast<int32_t>(name.size());
  while (i < len) {
    UChar32 c;
    // Steps over a whole UTF-8 character, so "é" yields one '_' and not two. Malformed bytes give
    // a negative value, which also ends as '_'.
    U8_NEXT(name.data(), i, len, c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += kept ? static_cast<char>(c) : '_';
  }
  auto trim = [](std::string& s) {
    // When nothing but '_' is left, the search returns npos and this erases the whole string; the
    // next line then works on an empty one without harm.
    s.erase(0, s.find_first_not_of('_'));
    s.erase(s.find_last_not_of('_') + 1);
  };
  trim(out);
  // The cut may land just behind a '_', hence the second trim. Only ASCII is left by now, so
  // cutting by bytes cannot split a character.
  if (out.size() > k_stem_chars) {
    out.resize(k_stem_chars);
    trim(out);
  }
  return out.empty() ? "untitled" : out;
}

}  // namespace tobrel::export_
