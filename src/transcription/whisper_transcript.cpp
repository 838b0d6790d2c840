/*
 * Turns whisper-cli's parsed JSON into transcript lines on the interview's clock.
 * parse_whisper_json takes the segments in order, since speaker labels, the last channel and a
 * pending turn carry over from one to the next. For each it builds timed words from the tokens and
 * picks a speaker; once all are labelled, the lines are cut at sentence ends. Missing or mistyped
 * members read as empty, zero or false instead of throwing. escape_raw_controls comes before all
 * this, for JSON text that did not parse.
 */
#include "transcription/whisper_transcript.hpp"

#include "common/text.hpp"
#include "transcription/sentence_rules.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

namespace tobrel::transcription {
namespace {

constexpr std::string_view kSpeakerTurn = "[SPEAKER_TURN]";

std::string string_member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A missing, negative or fractional offset counts as 0, which clamped_span then lifts to its
// floor.
uint64_t offset_ms(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  const auto offsets = obj.find("offsets");
  if (offsets == obj.end() || !offsets->is_object()) return 0;
  const auto it = offsets->find(key);
  if (it == offsets->end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

double clock_secs(double start_secs, uint64_t ms) { return start_secs + static_cast<double>(ms) / 1000.0; }

struct SpanMs {
  uint64_t from = 0;
  uint64_t to = 0;
};

// whisper-cli's offsets held inside [floor, ceiling] and never running backwards: a segment's end
// can lie past the audio (up to the 30 s window), and its token times are estimates.
SpanMs clamped_span(const nlohmann::json& obj, uint64_t floor, uint64_t ceiling) {
  // The floor must not exceed the ceiling, or std::clamp is undefined. Within 1000 to 4000 ms, a
  // token of 900 to 4600 becomes 1000 to 4000, and one of 3000 to 2000 becomes 3000 to 3000.
  const uint64_t from = std::clamp(offset_ms(obj, "from"), floor, ceiling);
  return {from, std::clamp(offset_ms(obj, "to"), from, ceiling)};
}

bool true_member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return false;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The channel "--diarize" names for a segment ("0" or "1"); empty when it could not tell ("?").
std::string diarized_channel(const nlohmann::json& segment) {
  std::string channel = string_member(segment, "speaker");
  return channel == "?" ? std::string() : channel;
}

// A closing bracket with none open is ignored, so "a] [b" still counts as open.
bool has_unclosed_bracket(std::string_view word) {
  int depth = 0;
  for (char c : word) {
    if (c == '[') ++depth;
    else if (c == ']' && depth > 0) --depth;
  }
  return depth > 0;
}

// After one of these, a piece without a leading space starts a new word: "Yes." and "No" stay two,
// while "don" and "'t" join.
bool ends_with_joint_stop(std::string_view word) {
  return !word.empty() && std::string_view("!\"',.:;?").find(word.back()) != std::string_view::npos;
}

bool begins_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  return text::trim_unicode_view(s).data() != s.data();
}

std::string_view trim_leading(std::string_view s) {
  const std::string_view trimmed = text::trim_unicode_view(s);
  if (trimmed.empty()) return {};
  return s.substr(static_cast<size_t>(trimmed.data() - s.data()));
}

// The search resumes at the cut, where the next match may start. The text to remove must not be
// empty, or it would match for ever.
std::string remove_all(std::string text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// Reads the number back out of a label from speaker_for: "SUBJ-2" gives 2, while "SUBJ", "SUBJ-2x"
// or a number past 32 bits gives none.
std::optional<uint32_t> subject_number(std::string_view label) {
  if (!label.starts_with("SUBJ-")) return std::nullopt;
  std::string_view digits = label.substr(5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t k = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return k;
}

std::vector<TranscriptWord> segment_words(const nlohmann::json& segment, double start_secs, SpanMs line) {
  std::vector<TranscriptWord> words;
  if (!segment.is_object()) return words;
  const auto tokens = segment.find("tokens");
  if (tokens == segment.end() || !tokens->is_array()) return words;
  for (const auto& token : *tokens) {
    const std::string raw = string_member(token, "text");
    if (text::trim_unicode_view(raw).empty()) continue;
    const SpanMs span = clamped_span(token, line.from, line.to);
    const double from = clock_secs(start_secs, span.from);
    const double to = clock_secs(start_secs, span.to);
    if (!words.empty()) {
      TranscriptWord& prev = words.back();
      // Pieces of one word ("don" + "'t") and of one bracket ("[inaudible" + " speech]").
      if (has_unclosed_bracket(prev.text) || (!begins_with_white_space(raw) && !ends_with_joint_stop(prev.text))) {
        // The piece keeps its leading space, which gives "[inaudible speech]". A control token
        // after "hello" lands here too: it adds no text but sets the end time.
        prev.text += strip_special_tokens(raw);
        prev.end_secs = std::max(prev.start_secs, to);
        continue;
      }
    }
    const std::string stripped = strip_special_tokens(raw);
    const std::string_view cleaned = trim_leading(stripped);
    if (cleaned.empty()) {
      // A control token still marks how long the previous word lasted.
      if (!words.empty() && to > words.back().end_secs) words.back().end_secs = to;
      continue;
    }
    words.push_back({std::string(cleaned), from, to});
  }
  return words;
}

// With one subject, a signalled turn that ends in "?" and is under 200 bytes goes to the
// interviewer, all else to the subject. With several, the preceding label carries on until a turn
// moves it to the next number.
std::string speaker_for(const std::vector<TranscriptLine>& lines, uint32_t subject_count, bool turn,
                        std::string_view text_without_turn) {
  // Taking 0 here as well keeps the modulo below from dividing by zero.
  if (subject_count <= 1) {
    if (turn && !text_without_turn.empty() && text_without_turn.back() == '?' && text_without_turn.size() < 200) {
      return "INTVW";
    }
    return "SUBJ";
  }
  if (!turn) return lines.empty() ? "SUBJ-1" : lines.back().speaker;
  const std::optional<uint32_t> k = lines.empty() ? std::optional<uint32_t>(0) : subject_number(lines.back().speaker);
  if (!k) return "SUBJ-1";
  // Goes round the subjects: with three, SUBJ-2 leads to SUBJ-3 and SUBJ-3 to SUBJ-1. The 0 used
  // when there is no line yet gives SUBJ-1.
  return "SUBJ-" + std::to_string(*k % subject_count + 1);
}

// The byte just after each word's text in the line text, searched in order; nullopt for a word
// with no place. Empty when a word that should be in the text is not.
std::optional<std::vector<std::optional<size_t>>> word_positions(const TranscriptLine& line) {
  std::vector<std::optional<size_t>> positions;
  size_t offset = 0;
  for (const auto& word : line.words) {
    const std::string_view w = text::trim_unicode_view(word.text);
    if (w.empty()) {
      positions.emplace_back();
      continue;
    }
    const size_t at = line.text.find(w, offset);
    if (at == std::string::npos) {
      if (!export_::is_bracketed_annotation(w)) return std::nullopt;
      positions.emplace_back();
      continue;
    }
    offset = at + w.size();
    positions.emplace_back(offset);
  }
  return positions;
}

// Pieces at the given split points, or the index of the first piece that cannot stand.
struct PieceFailure {
  size_t piece;
};

std::variant<std::vector<TranscriptLine>, PieceFailure> build_pieces(const TranscriptLine& line,
                                                                    const std::vector<size_t>& splits,
                                                                    const std::vector<std::optional<size_t>>& positions) {
  std::vector<TranscriptLine> pieces;
  const size_t count = splits.size() + 1;
  for (size_t j = 0; j < count; ++j) {
    // A split is the index of the word that opens the next piece: five words with the split 2 give
    // words 0 to 1 and 2 to 4.
    const size_t first = j == 0 ? 0 : splits[j - 1];
    const size_t last = (j + 1 < count ? splits[j] : line.words.size()) - 1;
    TranscriptLine piece;
    piece.speaker = line.speaker;
    piece.is_interviewer = line.is_interviewer;
    piece.flagged_for_review = line.flagged_for_review;
    // The outer edges keep the line's own times, so the pieces together start and end where the
    // line did.
    piece.start_secs = j == 0 ? line.start_secs : line.words[first].start_secs;
    piece.end_secs = j + 1 == count ? line.end_secs : line.words[last].end_secs;
    piece.words.assign(line.words.begin() + static_cast<std::ptrdiff_t>(first),
                       line.words.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    std::optional<size_t> from = j == 0 ? std::optional<size_t>(0) : positions[first - 1];
    std::optional<size_t> to = j + 1 == count ? std::optional<size_t>(line.text.size()) : positions[last];
    // Refuses a piece with no length in time, a cut next to a word without a place, or an empty
    // stretch of text.
    if (!(piece.end_secs > piece.start_secs) || !from || !to || *to <= *from) return PieceFailure{j};
    piece.text = text::trim_unicode(std::string_view(line.text).substr(*from, *to - *from));
    if (piece.text.empty()) return PieceFailure{j};
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

// Drops bracketed control tokens, "[_" followed by capitals, digits or underscores: "Hi[_TT_150]
// there" becomes "Hi there", while "[_note]" stays. A bracket that is never closed ends the
// search, and the rest is kept as it is.
std::string strip_special_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("[_", at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find(']', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    const bool control = !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
    });
    if (!control) out.append(text.substr(open, close + 1 - open));
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::vector<TranscriptLine> split_line_at_sentences(const TranscriptLine& line) {
  const size_t count = line.words.size();
  if (count < 2) return {line};
  std::vector<std::pair<std::string, double>> items;
  items.reserve(count);
  for (const auto& word : line.words) items.emplace_back(word.text, word.end_secs);
  std::vector<size_t> splits;
  for (size_t m : export_::sentence_end_indices(items)) {
    // A sentence end overlapping the next word is whisper's timing noise, not a pause to cut at.
    if (m + 1 < count && line.words[m].end_secs <= line.words[m + 1].start_secs &&
        (splits.empty() || splits.back() != m + 1)) {
      // The index kept is that of the word after the sentence end, so an end at the last word
      // makes no cut.
      splits.push_back(m + 1);
    }
  }
  if (splits.empty()) return {line};
  const auto positions = word_positions(line);
  // With a word missing from the text, the byte to cut at is unknown, so the line stays whole.
  if (!positions) return {line};
  // Each failed build drops one split, which merges the failed piece with a neighbour, so the loop
  // ends. With splits 2 and 5, a failure of piece 0 drops 2 and one of piece 2 drops 5.
  while (!splits.empty()) {
    auto built = build_pieces(line, splits, *positions);
    if (auto* pieces = std::get_if<std::vector<TranscriptLine>>(&built)) return std::move(*pieces);
    const size_t failed = std::get<PieceFailure>(built).piece;
    // The split point that ends the failed piece; the last piece has only the one starting it.
    splits.erase(splits.begin() + static_cast<std::ptrdiff_t>(std::min(failed, splits.size() - 1)));
  }
  return {line};
}

std::string escape_raw_controls(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  bool in_string = false;
  bool escaped = false;
  for (const char c : json_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_string && byte < 0x20) {
      out += fmt::format("\\u{:04x}", byte);
      escaped = false;
      continue;
    }
    out += c;
    if (!in_string) {
      in_string = c == '"';
    } else if (escaped) {
      // The character after a backslash is spent here, so an escaped quote does not close the
      // string.
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    }
  }
  return out;
}

Result<std::vector<TranscriptLine>> parse_whisper_json(const nlohmann::json& doc, double interview_start_secs,
                                                       uint32_t subject_count, std::optional<double> audio_secs) {
  const nlohmann::json* segments = nullptr;
  if (doc.is_object()) {
    const auto it = doc.find("transcription");
    if (it != doc.end() && it->is_array()) segments = &*it;
  }
  if (!segments) return fail("No transcription array in Whisper output");
  // 12.3456 s gives 12346 ms. An unknown, negative, NaN or huge length leaves the times without a
  // real ceiling, and the upper test keeps llround in range.
  const uint64_t audio_end_ms = audio_secs && *audio_secs >= 0 && *audio_secs < 1e12
                                    ? static_cast<uint64_t>(std::llround(*audio_secs * 1000.0))
                                    : std::numeric_limits<uint64_t>::max();
  std::vector<TranscriptLine> lines;
  // Turn signals besides the text marker: a speaker-turn model flags the segment before a turn
  // ("speaker_turn_next"), and stereo diarisation names each segment's louder channel.
  bool turn_next = false;
  std::string last_channel;
  for (const auto& segment : *segments) {
    const std::string text = text::trim_unicode(string_member(segment, "text"));
    const SpanMs span = clamped_span(segment, 0, audio_end_ms);
    std::vector<TranscriptWord> words = segment_words(segment, interview_start_secs, span);
    const std::string channel = diarized_channel(segment);
    const bool turn = text.find(kSpeakerTurn) != std::string::npos || turn_next ||
                      (!channel.empty() && !last_channel.empty() && channel != last_channel);
    // Removed before labelling, so a question followed by the marker still ends in "?" for
    // speaker_for.
    const std::string line_text = text::trim_unicode(remove_all(text, kSpeakerTurn));
    // An empty segment (often the turn marker alone) gives no line and so changes no label; a
    // turn it announces for the next segment still comes.
    if (line_text.empty()) {
      turn_next = turn_next || true_member(segment, "speaker_turn_next");
      continue;
    }
    turn_next = true_member(segment, "speaker_turn_next");
    // A segment without a channel leaves the last known one in place, so 0, ?, 1 makes a turn and
    // 0, ?, 0 does not.
    if (!channel.empty()) last_channel = channel;
    TranscriptLine line;
    line.speaker = speaker_for(lines, subject_count, turn, line_text);
    line.is_interviewer = line.speaker == "INTVW";
    line.flagged_for_review = line.is_interviewer;
    line.text = line_text;
    line.words = std::move(words);
    line.start_secs = clock_secs(interview_start_secs, span.from);
    line.end_secs = clock_secs(interview_start_secs, span.to);
    lines.push_back(std::move(line));
  }
  // Cutting waits until the labels are set, since speaker_for judges a question by the segment's
  // full text; the pieces then inherit the speaker.
  std::vector<TranscriptLine> split;
  split.reserve(lines.size());
  for (const auto& line : lines) {
    for (auto& piece : split_line_at_sentences(line)) split.push_back(std::move(piece));
  }
  return split;
}

}  // namespace tobrel::transcription
