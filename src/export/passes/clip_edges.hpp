#pragma once
// Settling a clip window's two edges against what was said: a head is kept off the
// interviewer's question and other voices and snapped onto the subject's first word; a tail
// that ran into the next word is pulled back onto the last word, or left as a breath. Only
// ever shrinks the window; every move, and every rule that left an edge alone, is one note.
#include <string>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

// The window (start, end) with its edges settled; never wider than, or outside, the one given.
std::pair<double, double> refine_clip_edges(const ExportGroup& group, std::vector<std::string>& notes, double start,
                                            double end);

// The latest out point of a clip whose last word ends at `t`: at most half a second of breath,
// always 0.02 s short of anyone's next word; an end inside a subject's word first reaches that
// word's end.
double tail_breath_limit(const ExportGroup& group, double t);

// Whether the questions (sorted by start) run on from `a` to `b` with no silence over 1 s.
bool interviewer_covers_stretch(const std::vector<TimeSpan>& questions, double a, double b);

// The smallest span start in (lo, hi1] and below hi2, or `initial` when that is smaller or
// no start qualifies.
double min_value_in_range(const std::vector<TimeSpan>& spans, double lo, double hi1, double hi2, double initial);

}  // namespace tobrel::export_
