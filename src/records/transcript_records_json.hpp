/*
 * Pairs JSON keys with the members of words, lines and whole transcripts, each level nesting the
 * one before it. Keys are literals, so they can differ from the member names and their order from
 * the structs.
 */
#pragma once
// The JSON form of the transcript records: every member defaulted, unknown keys skipped.
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "records/transcript_records.hpp"

namespace tobrel::json {

template <> struct Describe<transcription::TranscriptWord> {
  using T = transcription::TranscriptWord;
  static constexpr std::string_view name = "TranscriptWord";
  static constexpr auto fields = std::make_tuple(defaulted("text", &T::text), defaulted("start_secs", &T::start_secs),
                                                 defaulted("end_secs", &T::end_secs));
};

// The tuple starts with speaker, words and text, whereas the struct starts with the times; keep
// this order if the written key order matters.
template <> struct Describe<transcription::TranscriptLine> {
  using T = transcription::TranscriptLine;
  static constexpr std::string_view name = "TranscriptLine";
  static constexpr auto fields = std::make_tuple(
      defaulted("speaker", &T::speaker),
      defaulted("words", &T::words),
      defaulted("text", &T::text),
      defaulted("start_secs", &T::start_secs),
      defaulted("end_secs", &T::end_secs),
      defaulted("is_interviewer", &T::is_interviewer),
      defaulted("flagged_for_review", &T::flagged_for_review));
};

template <> struct Describe<transcription::InterviewTranscript> {
  using T = transcription::InterviewTranscript;
  static constexpr std::string_view name = "InterviewTranscript";
  // The key _words_merged has a leading underscore that its member lacks, so look for that
  // spelling in saved data. Not all defaults are empty: a new transcript has status "complete",
  // one subject, merged words and pipeline version 1.
  static constexpr auto fields = std::make_tuple(
      defaulted("interview_id", &T::interview_id),
      defaulted("lines", &T::lines),
      defaulted("interview_start_tc", &T::interview_start_tc),
      defaulted("interview_start_secs", &T::interview_start_secs),
      defaulted("duration_secs", &T::duration_secs),
      defaulted("subject_count", &T::subject_count),
      defaulted("status", &T::status),
      optional("error", &T::error),
      defaulted("_words_merged", &T::words_merged),
      optional("pipeline_version", &T::pipeline_version),
      optional("detected_language", &T::detected_language));
};

}  // namespace tobrel::json
