#pragma once
// Reading whisper-cli's full JSON output into transcript lines on the interview's timecode
// clock: tokens joined into words, speaker turns into labels, lines split at sentence ends.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "records/transcript_records.hpp"

namespace tobrel::transcription {

// Drops whisper's control brackets ("[_BEG_]", "[_TT_150]"); any other bracket stays.
std::string strip_special_tokens(std::string_view text);

// Lines of the `transcription` segments; times are `interview_start_secs` plus whisper's
// millisecond offsets. Ill-typed members read as empty or 0; only a missing array fails.
Result<std::vector<TranscriptLine>> parse_whisper_json(const nlohmann::json& doc, double interview_start_secs,
                                                       uint32_t subject_count);

// The line cut into one line per sentence where its words and text allow; else the line itself.
std::vector<TranscriptLine> split_line_at_sentences(const TranscriptLine& line);

}  // namespace tobrel::transcription
