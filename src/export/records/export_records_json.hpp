/*
 * Maps the export's input structs to JSON through compile-time tables: each Describe
 * specialization gives a record's name and a tuple that pairs a key with a member pointer, and the
 * shared machinery in json/record.hpp works from those tables. The records nest, so reading a
 * group leads on to the tables of what it holds, such as its regions and the editor's decisions on
 * them. AuditionLine also specializes Codec, because it travels as an array and not as an object.
 * The key strings are the contract with the page: a member can be renamed freely, a key cannot.
 * Nothing here holds state or checks that values make sense together.
 */
#pragma once
// The JSON form of the export input records. Members are defaulted unless they are optional
// (null and a missing key both read as none); the only required key is a group's `id`. Keys
// the records do not know are skipped: the page sends whole project objects. Include only in
// .cpp files: the audition line reader needs the full record machinery.
#include <string_view>
#include <tuple>

#include "export/records/export_records.hpp"
#include "json/record.hpp"
#include "records/script_records_json.hpp"
#include "records/sync_result_json.hpp"
#include "records/layout_secs_json.hpp"
#include "records/transcript_records_json.hpp"

namespace tobrel::json {

// The export notes hand `cut_by_default` and `min_secs` to `production_talk_cut_window`, so these
// two can move a cut; `review_over_secs` is only printed there.
template <> struct Describe<export_::PausePolicy> {
  using T = export_::PausePolicy;
  static constexpr std::string_view name = "PausePolicy";
  static constexpr auto fields = std::make_tuple(defaulted("cut_by_default", &T::cut_by_default),
                                                 defaulted("review_over_secs", &T::review_over_secs),
                                                 defaulted("min_secs", &T::min_secs));
};

template <> struct Describe<export_::DocScriptRef> {
  using T = export_::DocScriptRef;
  static constexpr std::string_view name = "DocScriptRef";
  static constexpr auto fields = std::make_tuple(defaulted("script_id", &T::script_id),
                                                 defaulted("lines_found", &T::lines_found),
                                                 defaulted("anchor_tokens", &T::anchor_tokens));
};

// The optional members keep "not known" apart from zero: a file without `frame_rate` reaches
// `usable_frame_rate` as none and not as 0.0. An empty `path` or `filename` is accepted here, so
// readers have to cope: `missing_media_warnings` passes over a file without a path and shows the
// path where the filename is empty.
template <> struct Describe<export_::ExportFile> {
  using T = export_::ExportFile;
  static constexpr std::string_view name = "ExportFile";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      defaulted("filename", &T::filename),
      defaulted("file_type", &T::file_type),
      defaulted("duration_secs", &T::duration_secs),
      optional("frame_rate", &T::frame_rate),
      optional("resolution", &T::resolution),
      optional("timecode_start", &T::timecode_start),
      defaulted("audio_track_count", &T::audio_track_count),
      defaulted("is_bwf", &T::is_bwf),
      defaulted("lane_id", &T::lane_id),
      optional("rotation", &T::rotation),
      optional("sample_aspect_ratio", &T::sample_aspect_ratio),
      optional("listening_track", &T::listening_track),
      optional("listening_track_origin", &T::listening_track_origin),
      optional("listening_track_channels", &T::listening_track_channels),
      defaulted("doc_scripts", &T::doc_scripts),
      optional("time_reference_samples", &T::time_reference_samples),
      optional("sample_rate", &T::sample_rate));
};

template <> struct Describe<export_::ExportTranscript> {
  using T = export_::ExportTranscript;
  static constexpr std::string_view name = "ExportTranscript";
  static constexpr auto fields = std::make_tuple(defaulted("status", &T::status), defaulted("lines", &T::lines));
};

// `summary` is defaulted here but optional in CardEntry, so code that carries a summary from one
// to the other has to decide what an empty text means. `content_start_secs` and `off_interview`
// are optional in both.
template <> struct Describe<export_::AnalysisSegment> {
  using T = export_::AnalysisSegment;
  static constexpr std::string_view name = "AnalysisSegment";
  static constexpr auto fields = std::make_tuple(
      defaulted("lines", &T::lines),
      defaulted("question_indices", &T::question_indices),
      optional("discovery_title", &T::discovery_title),
      defaulted("summary", &T::summary),
      defaulted("confidence", &T::confidence),
      optional("content_start_secs", &T::content_start_secs),
      optional("off_interview", &T::off_interview));
};

template <> struct Describe<export_::AnalysisRaw> {
  using T = export_::AnalysisRaw;
  static constexpr std::string_view name = "AnalysisRaw";
  static constexpr auto fields = std::make_tuple(defaulted("segments", &T::segments));
};

// `raw` is optional beside a defaulted `status`, so an analysis that has a status but no result
// still reads; check `raw` before using its segments.
template <> struct Describe<export_::ExportAnalysis> {
  using T = export_::ExportAnalysis;
  static constexpr std::string_view name = "ExportAnalysis";
  static constexpr auto fields = std::make_tuple(defaulted("status", &T::status), optional("raw", &T::raw));
};

template <> struct Describe<export_::ExportSpeechMapEntry> {
  using T = export_::ExportSpeechMapEntry;
  static constexpr std::string_view name = "ExportSpeechMapEntry";
  static constexpr auto fields = std::make_tuple(defaulted("start_secs", &T::start_secs),
                                                 defaulted("end_secs", &T::end_secs),
                                                 defaulted("classification", &T::classification));
};

// `kind` and `verdict` are not checked against a list of known words. The export notes look for
// the kinds "silence" and "production_talk" and pass over others, and count a region as confirmed
// only when its verdict is "corroborated", so a missing verdict means unconfirmed.
template <> struct Describe<export_::AnnotatedRegion> {
  using T = export_::AnnotatedRegion;
  static constexpr std::string_view name = "AnnotatedRegion";
  static constexpr auto fields = std::make_tuple(
      defaulted("kind", &T::kind),
      defaulted("start_secs", &T::start_secs),
      defaulted("end_secs", &T::end_secs),
      defaulted("producer", &T::producer),
      optional("evidence", &T::evidence),
      optional("verdict", &T::verdict),
      optional("cut_start_secs", &T::cut_start_secs),
      optional("cut_end_secs", &T::cut_end_secs));
};

// An editor's answer about one region, held apart from the region and paired with it later by
// `region_decision_matches`. The export notes know the decisions "leave" and "cut"; another word
// falls through to the undecided wording. The two cut bounds are optional on their own, so an
// editor can move just the start or just the end. They stand here in the reverse of
// AnnotatedRegion's order, which a positional read would notice.
template <> struct Describe<export_::RegionDecision> {
  using T = export_::RegionDecision;
  static constexpr std::string_view name = "RegionDecision";
  static constexpr auto fields = std::make_tuple(
      defaulted("kind", &T::kind),
      defaulted("start_secs", &T::start_secs),
      defaulted("end_secs", &T::end_secs),
      defaulted("decision", &T::decision),
      optional("cut_end_secs", &T::cut_end_secs),
      optional("cut_start_secs", &T::cut_start_secs));
};

// This key carries its time in `_ms`, while the group's `concat_` times end in `_secs`; a figure
// moved between them needs scaling, 1500 here being 1.5 there.
template <> struct Describe<export_::ExportFileOffset> {
  using T = export_::ExportFileOffset;
  static constexpr std::string_view name = "ExportFileOffset";
  static constexpr auto fields = std::make_tuple(
      defaulted("file_path", &T::file_path),
      defaulted("offset_ms", &T::offset_ms),
      defaulted("excluded", &T::excluded),
      defaulted("placement_method", &T::placement_method),
      defaulted("confidence", &T::confidence));
};

// `id` is required because other records point at a group by it: card entries, exclusions and the
// coverage keys of the crew-talk notes all carry a group id. Nothing in this table makes ids
// unique, so readers must allow for one listed twice. The order of `region_kept` counts, since
// `decision_for` in the export notes takes the first decision that matches.
template <> struct Describe<export_::ExportGroup> {
  using T = export_::ExportGroup;
  static constexpr std::string_view name = "ExportGroup";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id),
      defaulted("subject_name", &T::subject_name),
      defaulted("short_code", &T::short_code),
      defaulted("files", &T::files),
      optional("transcript", &T::transcript),
      optional("analysis", &T::analysis),
      optional("transcription_track", &T::transcription_track),
      defaulted("speech_map_entries", &T::speech_map_entries),
      defaulted("regions", &T::regions),
      defaulted("region_kept", &T::region_kept),
      optional("script_id", &T::script_id),
      defaulted("takes", &T::takes),
      defaulted("line_coverage", &T::line_coverage),
      defaulted("silence_threshold_secs", &T::silence_threshold_secs),
      defaulted("pause_policy", &T::pause_policy),
      defaulted("file_offsets", &T::file_offsets),
      defaulted("refusals", &T::refusals),
      defaulted("sync_reference_file", &T::sync_reference_file),
      defaulted("lane_offsets_manual", &T::lane_offsets_manual),
      defaulted("transcription_lane_ids", &T::transcription_lane_ids),
      defaulted("concat_duration_secs", &T::concat_duration_secs),
      defaulted("concat_layout_secs", &T::concat_layout_secs),
      defaulted("concat_start_secs", &T::concat_start_secs));
};

template <> struct Describe<export_::CardSubject> {
  using T = export_::CardSubject;
  static constexpr std::string_view name = "CardSubject";
  static constexpr auto fields =
      std::make_tuple(defaulted("id", &T::id), defaulted("name", &T::name), defaulted("code", &T::code));
};

// `lines` is a plain list with no length check, so a reader must make sure it holds two elements
// before taking the first and last line. The optional flags have three states; the export notes
// compare them with true, which treats none and false alike. The start and end figures are
// defaulted while their texts are optional, so a figure alone cannot show whether the page sent
// it.
template <> struct Describe<export_::CardEntry> {
  using T = export_::CardEntry;
  static constexpr std::string_view name = "CardEntry";
  static constexpr auto fields = std::make_tuple(
      defaulted("lines", &T::lines),
      defaulted("question_indices", &T::question_indices),
      optional("discovery_title", &T::discovery_title),
      optional("summary", &T::summary),
      defaulted("confidence", &T::confidence),
      optional("subject", &T::subject),
      defaulted("group_id", &T::group_id),
      defaulted("multi_q", &T::multi_q),
      optional("soundbite_text", &T::soundbite_text),
      defaulted("soundbite_start", &T::soundbite_start),
      defaulted("soundbite_end", &T::soundbite_end),
      optional("bite_text", &T::bite_text),
      defaulted("bite_start", &T::bite_start),
      defaulted("bite_end", &T::bite_end),
      optional("select_text", &T::select_text),
      defaulted("select_start", &T::select_start),
      defaulted("select_end", &T::select_end),
      optional("select_source", &T::select_source),
      defaulted("bite_suppressed", &T::bite_suppressed),
      defaulted("select_excluded", &T::select_excluded),
      defaulted("bite_excluded", &T::bite_excluded),
      optional("content_start_secs", &T::content_start_secs),
      optional("bite_suppress_reason", &T::bite_suppress_reason),
      optional("off_interview", &T::off_interview),
      optional("off_interview_demoted", &T::off_interview_demoted),
      optional("bite_unverifiable", &T::bite_unverifiable),
      optional("bite_orphaned_retire", &T::bite_orphaned_retire));
};

// The order of this tuple is part of the format: the pair carries no keys, so the positional
// reader below can tell the members apart only by place, number first and text second.
template <> struct Describe<export_::AuditionLine> {
  using T = export_::AuditionLine;
  static constexpr std::string_view name = "AuditionLine";
  static constexpr auto fields = std::make_tuple(required("number", &T::number), required("text", &T::text));
};

// An audition line is a pair and nothing else: an object, or an array of any other length,
// is refused.
template <> struct Codec<export_::AuditionLine> {
  using T = export_::AuditionLine;
  // Checks the kind first, then leaves the elements to the positional reader. So [12, "Hello"]
  // gives number 12 and text "Hello", while {"number": 12, "text": "Hello"} stops at the kind
  // check with an error that names the expected pair.
  template <class Src>
  static Result<T> read(Src& s) {
    const Kind k = TOBREL_TRY(s.kind());
    if (k != Kind::array) return s.unexpected("a pair [number, text]");
    // Both members are required in the table above, so [12] fails for want of its text and does
    // not become a line with an empty one.
    return detail::read_record_positional<T>(s);
  }
  // Written by hand and not from the table, so the order here must be kept in step with the tuple:
  // number, then text. Otherwise a written line could not be read back.
  static void write(Writer& w, const T& x) {
    w.begin_array();
    w.u64(x.number);
    w.string(x.text);
    w.end_array();
  }
};

template <> struct Describe<export_::RollAuditionRequest> {
  using T = export_::RollAuditionRequest;
  static constexpr std::string_view name = "RollAuditionRequest";
  static constexpr auto fields = std::make_tuple(defaulted("path", &T::path), defaulted("filename", &T::filename),
                                                 defaulted("incumbent", &T::incumbent), defaulted("track", &T::track));
};

// The entries of `lines` take the pair form, as in [[12, "Hello"], [13, "Yes"]], while the request
// around them is an ordinary object. `language` stays none when the request names no language,
// which keeps that case apart from an empty text.
template <> struct Describe<export_::GroupAuditionRequest> {
  using T = export_::GroupAuditionRequest;
  static constexpr std::string_view name = "GroupAuditionRequest";
  static constexpr auto fields = std::make_tuple(defaulted("group_id", &T::group_id),
                                                 optional("language", &T::language), defaulted("lines", &T::lines),
                                                 defaulted("rolls", &T::rolls));
};

}  // namespace tobrel::json
