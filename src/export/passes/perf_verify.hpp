#pragma once
// Listening to rolls during one run: a roll channel's 16 kHz samples from ffmpeg, the acoustic
// model over them in overlapping chunks, the emissions kept for the run (and on disk through
// export/emission_cache), and the notes about listening that could not happen.
// One run uses its state from one thread; nothing here is shared between threads.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "align/align.hpp"
#include "align/onnx.hpp"

namespace tobrel::export_ {

// Frames x vocabulary natural-log probabilities, row by row, with the frame duration of the
// first chunk. Shared read-only once made.
using CtcEmission = align::Emission;
using SharedEmission = std::shared_ptr<const CtcEmission>;

// One place where a scripted line is heard on a roll.
struct LineOccurrence {
  uint32_t line_number = 0;
  double start_secs = 0;
  double end_secs = 0;
  double coverage = 0;
  double median_score = 0;
  bool operator==(const LineOccurrence&) const = default;
};
using SharedOccurrences = std::shared_ptr<const std::vector<LineOccurrence>>;

// A scripted line as the listening passes take it: its number and its written words.
struct LineEntry {
  uint32_t line_number = 0;
  std::vector<std::string> words;
};

// The answer of edge listening; the three numbers mean something only when heard.
struct EdgeDecision {
  bool heard = false;
  double edge_secs = 0;
  double median_score = 0;
  double margin = 0;
  bool operator==(const EdgeDecision&) const = default;
};
// A decision as a roll's "vd" entry holds it: under its caller's key text and range.
struct StoredEdgeDecision {
  std::string decision_key;
  double range_start_secs = 0;
  double range_end_secs = 0;
  EdgeDecision decision;
  bool operator==(const StoredEdgeDecision&) const = default;
};

struct HeardWord {
  std::string text;
  double start_secs = 0;
  double end_secs = 0;
  bool operator==(const HeardWord&) const = default;
};
using SharedHeardWords = std::shared_ptr<const std::vector<HeardWord>>;

inline const char* language_code(bool spanish) { return spanish ? "es" : "en"; }

// (media path, channel, language code)
using RollChannelKey = std::tuple<std::string, uint32_t, std::string>;

struct RollAudition;

// The listening state of one run. Without a verified model (live false) nothing is listened to.
struct AlignerState {
  bool live = false;
  bool english_verified = false;
  bool spanish_verified = false;
  std::optional<align::onnx::Session> english_model;
  std::optional<align::onnx::Session> spanish_model;

  // A stored null is final for the run: that roll channel could not be heard.
  std::map<RollChannelKey, SharedEmission> emissions;
  std::map<RollChannelKey, SharedOccurrences> occurrences;
  std::map<RollChannelKey, SharedHeardWords> heard_words;

  uint64_t emissions_from_disk = 0;
  uint64_t occurrences_from_disk = 0;
  uint64_t occurrences_computed = 0;
  uint64_t heard_words_decoded = 0;

  std::set<std::string> missing_languages_reported;
  std::vector<std::string> notes;

  // (roll label, chunk just finished from 1, chunk count)
  std::function<void(const std::string&, size_t, size_t)> progress;
  std::string roll_label;

  // Auditions by (path, language code): a roll is auditioned once per language in a run.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const RollAudition>> auditions;
  uint64_t auditions_run = 0;

  // Edge answers by (path, channel, language code, decision key text, range start and end bits).
  std::map<std::tuple<std::string, uint32_t, std::string, std::string, uint64_t, uint64_t>, EdgeDecision> decisions;
  std::set<RollChannelKey> decisions_loaded;
  uint64_t decisions_from_cache = 0;
  uint64_t decisions_computed = 0;

  bool verified(bool spanish) const { return live && (spanish ? spanish_verified : english_verified); }
};

// The state of a new run: live when at least one aligner model is installed and verified.
AlignerState init_aligner_state();

SharedEmission get_line_emission(AlignerState& state, const std::string& media_path, const std::string& roll_label,
                                 uint32_t channel, bool spanish);

// The channel as 16 kHz float samples; none when ffmpeg cannot start, fails or gives under one
// sample.
std::optional<std::vector<float>> extract_channel_pcm(const std::string& media_path, uint32_t channel);
// The ffmpeg arguments of that extraction (without the program).
std::vector<std::string> channel_pcm_args(const std::string& media_path, uint32_t channel);

// Under a second of audio, a model that cannot load or a failed chunk gives none.
std::optional<CtcEmission> chunked_emission(AlignerState& state, std::span<const float> samples, bool spanish);

void report_listen_progress(AlignerState& state, size_t chunk, size_t chunks);
void note_missing_aligner(AlignerState& state, bool spanish);
void forget_file_listening(AlignerState& state, const std::string& media_path);

// What a channel's audition heard: present only when at least one line was spotted.
struct HeardLines {
  uint64_t lines_found = 0;
  double mean_score = 0;
  bool operator==(const HeardLines&) const = default;
};

struct ChannelAudition {
  uint32_t channel = 0;
  std::optional<HeardLines> heard;
  std::optional<std::string> label;
  bool silent = false;
  bool operator==(const ChannelAudition&) const = default;
};

// Origin 0: chosen by an audition; 1: a stored choice; 2: the editor's override.
struct RollAudition {
  std::optional<HeardLines> chosen;
  std::optional<HeardLines> incumbent;
  std::vector<ChannelAudition> rows;
  std::optional<std::string> chosen_label;
  std::optional<std::string> incumbent_label;
  uint32_t chosen_channel = 0;
  uint32_t incumbent_channel = 0;
  uint32_t channel_count = 0;  // 0 when the roll was not auditioned
  uint8_t origin = 0;
  bool re_auditioned = false;
};
using SharedRollAudition = std::shared_ptr<const RollAudition>;

SharedRollAudition roll_audition_cached(AlignerState& state, const std::string& media_path, uint32_t incumbent,
                                        bool spanish, std::span<const LineEntry> lines);
RollAudition audition_roll_channels(AlignerState& state, const std::string& media_path, uint32_t incumbent,
                                    bool spanish, std::span<const LineEntry> lines);
// The channel to listen on: another heard channel only when it beats the incumbent by more lines,
// or by as many lines at a mean at least 0.15 higher; the most lines, then the best mean, win.
uint32_t choose_audition_channel(std::span<const ChannelAudition> rows, uint32_t incumbent);
// The ffprobe arguments of the channel count probe (before the file: path).
std::vector<std::string> channel_count_probe_args();
// The first line that reads as an unsigned decimal number.
std::optional<uint32_t> parse_channel_count(std::string_view probe_output);

// One name per channel from the recorder's "sTRK" lines in the comment tag, "Ch{n}" (from 1)
// where there is none.
std::vector<std::string> read_comment_tag(const std::string& media_path, uint32_t channel_count);
std::vector<std::string> comment_tag_names(std::string_view comment, uint32_t channel_count);
// The name unless missing, empty or the "Ch{n}" fill.
std::optional<std::string> channel_label(std::span<const std::string> names, uint32_t channel);

// A script's lines (number, text) as line entries: the text split at Unicode white space, lines
// without a word left out.
std::vector<LineEntry> line_word_entries(std::span<const std::pair<uint32_t, std::string>> lines);
// The pieces a line of n spoken words is listened for in: (first word, word count), six words
// every three, the last the first that reaches the last word; none under two words.
std::vector<std::pair<size_t, size_t>> line_pieces(size_t words);
// Every place where a line is heard in the emission, with a coverage of at least 0.15, by start.
std::vector<LineOccurrence> line_occurrences(const CtcEmission& emission, bool spanish,
                                             std::span<const LineEntry> lines);
// The occurrences of the lines on a roll channel, kept for the run and on disk under the lines'
// digest; none when the roll cannot be heard.
SharedOccurrences listen_for_line_cached(AlignerState& state, const std::string& media_path,
                                         const std::string& roll_label, uint32_t channel, bool spanish,
                                         std::span<const LineEntry> lines);

enum class EdgeKind : uint8_t { head, tail };

struct EdgeListenRequest {
  std::string roll_path;
  std::string roll_label;
  std::string decision_key;  // names the edge for its caller
  std::vector<std::string> words;
  double range_start_secs = 0;
  double range_end_secs = 0;
  double duration_estimate_secs = 0;
  uint32_t channel = 0;
  bool spanish = false;
  EdgeKind edge = EdgeKind::head;
};

// One window of the stretch with the words force-aligned in it.
struct EdgeWindow {
  double median_score = 0;
  double start_secs = 0;
  double edge_secs = 0;
  double edge_word_score = 0;
  double edge_word_secs = 0;
  double edge_gap_secs = 0;  // between the edge word and its neighbour; 0 for one word
};

// The window length for words expected to last duration_estimate seconds.
double edge_window_secs(double duration_estimate_secs);
// Windows every 0.25 s from range start while not after range end.
std::vector<EdgeWindow> edge_windows(const CtcEmission& emission, bool spanish, std::span<const std::string> spoken,
                                     double range_start_secs, double range_end_secs, double window_secs,
                                     EdgeKind edge);
// The best window, weighed against the best of those more than a window length away.
EdgeDecision decide_edge(std::span<const EdgeWindow> windows, double window_secs);
// The request's key text as kept in memory and in the "vd" entry: the caller's text and a digest
// of the spoken words and the edge kind, so that edited words never get an old answer.
std::string edge_decision_key(const std::string& decision_key, std::span<const std::string> spoken, EdgeKind edge);
EdgeDecision verify_piece_edges(AlignerState& state, const EdgeListenRequest& request);

}  // namespace tobrel::export_
