#pragma once
// Which take reads which line of a script that came from a document, with no slate log to say
// so: every read of every line found in what a take says (its heard words) or else in its
// stretch of the transcript, broken-off attempts told from restarts, reads joined into
// performances, lines the listening missed recovered from the transcript, and each stretch of
// a take that several scripts claim given to one of them. Nothing here fails: what cannot be
// read or heard gives fewer reads. One thread at a time.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/perf_align.hpp"
#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {

// --- reads of lines in a take -------------------------------------------------------------

// A script line as its matching tokens (possibly none).
struct NormalizedLine {
  uint32_t number = 0;
  std::vector<std::string> tokens;
  bool operator==(const NormalizedLine&) const = default;
};

// One read of one line, seconds on the group clock.
struct TakeLineRead {
  double start_secs = 0;
  double end_secs = 0;
  uint32_t line_number = 0;
  bool false_start = false;  // broken off, or matched under 0.6 of the line
  double score = 0;
  bool operator==(const TakeLineRead&) const = default;
};

// A take's words as tokens, each with the position of the word it came from.
struct NormalizedWords {
  std::vector<std::string> tokens;
  std::vector<size_t> word_positions;
  bool operator==(const NormalizedWords&) const = default;
};

// The first token of every word that has one.
NormalizedWords normalize_transcript_words(std::span<const std::string> words);

struct LineMatch {
  std::vector<MatchingBlock> blocks;
  double score = 0;
  bool operator==(const LineMatch&) const = default;
};

// The line (at least one token) against the window of take tokens from `pos`; blocks standing
// 9 words or more apart from the rest at either end are cut off before the read is judged.
std::optional<LineMatch> match_line_at_position(std::span<const std::string> line, std::span<const std::string> take,
                                                size_t pos);

// Reads in heard words (times from the file's start), with broken-off attempts split from
// their restarts; `file_start_secs` puts them on the group clock.
std::vector<TakeLineRead> read_lines_in_heard_words(std::span<const NormalizedLine> lines,
                                                    std::span<const HeardWord> words, double file_start_secs);
// Reads in transcript words, whose times are already on the group clock.
std::vector<TakeLineRead> read_lines_in_transcript(std::span<const NormalizedLine> lines,
                                                   std::span<const TranscriptWord> words);

// Where reads of different lines cover the same speech, one of them is dropped; the survivors
// in the order they were given.
std::vector<TakeLineRead> resolve_overlapping_reads(std::span<const TakeLineRead> reads);

// --- performances -------------------------------------------------------------------------

inline constexpr double k_performance_join_secs = 25.0;

struct ScriptPerformance {
  std::vector<uint32_t> line_numbers;  // strictly ascending, one per read
  std::vector<std::pair<double, double>> read_spans;
  double start_secs = 0;
  double end_secs = 0;  // the largest end of its reads
  std::optional<double> call_end_secs;       // heard reads: the on-set call just before it ended here
  std::optional<double> last_word_end_secs;  // heard reads: where its last line's last word ended
  bool operator==(const ScriptPerformance&) const = default;
};

struct RecoveredPiece {
  std::string label;  // "head", "tail" or "interior"
  double start_secs = 0;
  double end_secs = 0;
  double score = 0;
  uint32_t line_number = 0;
  bool operator==(const RecoveredPiece&) const = default;
};

// Reads in start order joined while their lines go up and each starts less than 25 s after
// the performance's end.
std::vector<ScriptPerformance> group_reads_into_performances(std::span<const TakeLineRead> reads);

// One document script prepared for matching.
struct PreparedScript {
  const ScriptRecord* script = nullptr;
  std::vector<NormalizedLine> lines;
  std::map<uint32_t, uint64_t> token_counts;
  std::vector<LineEntry> entries;  // the lines that have a word, for the roll audition
  bool spanish = false;
};
PreparedScript prepare_document_script(const ScriptRecord& script);

// The working record of one script on one file of one group.
struct DocumentTakeRecord {
  std::string script_id;
  std::string group_id;
  std::string file_path;
  std::vector<TakeLineRead> reads;  // the transcript's clock
  double file_start_secs = 0;       // where the file starts on the transcript's clock (roll_clocks)
  double file_end_secs = 0;
  bool heard = false;
};

// (line number, start) of a read; the start compared exactly.
using ReadKey = std::pair<uint32_t, double>;

struct DocumentTakeResult {
  std::vector<ScriptPerformance> performances;
  std::set<ReadKey> false_starts;
  std::set<ReadKey> recovered_reads;
  bool heard = false;
  bool has_performances = false;  // set before any performance is given to another script
  bool operator==(const DocumentTakeResult&) const = default;
};

// The (start, end) of every performance of each record's reads, record by record.
std::vector<std::pair<double, double>> take_performance_spans(std::span<const DocumentTakeRecord* const> records);

// The group's transcript words whose start lies in [from, to); none unless it is "complete".
std::vector<TranscriptWord> take_words(const ExportGroup& group, double from_secs, double to_secs);

// The first read of the line (or the last, backward) scoring 0.6 or more among the take words
// starting within half a second of the window.
std::optional<RecoveredPiece> recover_line_piece(std::span<const NormalizedLine> lines,
                                                 std::span<const TranscriptWord> words, uint32_t line_number,
                                                 bool backward, const std::string& label, double from_secs,
                                                 double to_secs);

// The lines of the record's script that no other script claiming the take reads at 0.6 or more.
std::set<uint32_t> distinctive_lines(const DocumentTakeRecord& record, std::span<const DocumentTakeRecord* const> take,
                                     std::span<const PreparedScript> scripts);

// The result of one record: its reads, with the lines recovered around heard performances,
// joined into performances.
DocumentTakeResult build_take_result(const DocumentTakeRecord& record, std::span<const DocumentTakeRecord* const> take,
                                     std::span<const PreparedScript> scripts, std::span<const ExportGroup> groups,
                                     std::span<const std::pair<double, double>> take_spans);

// --- the document -------------------------------------------------------------------------

// (script id, group id, file path)
using DocumentTakeKey = std::tuple<std::string, std::string, std::string>;

struct PerformanceDocument {
  std::map<DocumentTakeKey, DocumentTakeResult> takes;
  // script id -> (another script's title, how many of this script's performances it was given)
  std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> shared_line_notes;
};

// Trimmed and upper-cased, longer than two bytes and beginning with "SPA".
bool is_spanish_language(const std::optional<std::string>& language);

PerformanceDocument build_performance_document(const std::vector<ScriptRecord>& document_scripts,
                                               const std::vector<ScriptRecord>& all_scripts,
                                               const std::vector<ExportGroup>& groups,
                                               const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                                               AlignerState* listening);

// --- takes claimed by several scripts -----------------------------------------------------

// One performance of a script claiming a shared take.
struct SharedTakeCandidate {
  size_t script = 0;  // position in the take's script list
  double start_secs = 0;
  double end_secs = 0;
  uint64_t words = 0;
  size_t performance = 0;  // index in its script's result
};

// The root of x, halving the path on the way.
size_t union_find_root(std::vector<size_t>& parent, size_t x);

// The smallest gap between the span and a clear performance of the script; infinity without one.
double gap_to_script_performances(std::pair<double, double> span, size_t script,
                                  std::span<const SharedTakeCandidate> clear);

// Each script's position in the full list by id; absent sorts after every position.
std::vector<size_t> script_list_positions(std::span<const ScriptRecord* const> take_scripts,
                                          std::span<const ScriptRecord> all_scripts);
inline constexpr size_t k_absent_from_list = std::numeric_limits<size_t>::max();

// Gives every performance that a longer-worded one of another script covers (or that loses a
// tie) to that script, removes it from its own result and counts it in the notes.
void share_claimed_takes(std::span<const PreparedScript> scripts, std::span<const ScriptRecord> all_scripts,
                         PerformanceDocument& document);

}  // namespace tobrel::export_
