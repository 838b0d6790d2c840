// Reads of one script in one take joined into performances, and the lines the listening
// missed around a heard performance looked for in the transcript.
#include <algorithm>
#include <limits>

#include "export/passes/performance_document.hpp"
#include "transcription/words.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_recovery_margin_secs = 0.5;
constexpr double k_span_epsilon_secs = 0.000001;

// The result points into the caller's span, and is null for an id without a prepared script.
const PreparedScript* prepared_of(std::span<const PreparedScript> scripts, const std::string& id) {
  for (const auto& s : scripts)
    if (s.script->id == id) return &s;
  return nullptr;
}

bool same_take(const DocumentTakeRecord& a, const DocumentTakeRecord& b) {
  return a.group_id == b.group_id && a.file_path == b.file_path;
}

}  // namespace

PreparedScript prepare_document_script(const ScriptRecord& script) {
  PreparedScript out;
  // Only the address is kept, so the script record must outlive the prepared one.
  out.script = &script;
  std::vector<std::pair<uint32_t, std::string>> texts;
  for (const auto& line : script.lines) {
    out.lines.push_back({line.number, transcription::tokenize_words(line.text)});
    out.token_counts[line.number] = out.lines.back().tokens.size();
    texts.emplace_back(line.number, line.text);
  }
  out.entries = line_word_entries(texts);
  out.spanish = is_spanish_language(script.language);
  return out;
}

std::vector<ScriptPerformance> group_reads_into_performances(std::span<const TakeLineRead> reads) {
  std::vector<const TakeLineRead*> order;
  for (const auto& r : reads) order.push_back(&r);
  // Joining compares each read with the latest performance alone, so the reads must come in time
  // order. Equal starts keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [](const TakeLineRead* a, const TakeLineRead* b) { return a->start_secs < b->start_secs; });
  std::vector<ScriptPerformance> out;
  for (const TakeLineRead* r : order) {
    if (!out.empty() && r->line_number > out.back().line_numbers.back() &&
        r->start_secs - out.back().end_secs < k_performance_join_secs) {
      auto& p = out.back();
      p.line_numbers.push_back(r->line_number);
      p.read_spans.emplace_back(r->start_secs, r->end_secs);
      // A read may overlap a longer one before it, so the end is only ever moved later.
      p.end_secs = std::max(p.end_secs, r->end_secs);
      continue;
    }
    out.push_back({{r->line_number}, {{r->start_secs, r->end_secs}}, r->start_secs, r->end_secs});
  }
  return out;
}

std::vector<std::pair<double, double>> take_performance_spans(std::span<const DocumentTakeRecord* const> records) {
  std::vector<std::pair<double, double>> spans;
  // Each record is grouped by itself, so reads of different records are not joined. The spans come
  // out record by record, not sorted by time across the take.
  for (const auto* record : records)
    for (const auto& p : group_reads_into_performances(record->reads)) spans.emplace_back(p.start_secs, p.end_secs);
  return spans;
}

// A word belongs to the range by its start alone: one starting exactly at to_secs is out, one
// running past to_secs is in. A transcript that is absent or not complete gives no words.
std::vector<TranscriptWord> take_words(const ExportGroup& group, double from_secs, double to_secs) {
  std::vector<TranscriptWord> out;
  if (!group.transcript || group.transcript->status != "complete") return out;
  for (const auto& line : group.transcript->lines)
    for (const auto& w : line.words)
      if (w.start_secs >= from_secs && w.start_secs < to_secs) out.push_back(w);
  return out;
}

// Looks for one script line among the transcript words near a window, keeping matches that reach
// k_line_read_ratio. With several matches, backward takes the last and forward the first, so the
// piece chosen is the one nearest the performance being extended.
std::optional<RecoveredPiece> recover_line_piece(std::span<const NormalizedLine> lines,
                                                 std::span<const TranscriptWord> words, uint32_t line_number,
                                                 bool backward, const std::string& label, double from_secs,
                                                 double to_secs) {
  // Written as a negation so that a NaN bound is refused too, along with an empty or reversed
  // window such as the one between overlapping reads.
  if (!(from_secs < to_secs)) return std::nullopt;
  auto line = std::find_if(lines.begin(), lines.end(), [&](const NormalizedLine& l) { return l.number == line_number; });
  if (line == lines.end() || line->tokens.empty()) return std::nullopt;
  std::vector<const TranscriptWord*> near;
  std::vector<std::string> texts;
  // The margin catches words timed slightly outside the window: for 10.0 to 12.0, words starting
  // from 9.5 up to but not including 12.5 are searched.
  for (const auto& w : words)
    if (w.start_secs >= from_secs - k_recovery_margin_secs && w.start_secs < to_secs + k_recovery_margin_secs) {
      // near and texts must grow together, because a position in texts is used below as an index
      // into near.
      near.push_back(&w);
      texts.push_back(w.text);
    }
  const auto said = normalize_transcript_words(texts);
  std::vector<LineReadSpan> kept;
  for (const auto& r : find_line_reads(line->tokens, said.tokens))
    if (r.score >= k_line_read_ratio) kept.push_back(r);
  if (kept.empty()) return std::nullopt;
  const LineReadSpan& r = backward ? kept.back() : kept.front();
  // The match is counted in normalized tokens, which need not line up one to one with words, so
  // word_positions leads back to the words that carry the times.
  return RecoveredPiece{label, near[said.word_positions[r.first]]->start_secs,
                        near[said.word_positions[r.last]]->end_secs, r.score, line_number};
}

// Finds the lines of the record's script that match nowhere in the other scripts recorded for the
// same take. Hearing one of these ties a performance to this script. An unprepared script gives an
// empty set.
std::set<uint32_t> distinctive_lines(const DocumentTakeRecord& record, std::span<const DocumentTakeRecord* const> take,
                                     std::span<const PreparedScript> scripts) {
  const PreparedScript* own = prepared_of(scripts, record.script_id);
  std::set<uint32_t> out;
  if (!own) return out;
  std::vector<std::vector<std::string>> competitors;
  for (const auto* other : take) {
    // The record is left out by address, so take must point at the same object as record; a copy
    // would compete with itself.
    if (other == &record || !same_take(*other, record)) continue;
    const PreparedScript* script = prepared_of(scripts, other->script_id);
    if (!script) continue;
    auto& sequence = competitors.emplace_back();
    // The other script's lines are run together so that a match crossing its line breaks also
    // counts.
    for (const auto& line : script->lines) sequence.insert(sequence.end(), line.tokens.begin(), line.tokens.end());
  }
  for (const auto& line : own->lines) {
    if (line.tokens.empty()) continue;
    const bool shared = std::any_of(competitors.begin(), competitors.end(), [&](const auto& sequence) {
      const auto reads = find_line_reads(line.tokens, sequence);
      return std::any_of(reads.begin(), reads.end(),
                         [](const LineReadSpan& r) { return r.score >= k_line_read_ratio; });
    });
    if (!shared) out.insert(line.number);
  }
  return out;
}

// Recovery goes through three steps: group the reads as heard, look for missing lines inside,
// after and before each performance, then group again with the found pieces included. The record
// itself is left unchanged, as the work is done on a copy of its reads.
DocumentTakeResult build_take_result(const DocumentTakeRecord& record, std::span<const DocumentTakeRecord* const> take,
                                     std::span<const PreparedScript> scripts, std::span<const ExportGroup> groups,
                                     std::span<const std::pair<double, double>> take_spans) {
  DocumentTakeResult result;
  result.heard = record.heard;
  std::vector<TakeLineRead> reads = record.reads;
  const PreparedScript* script = prepared_of(scripts, record.script_id);
  std::set<uint32_t> distinctive;
  if (record.heard && script) distinctive = distinctive_lines(record, take, scripts);
  std::vector<TranscriptWord> words;
  for (const auto& g : groups)
    if (g.id == record.group_id) {
      words = take_words(g, record.file_start_secs, record.file_end_secs);
      break;
    }
  // A nonempty set also proves that script is not null, which the block relies on.
  if (!distinctive.empty()) {
    uint32_t highest = 0;
    for (const auto& line : script->lines) highest = std::max(highest, line.number);
    std::vector<RecoveredPiece> pieces;
    auto keep = [&](std::optional<RecoveredPiece> piece) {
      if (piece) pieces.push_back(std::move(*piece));
    };
    for (const auto& p : group_reads_into_performances(reads)) {
      // Without a distinctive line the performance could equally be of another script in the take,
      // so nothing is added to it.
      if (std::none_of(p.line_numbers.begin(), p.line_numbers.end(),
                       [&](uint32_t n) { return distinctive.count(n) > 0; }))
        continue;
      for (size_t k = 0; k + 1 < p.line_numbers.size(); ++k)
        if (p.line_numbers[k + 1] == p.line_numbers[k] + 2)
          keep(recover_line_piece(script->lines, words, p.line_numbers[k] + 1, false, "interior",
                                  p.read_spans[k].second, p.read_spans[k + 1].first));
      const uint32_t last = p.line_numbers.back();
      const double end = p.read_spans.back().second;
      if (last != 0 && last < highest) {
        // The tail search stops at the next performance of the take, so that it does not take in
        // that one's words. The epsilon keeps a span starting at this very end from closing the
        // window at once.
        double next = std::numeric_limits<double>::infinity();
        for (const auto& s : take_spans)
          if (s.first > end + k_span_epsilon_secs) next = std::min(next, s.first);
        keep(recover_line_piece(script->lines, words, last + 1, false, "tail", end,
                                std::min(next, end + k_performance_join_secs)));
      }
      const uint32_t first = p.line_numbers.front();
      const double start = p.read_spans.front().first;
      // Below 2 there is no earlier line to look for, and the unsigned subtraction cannot wrap.
      if (first >= 2) {
        double previous = -std::numeric_limits<double>::infinity();
        for (const auto& s : take_spans)
          if (s.second < start - k_span_epsilon_secs) previous = std::max(previous, s.second);
        // The mirror of the tail: the window ends at the performance's start, and the last match
        // in it is wanted.
        keep(recover_line_piece(script->lines, words, first - 1, true, "head",
                                std::max(previous, start - k_performance_join_secs), start));
      }
    }
    // Pieces are added only after the loop, so a recovered line does not set off a search for the
    // one beyond it.
    for (const auto& piece : pieces) {
      result.recovered_reads.insert({piece.line_number, piece.start_secs});
      reads.push_back({piece.start_secs, piece.end_secs, piece.line_number, false, piece.score});
    }
  }
  for (const auto& r : reads)
    if (r.false_start) result.false_starts.insert({r.line_number, r.start_secs});
  // Grouping sorts by start time, which puts each recovered piece at its place although it was
  // appended at the end.
  result.performances = group_reads_into_performances(reads);
  result.has_performances = !result.performances.empty();
  return result;
}

}  // namespace tobrel::export_
