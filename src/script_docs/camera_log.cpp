// The camera log as SilverStack exports it: comma-separated, one row per run, columns found by
// their header names with the standard order as the fallback.
#include <array>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "script_docs/paperwork.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::script_docs {
namespace {

enum Column { slate, scene, camera, roll, take, circled, fps, tc_in, tc_out, description, notes, kColumns };
constexpr std::array<std::pair<std::string_view, size_t>, kColumns> kStandard = {{
    {"Slate", 0}, {"Scene", 1}, {"Camera", 2}, {"Roll", 3}, {"Take", 4}, {"Circled", 5},
    {"FPS", 12}, {"Timecode In", 15}, {"Timecode Out", 16}, {"Description", 17}, {"Notes", 18}}};
constexpr size_t kStandardFields = 21;

// Each line that is not blank and its 1-based number, until `take` answers false: lines cut at
// LF, a CR before it dropped, a last line without LF counted; a row past kCameraLogRowBytes is
// taken to that bound (and said so to `cuts`), so no row costs more than that.
template <class Take>
void for_each_row(std::string_view text, CameraLogCuts* cuts, Take take) {
  size_t start = 0;
  for (size_t number = 1; start < text.size(); ++number) {
    const size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kCameraLogRowBytes) {
      line = text::utf8_prefix(line, kCameraLogRowBytes);
      if (cuts && cuts->long_rows++ == 0) cuts->first_long_line = number;
    }
    if (text::trim_unicode_view(line).empty()) continue;
    if (!take(line, number)) return;
  }
}

std::vector<std::string> trimmed_fields(std::string_view line) {
  auto fields = split_csv_row(line);
  for (auto& f : fields) f = text::trim_unicode(f);
  return fields;
}

bool is_stamp(std::string_view s) {
  static constexpr std::string_view kShape = "DDDD-DD-DDTDD:DD:DDsDD:DD";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char want = kShape[i], c = s[i];
    if (want == 'D' ? !(c >= '0' && c <= '9') : want == 's' ? !(c == '+' || c == '-') : c != want) return false;
  }
  return true;
}

// Trailing ",2024-05-01T10:11:12+02:00" stamps that the export appends to the notes.
std::string clean_notes(std::string t) {
  for (;;) {
    std::string_view cut = t;
    if (cut.ends_with('"')) cut.remove_suffix(1);
    const size_t comma = cut.rfind(',');
    if (comma == std::string_view::npos || !is_stamp(cut.substr(comma + 1))) return t;
    t = std::string(cut.substr(0, comma));
  }
}

// Enough of a refused FPS field to recognise it in a warning.
constexpr size_t kShownRateBytes = 40;

// An FPS field whose figure is a number but no camera's frame rate: "0", "-24", "nan",
// "999999999999999". (A field that is no number at all is a name, compared as written.)
bool names_no_frame_rate(std::string_view fps_text) {
  std::string_view t = text::trim_unicode_view(fps_text);
  size_t end = 0;
  while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '_' && !(t[end] == '-' && end > 0)) ++end;
  const auto figure = parse_f64(t.substr(0, end));
  return figure && !timebase::frame_rate_of(*figure);
}

bool is_true_text(std::string_view s) {
  if (s.size() != 4) return false;
  constexpr std::string_view kTrue = "true";
  for (size_t i = 0; i < 4; ++i)
    if ((s[i] | 0x20) != kTrue[i]) return false;
  return true;
}

}  // namespace

std::vector<std::string> split_csv_row(std::string_view line) {
  enum class State { start, unquoted, quoted, quote_in_quoted } state = State::start;
  std::vector<std::string> fields;
  std::string field;
  auto end_field = [&] {
    fields.push_back(std::move(field));
    field.clear();
    state = State::start;
  };
  for (char c : line) {
    switch (state) {
      case State::start:
        if (c == '"') state = State::quoted;
        else if (c == ',') end_field();
        else field.push_back(c), state = State::unquoted;
        break;
      case State::unquoted:
        if (c == ',') end_field();
        else field.push_back(c);
        break;
      case State::quoted:
        if (c == '"') state = State::quote_in_quoted;
        else field.push_back(c);
        break;
      case State::quote_in_quoted:
        if (c == '"') field.push_back('"'), state = State::quoted;
        else if (c == ',') end_field();
        else field.push_back(c), state = State::unquoted;
        break;
    }
  }
  end_field();
  return fields;
}

bool is_camera_log_header(std::string_view text) {
  bool header = false;
  for_each_row(text, nullptr, [&](std::string_view line, size_t) {
    bool has_slate = false, has_circled = false, has_tc_in = false;
    for (const auto& f : trimmed_fields(line)) {
      has_slate = has_slate || f == "Slate";
      has_circled = has_circled || f == "Circled";
      has_tc_in = has_tc_in || f == "Timecode In";
    }
    header = has_slate && has_circled && has_tc_in;
    return false;
  });
  return header;
}

std::vector<LoggedRun> read_camera_log(std::string_view text, CameraLogCuts* cuts) {
  std::vector<LoggedRun> runs;
  std::array<size_t, kColumns> at{};
  bool header_seen = false;
  for_each_row(text, cuts, [&](std::string_view line, size_t number) {
    if (runs.size() == kCameraLogRowLimit) {
      if (cuts) cuts->rows_left_unread = true;
      return false;
    }
    const auto fields = trimmed_fields(line);
    if (!header_seen) {
      header_seen = true;
      for (size_t c = 0; c < kColumns; ++c) {
        at[c] = kStandard[c].second;
        for (size_t i = 0; i < fields.size(); ++i) {
          if (fields[i] == kStandard[c].first) {
            at[c] = i;
            break;
          }
        }
      }
      return true;
    }
    auto field = [&](Column c) -> std::string { return at[c] < fields.size() ? fields[at[c]] : std::string(); };
    LoggedRun r;
    r.slate = field(slate);
    r.scene = field(scene);
    r.camera = field(camera);
    r.roll = field(roll);
    r.take = parse_int<uint32_t>(field(take));
    r.circled = is_true_text(field(circled));
    r.tc_in = field(tc_in);
    r.tc_out = field(tc_out);
    r.description = field(description);
    r.fps_label = field(fps);
    if (cuts && names_no_frame_rate(r.fps_label) && cuts->refused_rates++ == 0) {
      cuts->first_refused_rate_line = number;
      cuts->first_refused_rate = text::utf8_prefix(r.fps_label, kShownRateBytes);
    }
    r.tc_in_frames = timecode_text_to_frames(r.tc_in, r.fps_label);
    r.tc_out_frames = timecode_text_to_frames(r.tc_out, r.fps_label);
    r.notes = clean_notes(field(notes));
    r.language = find_language_tag(r.description);
    r.recovered_malformed_row = fields.size() != kStandardFields;
    r.row_index = runs.size();
    runs.push_back(std::move(r));
    return true;
  });
  return runs;
}

}  // namespace tobrel::script_docs
