#pragma once
// Stretches of time on a group's clock and the two span lists every listening and cutting pass
// starts from: where the subject speaks and where the interviewer does.
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

// How close a handle comes to the other speaker's words, as a breath does to the next word.
inline constexpr double k_word_guard_secs = 0.02;

using TimeSpan = std::pair<double, double>;  // (start, end) seconds

// Empty and inverted spans dropped, the rest sorted and joined where they touch or overlap.
std::vector<TimeSpan> merge_time_spans(std::vector<TimeSpan> spans);
// `from` minus `cover`, both merged; empty pieces dropped.
std::vector<TimeSpan> subtract_time_spans(const std::vector<TimeSpan>& from, const std::vector<TimeSpan>& cover);
void append_time_spans(std::vector<TimeSpan>& to, const std::vector<TimeSpan>& more);

// One span per spoken word of the subject's lines, or per line when it has no spoken word;
// sorted by start.
std::vector<TimeSpan> answer_word_spans(const ExportGroup& group);
// One span per interviewer line, first to last spoken word; sorted by start.
std::vector<TimeSpan> interviewer_line_spans(const std::vector<TranscriptLine>& lines);
// The same for the group's transcript (none without one), worked out once while an index holds it.
std::vector<TimeSpan> interviewer_line_spans(const ExportGroup& group);

// How far handles of `handle_secs` reach around [start, end] without taking in the other
// speaker's words: the head stops just after the end of an interviewer line before `start`, the
// tail just before one after `end`, and neither ends inside a word; a stop keeps `frame_secs`
// more off the word, so that rounding the edge outward onto a frame stays off it too. The
// reach never lies inside [start, end].
TimeSpan handle_reach(const ExportGroup& group, double start, double end, double handle_secs, double frame_secs);

}  // namespace tobrel::export_
