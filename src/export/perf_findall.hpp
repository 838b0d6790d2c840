#pragma once
// Where on a roll is a run of words spoken: written words respelled in the symbols the acoustic
// model can emit, then a window slid over the roll's emission, the words force-aligned in each
// window and the convincing, non-overlapping places kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "export/perf_verify.hpp"
#include "export/export_records.hpp"
#include "export/performance_document.hpp"
#include "export/roll_pairing.hpp"
#include "transcription/transcript_records.hpp"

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
// whose best span share is under 0.45 goes. Spans are on the group clock, the roll starting at
// roll_start_secs.
std::vector<size_t> scripted_reads(std::span<const ScriptPerformance> reads, size_t takes,
                                   const CtcEmission* emission, bool spanish, const ScriptVocabulary& vocabulary,
                                   double roll_start_secs);

}  // namespace tobrel::export_

namespace tobrel::export_ {

// Where a roll's media sits: group-clock seconds less shift_secs (the roll's timecode shift and
// manual offset) are asset seconds, and the asset runs from origin_secs for duration_secs.
struct RollWindow {
  double shift_secs = 0;
  double origin_secs = 0;
  double duration_secs = 0;
  double frame_rate = 25;
  bool by_listening = false;
};

struct LineClip {
  uint32_t line_number = 0;
  double in_secs = 0;  // on the asset
  double out_secs = 0;
  bool operator==(const LineClip&) const = default;
};

struct PlacedPiece {
  double in_secs = 0;  // on the asset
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

// A paired take's read cut into pieces on the roll's asset, widened by the handle and the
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
  std::pair<double, double> span;  // on the group clock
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
