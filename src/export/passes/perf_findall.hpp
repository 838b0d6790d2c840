#pragma once
// Where on a roll is a run of words spoken: written words respelled in the symbols the acoustic
// model can emit, then a window slid over the roll's emission, the words force-aligned in each
// window and the convincing, non-overlapping places kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "export/passes/perf_verify.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/performance_document.hpp"
#include "export/passes/roll_pairing.hpp"
#include "export/passes/scripted_shared.hpp"
#include "export/records/stringout.hpp"
#include "records/transcript_records.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

// The models' output symbols, in output order: the position is the index.
std::span<const std::string_view> english_model_symbols();  // 29: "-" (blank), "|", E T A O N ...
std::span<const std::string_view> spanish_model_symbols();  // 41: "<pad>" (blank) ... "|" at 4 ...

inline constexpr uint32_t english_word_separator = 1;
inline constexpr uint32_t spanish_word_separator = 4;

// A written word in the model's symbols, possibly empty.
std::string spoken_form(std::string_view word, bool spanish);
// Every maximal run of ASCII digits replaced by spell_number of it.
std::string spell_digit_runs(std::string_view word, bool spanish);
// Upper-case number words without spaces (21: TWENTYONE, 31: TREINTAYUNO); empty above 99.
std::string spell_number(std::string_view digits, bool spanish);
// Latin-1 letters with a base letter (À..Å, Ç, È..Ë, Ì..Ï, Ñ, Ò..Ö, Ù..Ü and lower case) to it.
char32_t fold_latin1_accent(char32_t c);
// A character's index among the model's one-character symbols; "|" in a word is never the
// separator.
std::optional<uint32_t> model_symbol_index(bool spanish, char32_t c);
// The spoken forms of the words that have one made only of model symbols, in order.
std::vector<std::string> spoken_words(std::span<const std::string> words, bool spanish);

struct SpottedRun {
  double median_score = 0;  // natural-log scale
  double start_secs = 0;
  double end_secs = 0;
  bool operator==(const SpottedRun&) const = default;
};

// The places where the run of spoken words is heard, by start, never overlapping.
std::vector<SpottedRun> spot_words_in_emission(const CtcEmission& emission, bool spanish,
                                               std::span<const std::string> spoken);
// The window length in seconds for n words of `letters` characters in all.
double spotting_window_secs(size_t words, size_t letters);

// Middle of the sorted scores, the mean of the two middle ones for an even count, NaN for none.
double median_score(std::span<const double> scores);

}  // namespace tobrel::export_

// ---- Heard words: texts turned into the tokens listening compares --------------------------

namespace tobrel::export_ {

// Words are runs of letters, digits and apostrophes (typographic ones read as "'"), fully
// lower-cased; twenty common contractions become their spoken words ("don't" -> do, not).
// Each token is normalize_token's key of a piece; empty keys are left out.
std::vector<std::string> spoken_tokens(std::string_view text);
// The spoken tokens of every text in turn, as one sequence.
std::vector<std::string> spoken_tokens_of_all(std::span<const std::string> texts);

// Hashes with SipHash-1-3 under a key drawn once per run, so no input can aim for collisions.
struct VocabularyHash {
  size_t operator()(std::string_view s) const;
};
using ScriptVocabulary = std::unordered_set<std::string, VocabularyHash>;
// Inserts the token's normalised form unless it is empty.
void add_to_vocabulary(ScriptVocabulary& vocabulary, std::string_view token);

// Copies of the first (last) n tokens; all of them when there are fewer.
std::vector<std::string> first_tokens(std::span<const std::string> tokens, size_t n);
std::vector<std::string> last_tokens(std::span<const std::string> tokens, size_t n);
// Characters (Unicode scalar values) in all the texts.
size_t letter_count(std::span<const std::string> texts);

// One transcript word on a roll; times are seconds from the roll's start. The anchor window
// is the word itself when it lasts at most a second, else the second nearest its pause: the
// last second after a pause, the first second otherwise.
struct RollWordRecord {
  std::vector<std::string> tokens;
  std::string text;
  double anchor_start = 0;
  double anchor_end = 0;
  double start_secs = 0;
  double end_secs = 0;
  bool pause_before = false;
  bool pause_after = false;
  bool operator==(const RollWordRecord&) const = default;
};

inline constexpr double word_pause_secs = 0.2;

// The records of the words (sorted by start then end) overlapping a roll that starts at
// roll_start_secs on the transcript clock; a word without spoken tokens has none.
std::vector<RollWordRecord> roll_word_records(std::span<const transcription::TranscriptWord> words,
                                              double roll_start_secs);
// The word lies inside [start, end], with 1e-6 s of slack at both ends.
bool word_within(const transcription::TranscriptWord& word, double start_secs, double end_secs);
// The middle of the record's anchor window lies in [start, end].
bool word_centre_within(const RollWordRecord& record, double start_secs, double end_secs);

}  // namespace tobrel::export_

// ---- The listening channel of a roll ------------------------------------------------------

namespace tobrel::export_ {

// Which channel a roll is listened on: the file's stored choice when it fits the file (kept
// for the run like an audition), else an audition of the roll's channels; a stored channel the
// file does not have is auditioned afresh and marked re-auditioned.
SharedRollAudition decide_roll_channel(AlignerState& state, const std::string& media_path,
                                       const ExportFile* file, uint32_t transcription_channel, bool spanish,
                                       std::span<const LineEntry> lines);
// The report's note on the channel a roll was heard on; none when it needs no explaining.
std::optional<std::string> track_choice_note(const RollAudition& audition, std::string_view slate,
                                             std::string_view roll_filename);

// "ch 2", or "Boom (ch 2)" with a label (the channel counted from 0).
std::string channel_display_name(uint32_t channel, const std::optional<std::string>& label);
// "2 lines heard, mean 0.42", or "nothing heard".
std::string hearing_summary(const std::optional<HeardLines>& heard);

}  // namespace tobrel::export_

// ---- Reads of the script heard on a roll ----------------------------------------------------

namespace tobrel::export_ {

struct HeardReads {
  std::vector<ScriptPerformance> reads;  // by start, on the transcript clock
  size_t weak_removed = 0;
};

// Groups the places where scripted lines are heard on a roll (times from the roll's start)
// into reads of the script, anchored on the roll's transcript words where they agree. With
// logged takes and at most 48 places the best-scoring grouping is chosen, the read count
// nearest the takes winning ties; otherwise places join greedily.
HeardReads search_reads_by_listening(std::span<const LineOccurrence> occurrences,
                                     std::span<const RollWordRecord> records, std::span<const LineEntry> lines,
                                     size_t logged_takes, double roll_start_secs);

}  // namespace tobrel::export_

// ---- Logged takes on the reads of a roll ----------------------------------------------------

namespace tobrel::export_ {

// The share of words greedily heard in [start, end] (seconds from the emission's start) that
// the script has; 0 when nothing is heard there.
double vocabulary_share(const CtcEmission& emission, bool spanish, const ScriptVocabulary& vocabulary,
                        double start_secs, double end_secs);

// "cut to lines 4–7", "cut to line 5", or "cut to the scripted words" without lines.
std::string cut_note(std::span<const uint32_t> line_numbers);

// The median of (roll start timecode − its paired take's start timecode) over the rolls (in
// pairing order, with their paired take numbers) where both read; 0 when none does.
double log_to_roll_offset(std::span<const RollEntry> rolls, std::span<const uint32_t> paired_take_numbers,
                          std::span<const TakeRecord> takes, double rate);
// Where the take should start on its roll, in seconds from the roll's start; none when its
// start timecode does not read.
std::optional<double> expected_take_position(const TakeRecord& take, double offset_secs,
                                             std::optional<double> roll_timecode_secs, double rate);

inline constexpr double most_take_drift_secs = 45.0;
// For each take (log order), the index of its read (reads by start). With every position known,
// the most pairs within 45 s keeping both orders, the smallest total drift among them;
// otherwise take i pairs with read i.
std::vector<std::optional<size_t>> pair_takes_with_reads(std::span<const std::optional<double>> expected,
                                                         std::span<const double> read_starts);

// Indices of the reads that sound scripted: with more reads than takes and an emission, a read
// whose best span share is under 0.45 goes. Spans are on the transcript's clock, the roll
// starting at roll_start_secs.
std::vector<size_t> scripted_reads(std::span<const ScriptPerformance> reads, size_t takes,
                                   const CtcEmission* emission, bool spanish, const ScriptVocabulary& vocabulary,
                                   double roll_start_secs);

}  // namespace tobrel::export_

namespace tobrel::export_ {

// Where a roll's media sits on the two clocks a find-all pass crosses: the transcript's, which
// its words, reads and listening are on (the day clock of a timecoded group, with the editor's
// manual offset for the roll; sync's clock in a group without timecode), and sync's clock, which
// every clip is cut on. `clocks.start` is the roll's first sample on the transcript's clock,
// `clocks.placed` where sync put it; every crossing goes through the time module.
struct RollWindow {
  timebase::FileClocks clocks;
  double duration_secs = 0;
  double frame_rate = 25;
  bool by_listening = false;
  double clip_start_secs() const { return clocks.placed.secs; }
  double clip_end_secs() const { return clip_start_secs() + duration_secs; }
  double transcript_start_secs() const { return clocks.start.day_secs(); }
  // A transcript time as a clip time, and back.
  double clip_secs(double transcript_secs) const {
    return timebase::rec_of(clocks, timebase::DaySecs{transcript_secs}).secs;
  }
  double transcript_secs(double clip_secs) const {
    return timebase::day_of(clocks, timebase::RecSecs{clip_secs}).secs;
  }
};

struct LineClip {
  uint32_t line_number = 0;
  double in_secs = 0;  // sync's clock, as a clip's
  double out_secs = 0;
  // Filled by the find-all pass once the take is known.
  std::string label;  // the take's
  StringoutClip clip;  // the line's window on the roll's asset
  size_t roll_index = 0;
  double read_start_secs = 0;  // the transcript's clock
  bool circled = false;
  bool bsf = false;
  bool operator==(const LineClip&) const = default;
};

struct PlacedPiece {
  double in_secs = 0;  // sync's clock, as a clip's
  double out_secs = 0;
  std::optional<uint32_t> first_line;  // the lines wholly inside it
  std::optional<uint32_t> last_line;
  bool operator==(const PlacedPiece&) const = default;
};

struct PlacedTake {
  std::vector<PlacedPiece> pieces;  // none: the take was not found after all
  std::vector<LineClip> line_clips;
  size_t dropped_unscripted = 0;
  size_t dropped_short = 0;
  size_t resets = 0;
  double interior_secs = 0;
};

// A paired take's read cut into pieces on the roll's clip, widened by the handle and the
// roll's clock offset; with an emission, pieces that do not sound scripted go when there are
// several.
PlacedTake place_take_pieces(const ScriptPerformance& read, const RollWindow& window, double handle_secs,
                             double clock_offset_secs, const CtcEmission* emission, bool spanish,
                             const ScriptVocabulary& vocabulary, double roll_start_secs);

}  // namespace tobrel::export_

namespace tobrel::export_ {

struct UnloggedRead {
  std::string label;  // "{slate}-{take} · unlogged read {n}"
  std::string note;   // its cut note
  std::pair<double, double> span;  // on the transcript's clock
  std::optional<std::pair<uint32_t, uint32_t>> lines;  // first and last
};

struct UnloggedReads {
  std::vector<UnloggedRead> reads;
  size_t dropped_unscripted = 0;
};

// The reads no take claimed, as clips of their own; with an emission, those that do not sound
// scripted (share under 0.6 over the whole read) go.
UnloggedReads unlogged_reads(std::span<const ScriptPerformance> reads, const std::vector<bool>& claimed,
                             const CtcEmission* emission, bool spanish, const ScriptVocabulary& vocabulary,
                             double roll_start_secs, std::string_view slate, uint32_t roll_take_number);

}  // namespace tobrel::export_

// ---- The find-all pass over logged slates ---------------------------------------------------

namespace tobrel::export_ {

enum class RollClipKind : uint8_t { logged_take, recovered, unlogged_read, whole_roll };

// What one placed take, recovered read, unlogged read or whole roll becomes before it is cut
// into pieces.
struct RollClip {
  StringoutClip clip;  // the roll's asset, as clip_for_media gives it
  std::vector<PlacedPiece> pieces;  // in order
  RollClipKind kind = RollClipKind::logged_take;
  std::optional<uint32_t> take_number;
  std::string label;  // names the clip and its marker
  std::string roll_name;
  double read_start_secs = 0;  // the transcript's clock
  double read_end_secs = 0;
  std::vector<uint32_t> line_numbers;  // the script lines the read covers, when known apart from its pieces
  size_t resets = 0;
  double interior_secs = 0;
  bool circled = false;
  bool bsf = false;
  bool cut_wide = false;
  bool recovered = false;
  uint8_t grade = k_kind_ordinary;
  std::string note;
  std::vector<PieceMarker> markers;  // a whole roll's own; otherwise one is made from label and note
  std::optional<double> last_word_end_secs;  // the transcript's clock, when listening matched it
};

// One roll as its steps see it. Seconds from the roll's start (the emission's and listening's
// clock) are clip seconds less the window's clip start, or transcript seconds less its
// transcript start.
struct FindAllRoll {
  std::string path;  // the file listened to
  std::string filename;
  RollWindow window;
  double clock_offset_secs = 0;
  uint32_t channel = 0;
  double start_secs() const { return window.transcript_start_secs(); }
};

struct TakeListing {
  std::string label;
  bool found = false;
  bool operator==(const TakeListing&) const = default;
};

// A judged edge: measured minus expected, and the listening verdict's margin.
struct EdgeFinding {
  std::string clip_name;
  std::string edge;  // "head" or "tail"
  double delta_secs = 0;
  double margin = 0;
  bool operator==(const EdgeFinding&) const = default;
};

// One take or read as the pass placed it, kept for the by-script report. Times are on the
// group's (corrected) transcript clock.
struct PassRead {
  std::string label;
  std::string note;  // its cut note
  std::string roll_path;
  std::vector<uint32_t> line_numbers;
  std::optional<uint32_t> take;
  std::optional<std::string> sub_take;
  std::optional<std::string> status;  // as logged
  std::string kind;  // "logged", "whole", "unlogged"; for a document script "read" or "false_start"
  bool circled = false;
  double start_secs = 0;
  double end_secs = 0;
  // (label, note) of each logged take the read holds, in order: the take itself, or the takes a
  // whole roll ships for.
  std::vector<std::pair<std::string, std::string>> covered;
  // A document read's lines one by one: (line, start, end).
  std::vector<std::tuple<uint32_t, double, double>> line_windows;
  bool operator==(const PassRead&) const = default;
};

struct FindAllCounts {
  size_t takes = 0;
  size_t circled = 0;
  size_t circled_placed = 0;
  size_t reads_placed = 0;
  size_t pieces_placed = 0;
  size_t resets_removed = 0;
  size_t rolls_shipped_whole = 0;
  size_t heard_rolls_with_unfound = 0;  // searched by listening, so not searched again
  size_t recovered = 0;
  size_t partly_recovered = 0;
  size_t unlogged_shipped = 0;
  size_t unlogged_dropped_unscripted = 0;
  size_t pieces_dropped_unscripted = 0;
  size_t pieces_dropped_short = 0;
  size_t weak_removed = 0;
  size_t edges_confirmed = 0;
  size_t edges_moved = 0;
  size_t edges_refused = 0;
  size_t edges_abstained = 0;
  size_t trims_refused = 0;  // outer moves refused at the transcript's words
  // The other refusals by reason, so that the export record can print them apart.
  size_t moves_refused_piece_floor = 0;
  size_t moves_refused_other_take = 0;
  size_t inner_trims_refused = 0;
  bool operator==(const FindAllCounts&) const = default;
};

struct FindAllResult {
  std::string group_name;
  std::string sequence_name;
  PieceLayout stringout;
  std::vector<TakeListing> takes;  // in log order
  std::vector<double> placed_read_secs;
  std::vector<std::string> abstained_notes;
  std::vector<std::string> refused_notes;
  std::vector<std::string> unreadable_roll_notes;
  std::vector<std::string> recovered_labels;
  std::vector<EdgeFinding> edge_findings;
  FindAllCounts counts;
  std::optional<uint32_t> smallest_line;
  double interior_secs = 0;
  double moved_secs = 0;
  double clock_uncertainty_secs = 0;
  std::string language = "en";
  std::optional<std::string> instrument;
  bool no_transcript = false;
  bool not_verified = false;
  std::vector<std::string> track_notes;
  std::vector<PerformancePiece> pieces;
  std::vector<LineClip> line_clips;
  std::vector<PassRead> reads;  // roll by roll, in the order they were placed
};

inline constexpr const char* k_no_transcript_note = "uncut — this scene has no transcript to search";
inline constexpr const char* k_unfound_note = "uncut — couldn't find the scripted words";

// The take was graded "BSF" in the log.
bool take_graded_bsf(const TakeRecord& take);

// Stretches of [0, heard) seconds from the roll's start that no piece (widened by 0.5 s each
// side) covers, 3 s or longer.
std::vector<TimeSpan> free_stretches(double heard_secs, std::span<const RollClip> clips, double clip_start_secs);
// The window a probe of these tokens listens with: 2 s at least.
double probe_window_secs(std::span<const std::string> tokens);

struct UnfoundTake {
  const TakeRecord* take = nullptr;
  std::optional<double> expected_secs;  // from the roll's start
};

struct RecoveryResult {
  std::vector<RollClip> clips;
  std::vector<const TakeRecord*> takes;  // the recovered, one per clip
  std::vector<UnfoundTake> unfound;
};

// Listens in the roll's free stretches for the takes the transcript matcher missed: the
// script's opening words, then the last words of each line.
RecoveryResult recover_unfound_takes(AlignerState& state, const FindAllRoll& roll, const ExportGroup& group,
                                     const ExportAssetEntry& asset, std::span<const UnfoundTake> unfound,
                                     std::span<const RollClip> placed, std::span<const LineEntry> lines,
                                     bool spanish, double handle_secs, std::string_view slate, FindAllResult& result);

// The roll as one clip with a marker per unfound take, so that none goes missing.
RollClip ship_whole_roll(const ExportGroup& group, const ExportAssetEntry& asset, const FindAllRoll& roll,
                         std::span<const UnfoundTake> unfound, std::string_view slate, const char* uncut_note);

struct EdgeCheckContext {
  std::string slate;
  bool spanish = false;
  bool clock_uncertain = false;  // the group's transcript clock uncertainty was computed
};

// Listens at both edges of every piece of every cut of the roll, moves or trims what disagrees
// unless a guard refuses, and counts and notes every verdict. Words are on the transcript's clock.
void check_clip_edges(AlignerState& state, const FindAllRoll& roll, std::vector<RollClip>& clips,
                      std::span<const transcription::TranscriptWord> roll_words, std::span<const LineEntry> lines,
                      const EdgeCheckContext& context, FindAllResult& result);

// The clips of every roll cut into performance pieces: by read start within a roll (a whole
// roll last), rolls in order, the first piece of each roll flagged.
std::vector<PerformancePiece> cut_roll_clips(std::vector<std::vector<RollClip>> rolls, double fps);

// Every read of the script on the slate's rolls, the logged takes placed on them, checked by
// ear and cut into performance pieces. Never fails.
FindAllResult find_all_performances(const ScriptRecord& script, const ExportGroup& group,
                                    const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                                    const std::string& sequence_name, AlignerState* listening, double fps);

}  // namespace tobrel::export_
