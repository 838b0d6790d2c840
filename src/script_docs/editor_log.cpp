// The editor log: the table's cells come out of the PDF as separate lines, so rows are rebuilt
// around the running-time cells, the one column every row has.
#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "script_docs/paperwork.hpp"

namespace tobrel::script_docs {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
size_t leading_digits(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && digit(s[i])) ++i;
  return i;
}

// Three or four digits with at most one capital after them: 105 and 1105B pass, 12 and 105AB do
// not.
bool is_log_slate_line(std::string_view s) {
  const size_t d = leading_digits(s);
  if (d < 3 || d > 4) return false;
  return d == s.size() || (d + 1 == s.size() && s[d] >= 'A' && s[d] <= 'Z');
}

std::string_view without_pick_up(std::string_view s) { return s.ends_with(" PU") ? s.substr(0, s.size() - 3) : s; }

// One or two digits, then optionally a point and one or two more, with a final " PU" ignored: 3,
// 3.1 and 12 PU pass. The digit limit keeps this apart from slates, which need at least three.
bool is_take_label(std::string_view line) {
  const std::string_view s = without_pick_up(line);
  const size_t d = leading_digits(s);
  if (d < 1 || d > 2) return false;
  if (d == s.size()) return true;
  if (s[d] != '.') return false;
  const size_t sub = leading_digits(s.substr(d + 1));
  return sub >= 1 && sub <= 2 && d + 1 + sub == s.size();
}

// A grade counts only as the whole comment or before one of the listed separators, so "OK - wide"
// gives OK and "OKAY" gives nothing.
std::optional<std::string> grade_of(std::string_view comment) {
  for (std::string_view grade : {"NG", "OK", "BSF", "FAV"}) {
    if (!comment.starts_with(grade)) continue;
    if (comment.size() == grade.size()) return std::string(grade);
    const char next = comment[grade.size()];
    if (next == '-' || next == ' ' || next == ':' || next == '.' || next == ',' || next == '/') return std::string(grade);
  }
  return std::nullopt;
}

}  // namespace

// The exact length, checked before the indexing, keeps s[d + 2] in range and rejects 1:02:03.
bool is_duration_line(std::string_view s) {
  const size_t d = leading_digits(s);
  return d >= 1 && d <= 2 && s.size() == d + 3 && s[d] == ':' && digit(s[d + 1]) && digit(s[d + 2]);
}

// The first non-empty line decides early: without both words in it, the rest is not read.
bool is_editor_log(const std::vector<std::string>& lines) {
  bool first_seen = false, take_heading = false, duration = false;
  for (const auto& raw : lines) {
    const std::string_view line = text::trim_unicode_view(raw);
    if (!first_seen && !line.empty()) {
      first_seen = true;
      const std::string upper = text::upper_unicode(line);
      if (upper.find("EDITOR") == std::string::npos || upper.find("LOG") == std::string::npos) return false;
    }
    take_heading = take_heading || line == "Take #";
    duration = duration || is_duration_line(line);
  }
  return first_seen && take_heading && duration;
}

std::vector<EditorLogEntry> read_editor_log(const std::vector<std::string>& raw_lines) {
  std::vector<std::string_view> lines;
  lines.reserve(raw_lines.size());
  for (const auto& l : raw_lines) lines.push_back(text::trim_unicode_view(l));

  std::vector<EditorLogEntry> out;
  std::string slate;
  size_t span_start = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_duration_line(lines[i])) continue;
    std::string label;
    // Looks at the lines since the last running time. The slate lives outside the outer loop, so
    // rows that do not repeat it inherit it, while the label starts empty for each row; the last
    // match in the span wins.
    for (size_t k = span_start; k < i; ++k) {
      if (is_log_slate_line(lines[k])) slate = std::string(lines[k]);
      else if (is_take_label(lines[k])) label = std::string(lines[k]);
    }
    EditorLogEntry e;
    e.slate = slate;
    e.take_label = label;
    if (!label.empty()) {
      const std::string_view bare = without_pick_up(label);
      // 3.1 gives take 3 and 3 PU also gives take 3, each keeping its full label as sub_take; a
      // plain 3 leaves sub_take unset.
      e.take = parse_int<uint32_t>(bare.substr(0, bare.find('.')));
      if (label.find('.') != std::string::npos || label.find(" PU") != std::string::npos) e.sub_take = label;
    }
    e.duration_label = std::string(lines[i]);
    if (i + 1 < lines.size()) e.comment = std::string(lines[i + 1]);
    e.status = grade_of(e.comment);
    e.row_index = out.size();
    out.push_back(std::move(e));
    span_start = i + 1;
  }
  return out;
}

}  // namespace tobrel::script_docs
