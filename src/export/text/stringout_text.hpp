#pragma once
// The texts and word times a string-out takes from a row: its quote, its clip label, the
// transcript text cleaned of the recogniser's tokens, and where a line's speech starts and ends.
#include <string>
#include <string_view>

#include "export/records/export_records.hpp"

namespace tobrel::export_ {

// The bite text when it is not blank and its window is valid, else the soundbite text.
std::string row_display_text(const CardEntry& row);

// The start of the first word with a letter, digit or symbol in it, past dashes, annotations
// and punctuation; the line's start when there is none.
double row_first_word_start(const TranscriptLine& line);
// The end of the last timed word that is not an annotation; the line's end when there is none.
double row_last_word_end(const TranscriptLine& line);

// Without "[_TT_…]" and "[_BEG_]" tokens, a leading ">>" speaker mark and doubled spaces.
std::string clean_transcript_text(std::string_view text);

inline constexpr size_t k_clip_label_chars = 60;  // Unicode scalar values

// "{prefix}: {text}" within 60 characters, the text cut short with "..." when it does not fit.
std::string clip_label(std::string_view prefix, std::string_view text);
std::string row_clip_label(const CardEntry& row, std::string_view subject_name);

}  // namespace tobrel::export_
