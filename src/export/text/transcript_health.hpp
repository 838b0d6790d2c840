#pragma once
// How far a transcript's word edges can be trusted: lines laid on a flat 2-second grid, words
// without length, and speech the speech map hears that no word covers. Every pass that cuts on
// word edges cuts on noise when these are high; the reports print the measurement as one line.
#include <cstdint>
#include <optional>
#include <string>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

// All counts zero when there is nothing to measure.
struct TranscriptHealth {
  uint64_t subject_lines = 0;
  uint64_t grid_lines = 0;  // lasting 2 s within 1 ms
  uint64_t counted_words = 0;
  uint64_t zero_duration_words = 0;
  uint64_t following_words = 0;     // counted words after the first of their line
  uint64_t back_to_back_words = 0;  // following words starting where the previous one ends
  double unworded_secs = 0.0;       // subject speech of 5 s or more that no word covers
  uint64_t unworded_runs = 0;
  bool has_word_timings = false;  // any line of either speaker has a word
  bool operator==(const TranscriptHealth&) const = default;
};

TranscriptHealth transcript_health(const ExportGroup& group);

// "transcript health: …", or none for a group with no subject line and no word at all.
std::optional<std::string> transcript_health_note(const ExportGroup& group);

}  // namespace tobrel::export_
