#pragma once
// Finishing a clip window before it becomes a clip: the out point carried past the cut while the
// voice audibly goes on, the edges settled and widened a few frames within the speech, and the
// notes an editor needs when no single file covers the window or a manual sync nudge would
// change which take does.
//
// Tails are measured against the process-wide tail state (loudness.hpp): at most 200 new
// measurements per export, answers kept across exports, extended ends registered so later
// calls and the edge settling see them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "align/evidence.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/loudness.hpp"
#include "export/text/time_spans.hpp"

namespace tobrel::export_ {

inline constexpr uint64_t k_tail_measurement_ceiling = 200;

// Whether a cut at `t` is listened to: 0 speech resumes within a second, 1 the last word's
// timing is not to be trusted, 2 nothing is said after it; 3 the transcript settles it.
uint8_t tail_listen_verdict(const ExportGroup& group, double t);

// The listening measurement, replaceable for tests: (path, reference start, cut, room), file time.
using TailMeasurer = std::function<TailListening(const std::string&, double, double, double)>;

// The end carried to the first quiet point within min(end + 0.6, limit), never earlier than
// `end`. An end that already starts a registered tail gets that tail's new end again.
double extend_tail_by_listening(const ExportGroup& group, const ExportTimelineState& state, double end, double limit,
                                const TailMeasurer& measure = tail_quiet_point);

// A bite's window: its tail listened to, its edges settled, widened up to four frames at the head
// and two at the tail within the speech, then moved onto what the listening heard.
std::pair<double, double> refine_bite_window(const ExportGroup& group, const ExportTimelineState& state,
                                             std::vector<std::string>& notes, double start, double end,
                                             double frame_rate, const align::RollFinder& find_roll = {});

// A note when the editor's manual lane offsets would make another take cover the window.
void note_manual_offset_shift(const ExportGroup& group, const ExportTimelineState& state,
                              std::vector<std::string>& notes, double start, double end);

// Seconds of [start, end] that none of the spans covers.
double uncovered_secs(const std::vector<TimeSpan>& spans, double start, double end);

// A note when more than 0.02 s of speech falls off the head or the tail of the covering file.
void note_window_past_file(std::string_view subject, std::string_view what, std::string_view asset_name,
                           std::vector<std::string>& notes, double head_secs, double tail_secs);

// The first start opened by half a second (not before `lower`) and the end of span `last_index`
// given its breath (not past `upper`, 0.02 s short of the next spoken word); empty spans dropped.
std::vector<TimeSpan> pad_spans_within_bounds(const std::vector<TimeSpan>& spans, size_t last_index, double lower,
                                              double upper, const ExportGroup& group);

}  // namespace tobrel::export_
