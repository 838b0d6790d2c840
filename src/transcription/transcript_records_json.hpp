/*
 * Ties each JSON key to a member pointer for the two transcript records. A line's "words" key
 * holds TranscriptWord values, so its mapping builds on the word's, which is declared ahead of it.
 */
#pragma once
// The JSON form of the transcript records: every member defaulted, unknown keys skipped.
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "transcription/transcript_records.hpp"

namespace tobrel::json {

template <> struct Describe<transcription::TranscriptWord> {
  using T = transcription::TranscriptWord;
  static constexpr std::string_view name = "TranscriptWord";
  static constexpr auto fields = std::make_tuple(defaulted("text", &T::text), defaulted("start_secs", &T::start_secs),
                                                 defaulted("end_secs", &T::end_secs));
};

template <> struct Describe<transcription::TranscriptLine> {
  using T = transcription::TranscriptLine;
  static constexpr std::string_view name = "TranscriptLine";
  // With keys defaulted, renaming one raises no error: text stored under the old key is skipped
  // and the member keeps its default.
  static constexpr auto fields = std::make_tuple(
      defaulted("start_secs", &T::start_secs),
      defaulted("end_secs", &T::end_secs),
      defaulted("text", &T::text),
      defaulted("speaker", &T::speaker),
      defaulted("is_interviewer", &T::is_interviewer),
      defaulted("words", &T::words));
};

}  // namespace tobrel::json
