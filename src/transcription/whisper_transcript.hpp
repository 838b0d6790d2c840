#pragma once
// Reading whisper-cli's full JSON output into transcript lines on the interview's timecode
// clock: tokens joined into words, speaker turns into labels, lines split at sentence ends.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "records/transcript_records.hpp"

namespace tobrel::transcription {

// Drops whisper's control brackets ("[_BEG_]", "[_TT_150]"); any other bracket stays.
std::string strip_special_tokens(std::string_view text);

// Lines of the `transcription` segments; times are `interview_start_secs` plus whisper's
// millisecond offsets, held within the audio's length when it is known, each line's start no
// later than its end and its words inside it. Ill-typed members read as empty or 0; only a
// missing array fails.
Result<std::vector<TranscriptLine>> parse_whisper_json(const nlohmann::json& doc, double interview_start_secs,
                                                       uint32_t subject_count,
                                                       std::optional<double> audio_secs = std::nullopt);

// whisper-cli escapes only '"' and '\\' in its strings, so a token holding a tab or a line break
// makes the file invalid JSON: the text with raw control characters inside strings escaped.
std::string escape_raw_controls(std::string_view json_text);

// The line cut into one line per sentence where its words and text allow; else the line itself.
std::vector<TranscriptLine> split_line_at_sentences(const TranscriptLine& line);

}  // namespace tobrel::transcription
