#pragma once
// The window of a row's whole transcript segment: leading questions and stranded lines dropped,
// the end pulled back to the last complete sentence and given its breath, and a segment over
// 90 s cut at a sentence near the cap. What a row ships as when it has no select window. Card-row
// rules reach it through SegmentWindowFn so their tests can give a double.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

struct SegmentWindow {
  double start = 0.0;
  double end = 0.0;
  uint64_t cap_cut = 3;  // 0 at a sentence end, 1 at a line end, 2 on the cap, 3 under the cap
  double short_of_cap = 0.0;  // seconds between the cut and the cap, for 0 and 1
  bool operator==(const SegmentWindow&) const = default;
};

std::optional<SegmentWindow> segment_window_capped(const CardEntry& row, const std::vector<ExportGroup>& groups);

using SegmentWindowFn =
    std::function<std::optional<SegmentWindow>(const CardEntry& row, const std::vector<ExportGroup>& groups)>;

struct SegmentSettle {
  double start = 0.0;
  double end = 0.0;  // with its breath
  bool kept_leading_line = false;
  double leading_pause = 0.0;  // the gap after the first kept line
  bool kept_trailing_line = false;
  double trailing_pause = 0.0;  // the gap before the last kept line
  bool end_pulled = false;
  double pulled_by = 0.0;
  bool tail_extended = false;
  double tail_extension = 0.0;
  bool operator==(const SegmentSettle&) const = default;
};

// The window of a segment's subject lines (at least one, in order): leading questions skipped, and
// a first or last whole sentence dropped where a silence over the group's pause-review length
// (5 s by default, never under 3 s) leaves it alone; a shorter pause is the answer's, cut by the
// pause policy and not by losing its sentence.
SegmentSettle settle_segment_lines(const ExportGroup& group, const std::vector<const TranscriptLine*>& lines);

// Whether the last word of `text` ends a sentence, read with the first word of `next`.
bool line_ends_sentence(std::string_view text, std::string_view next);

// The interviewer's kind of line put in the subject's mouth: a question opener, or a short
// line with a question mark.
bool is_question_line(std::string_view text);

// The subject's lines among first..last (clamped to the lines there are), in order.
std::vector<const TranscriptLine*> subject_lines_in_range(const std::vector<TranscriptLine>& lines, uint64_t first,
                                                          uint64_t last);

void note_line_decisions(const SegmentSettle& settle, std::string_view label, std::vector<std::string>& notes);
void note_content_start(bool advanced, std::string_view label, std::vector<std::string>& notes, double secs);

// The row's select text, untrimmed, when the row ships as a select and the text is not blank.
std::optional<std::string> select_text_for(const CardEntry& row, const std::vector<ExportGroup>& groups,
                                           const SegmentWindowFn& segment_window = segment_window_capped);

}  // namespace tobrel::export_
