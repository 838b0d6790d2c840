/*
 * Turns a card row's line range into one start and end on its group's timeline, capped near 90 s.
 * segment_window_capped finds the group, picks the subject's lines and has settle_segment_lines
 * trim both ends; it then moves the head to the content start and looks for a cut if the result is
 * still too long. The settle record says what was kept or pulled, and note_line_decisions puts
 * that into words. The functions share no state, and the line pointers they pass around point into
 * the group's transcript.
 */
#include "export/stringouts/segment_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/text.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/passes/clip_edges.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/text/stringout_text.hpp"

namespace tobrel::export_ {

namespace {

// A pause an answer holds: the pause policy cuts pauses from 3 s inside a clip without asking, so
// only a silence it would ask about (its review threshold, 5 s unless set) leaves a line alone.
constexpr double k_stranded_pause_secs = 3.0;

// A review threshold under 3 s is raised to 3 s, and an infinite or NaN one falls back to 3 s: 5
// gives 5, 2 gives 3.
double stranding_pause_secs(const ExportGroup& group) {
  const double review = group.pause_policy.review_over_secs;
  return std::isfinite(review) ? std::max(review, k_stranded_pause_secs) : k_stranded_pause_secs;
}
constexpr double k_cap_secs = 90.0;
constexpr double k_cap_floor_secs = 20.0;
constexpr size_t k_short_question_words = 15;
constexpr const char* k_window_note = "INFO — ";

constexpr std::array<std::string_view, 15> k_question_openers = {
    "how ",    "what ",    "why ",      "when ",     "where ",    "who ",      "can you",  "could you",
    "tell me", "do you",   "are you",   "like who",  "like what", "like how",  "is there"};

}  // namespace

bool line_ends_sentence(std::string_view text, std::string_view next) {
  const auto a = white_space_pieces(text);
  // A blank line counts as not ending a sentence, so settle_segment_lines keeps the line across a
  // pause instead of dropping it.
  if (a.empty()) return false;
  const auto b = white_space_pieces(next);
  return token_ends_sentence(a.back(), b.empty() ? std::optional<std::string_view>{} : b.front());
}

bool is_question_line(std::string_view raw) {
  std::string text = text::lower_unicode(text::trim_unicode(raw));
  std::string_view rest = text;
  while (rest.starts_with("- ")) rest.remove_prefix(2);
  while (rest.starts_with("— ")) rest.remove_prefix(std::string_view("— ").size());
  for (auto opener : k_question_openers)
    if (rest.starts_with(opener)) return true;
  return text.find('?') != std::string::npos && white_space_pieces(text).size() < k_short_question_words;
}

std::vector<const TranscriptLine*> subject_lines_in_range(const std::vector<TranscriptLine>& lines, uint64_t first,
                                                          uint64_t last) {
  std::vector<const TranscriptLine*> out;
  for (uint64_t i = first; i <= last && i < lines.size(); ++i)
    if (!lines[i].is_interviewer) out.push_back(&lines[i]);
  return out;
}

SegmentSettle settle_segment_lines(const ExportGroup& group, const std::vector<const TranscriptLine*>& lines) {
  SegmentSettle settle;
  if (lines.empty()) return settle;
  const size_t n = lines.size();
  const double stranding = stranding_pause_secs(group);
  // Both loops that advance `f` stop at the last line, so one line is left even when all of them
  // are questions.
  size_t f = 0;
  while (f + 1 < n && is_question_line(lines[f]->text)) ++f;
  while (f + 1 < n) {
    const double gap = lines[f + 1]->start_secs - lines[f]->end_secs;
    if (!(gap > stranding)) break;
    // Dropping a line that runs on would open the clip inside its sentence. With a 5 s limit and a
    // 6 s gap, "Right." is dropped and the next line tested in turn, while "So what I" stays and
    // ends the search.
    if (!line_ends_sentence(lines[f]->text, lines[f + 1]->text)) {
      settle.kept_leading_line = true;
      settle.leading_pause = gap;
      break;
    }
    ++f;
  }
  size_t l = n - 1;
  while (l > f) {
    const double gap = lines[l]->start_secs - lines[l - 1]->end_secs;
    if (!(gap > stranding)) break;
    // The line before the pause decides: if its sentence is unfinished, the line after the pause
    // completes it and has to stay.
    if (!line_ends_sentence(lines[l - 1]->text, lines[l]->text)) {
      settle.kept_trailing_line = true;
      settle.trailing_pause = gap;
      break;
    }
    --l;
  }
  settle.start = row_first_word_start(*lines[f]);
  double e = row_last_word_end(*lines[l]);
  const auto ends = line_sentence_end_times(*lines[l]);
  // A sentence end at or before the start would leave an empty window, so it is ignored. A last
  // line ending at 42.0 whose last sentence ends at 40.5 gives 40.5 and pulled_by 1.5.
  if (!ends.empty() && settle.start < ends.back() && ends.back() < e) {
    settle.end_pulled = true;
    settle.pulled_by = e - ends.back();
    e = ends.back();
  }
  const double limit = tail_breath_limit(group, e);
  settle.end = std::max(limit, e);
  settle.tail_extended = limit > e;
  settle.tail_extension = limit - e;
  return settle;
}

std::optional<SegmentWindow> segment_window_capped(const CardEntry& row, const std::vector<ExportGroup>& groups) {
  auto g = std::find_if(groups.begin(), groups.end(), [&](const ExportGroup& x) { return x.id == row.group_id; });
  if (g == groups.end() || !g->transcript || row.lines.size() < 2) return std::nullopt;
  const auto& lines = g->transcript->lines;
  const uint64_t first = row.lines[0], last = row.lines[1];
  if (first > last || last >= lines.size()) return std::nullopt;
  const auto subject = subject_lines_in_range(lines, first, last);
  double s = 0.0, e = 0.0;
  if (!subject.empty()) {
    const auto settle = settle_segment_lines(*g, subject);
    s = settle.start;
    e = settle.end;
    // The content start can only move the head forward and only inside the window; the 90 s are
    // then counted from the moved head.
    if (row.content_start_secs && std::isfinite(*row.content_start_secs) && s < *row.content_start_secs &&
        *row.content_start_secs < e)
      s = *row.content_start_secs;
  } else {
    // With no subject line the raw times of the range are used unsettled. If that is too long it
    // is cut on the cap, as both searches below go through subject lines.
    s = lines[first].start_secs;
    e = lines[last].end_secs;
  }
  if (e <= s) return std::nullopt;
  if (e - s <= k_cap_secs) return SegmentWindow{s, e, 3, 0.0};

  const double cap = s + k_cap_secs;
  std::optional<double> cut;
  uint64_t how = 2;
  // Keeps the latest sentence end at least 20 s in. For 100 to 230 the cap is 190, and ends at
  // 115, 150 and 184 give 184, cap_cut 0 and short_of_cap 6.
  for (const auto* line : subject)
    for (double t : line_sentence_end_times(*line))
      if (t >= s + k_cap_floor_secs && t <= cap) cut = t;
  if (cut) {
    how = 0;
  } else {
    // Line ends have no 20 s floor, so this fallback may cut earlier than the sentence search
    // could.
    for (const auto* line : subject)
      if (s < line->end_secs && line->end_secs <= cap && (!cut || line->end_secs > *cut)) cut = line->end_secs;
    if (cut) how = 1;
  }
  const double at = cut.value_or(cap);
  // The breath is worked out from the cut, while short_of_cap is measured to the cut itself and
  // leaves the breath out.
  return SegmentWindow{s, tail_breath_limit(*g, at), how, cap - at};
}

void note_line_decisions(const SegmentSettle& settle, std::string_view label, std::vector<std::string>& notes) {
  if (settle.kept_leading_line)
    notes.push_back(fmt::format(
        "{}{}: kept a leading line across a {:.3f}s pause — dropping it would have started the clip mid-sentence",
        k_window_note, label, settle.leading_pause));
  if (settle.kept_trailing_line)
    notes.push_back(fmt::format(
        "{}{}: kept a trailing line across a {:.3f}s pause — the pause is before the resolution, not after the answer",
        k_window_note, label, settle.trailing_pause));
  if (settle.end_pulled)
    notes.push_back(fmt::format(
        "{}{}: end pulled {:.3f}s back onto the last sentence-final word (the line ran into the next sentence)", k_window_note,
        label, settle.pulled_by));
}

void note_content_start(bool advanced, std::string_view label, std::vector<std::string>& notes, double secs) {
  if (!advanced) return;
  notes.push_back(fmt::format(
      "{}{} — clip head advanced {:.3f}s past a false start / scaffold opener the analysis named (EI-5 content start)",
      k_window_note, label, secs));
}

std::optional<std::string> select_text_for(const CardEntry& row, const std::vector<ExportGroup>& groups,
                                           const SegmentWindowFn& segment_window) {
  if (classify_row_unit(row, groups, segment_window).kind != RowUnitKind::select) return std::nullopt;
  if (!row.select_text || text::trim_unicode_view(*row.select_text).empty()) return std::nullopt;
  return row.select_text;
}

}  // namespace tobrel::export_
