/*
 * Maps each script-document struct to its JSON keys through a compile-time tuple that pairs a key
 * string with a member pointer. The structs hold no JSON code themselves, so a new member stays
 * out of the JSON until it gets an entry here. Structs that hold other records, such as
 * ScriptRecord, come after the descriptions of what they hold, because a template specialization
 * must be declared before anything instantiates it. Keys are literals separate from the member
 * names.
 */
#pragma once
// The JSON form of the script-document records: every key optional on reading, written in
// declaration order; a ScriptRecord leaves out `source` and `document_path` when absent and
// `notes` and `context` when empty.
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "records/script_records.hpp"

namespace tobrel::json {

// A line read from {"number": 3} has an empty text and no on_camera value. That last one has three
// states, so a missing answer is not the same as false.
template <> struct Describe<script_docs::ScriptLine> {
  using T = script_docs::ScriptLine;
  static constexpr std::string_view name = "ScriptLine";
  // Renaming a member only needs its pointer changed here; renaming the key string makes the value
  // in records already saved read as missing.
  static constexpr auto fields = std::make_tuple(
      defaulted("number", &T::number),
      defaulted("text", &T::text),
      optional("on_camera", &T::on_camera));
};

// The two line bounds are separate optionals, so code that uses a note must handle one, both or
// neither being present.
template <> struct Describe<script_docs::ScriptNote> {
  using T = script_docs::ScriptNote;
  static constexpr std::string_view name = "ScriptNote";
  static constexpr auto fields = std::make_tuple(
      defaulted("author", &T::author),
      defaulted("date", &T::date),
      defaulted("text", &T::text),
      optional("line_from", &T::line_from),
      optional("line_to", &T::line_to));
};

template <> struct Describe<script_docs::ScriptRecord> {
  using T = script_docs::ScriptRecord;
  static constexpr std::string_view name = "ScriptRecord";
  // Only the four marked entries vanish when empty. The other two optionals, language and
  // target_secs, carry no such mark, so adding or removing one changes the shape of the saved
  // record.
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &T::id),
      defaulted("slates", &T::slates),
      defaulted("title", &T::title),
      optional("language", &T::language),
      optional("target_secs", &T::target_secs),
      defaulted("lines", &T::lines),
      optional("source", &T::source).omit_when_empty(),
      defaulted("notes", &T::notes).omit_when_empty(),
      optional("document_path", &T::document_path).omit_when_empty(),
      defaulted("context", &T::context).omit_when_empty());
};

// A report without a parsed key reads as not parsed, with zero rows and pages. Only kind can tell
// a missing value from an empty one.
template <> struct Describe<script_docs::ScriptDocumentReport> {
  using T = script_docs::ScriptDocumentReport;
  static constexpr std::string_view name = "ScriptDocumentReport";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      defaulted("filename", &T::filename),
      optional("kind", &T::kind),
      defaulted("parsed", &T::parsed),
      defaulted("rows", &T::rows),
      defaulted("pages", &T::pages),
      defaulted("note", &T::note));
};

// The whisper_language value is separate from language and may be absent while language is set.
template <> struct Describe<script_docs::SlateLanguage> {
  using T = script_docs::SlateLanguage;
  static constexpr std::string_view name = "SlateLanguage";
  static constexpr auto fields = std::make_tuple(
      defaulted("slate", &T::slate),
      defaulted("language", &T::language),
      optional("whisper_language", &T::whisper_language));
};

// Both lists are built from the two descriptions above, so a key changed there changes the
// manifest's JSON too.
template <> struct Describe<script_docs::ScriptDocumentsManifest> {
  using T = script_docs::ScriptDocumentsManifest;
  static constexpr std::string_view name = "ScriptDocumentsManifest";
  static constexpr auto fields = std::make_tuple(
      defaulted("folder_path", &T::folder_path),
      defaulted("documents", &T::documents),
      defaulted("slate_languages", &T::slate_languages));
};

// A run saved without its frame counts reads with both empty, and fill_run_timecode_frames can
// then work them out from tc_in, tc_out and fps_label. Those three texts must therefore stay in
// the record. For runs from read_camera_log, row_index counts from 0 over the data rows, header
// and blank lines left out, and recovered_malformed_row is true when a row does not have 21
// fields.
template <> struct Describe<script_docs::LoggedRun> {
  using T = script_docs::LoggedRun;
  static constexpr std::string_view name = "LoggedRun";
  static constexpr auto fields = std::make_tuple(
      defaulted("slate", &T::slate),
      defaulted("scene", &T::scene),
      defaulted("camera", &T::camera),
      defaulted("roll", &T::roll),
      optional("take", &T::take),
      defaulted("circled", &T::circled),
      defaulted("tc_in", &T::tc_in),
      defaulted("tc_out", &T::tc_out),
      optional("tc_in_frames", &T::tc_in_frames),
      optional("tc_out_frames", &T::tc_out_frames),
      defaulted("description", &T::description),
      defaulted("fps_label", &T::fps_label),
      defaulted("notes", &T::notes),
      optional("language", &T::language),
      defaulted("recovered_malformed_row", &T::recovered_malformed_row),
      defaulted("row_index", &T::row_index));
};

// The number in take is optional while take_label is plain text, so an entry can keep its label
// when it has no number.
template <> struct Describe<script_docs::EditorLogEntry> {
  using T = script_docs::EditorLogEntry;
  static constexpr std::string_view name = "EditorLogEntry";
  static constexpr auto fields = std::make_tuple(
      defaulted("slate", &T::slate),
      defaulted("take_label", &T::take_label),
      optional("take", &T::take),
      optional("sub_take", &T::sub_take),
      optional("status", &T::status),
      defaulted("duration_label", &T::duration_label),
      defaulted("comment", &T::comment),
      defaulted("row_index", &T::row_index));
};

// A take saved without fps_label or camera reads with empty text there, which the struct defines
// as unknown, so neither needs to be an optional.
template <> struct Describe<script_docs::TakeRecord> {
  using T = script_docs::TakeRecord;
  static constexpr std::string_view name = "TakeRecord";
  static constexpr auto fields = std::make_tuple(
      defaulted("slate", &T::slate),
      optional("take", &T::take),
      optional("sub_take", &T::sub_take),
      optional("status", &T::status),
      defaulted("circled", &T::circled),
      defaulted("tc_in", &T::tc_in),
      defaulted("tc_out", &T::tc_out),
      defaulted("note", &T::note),
      optional("setup", &T::setup),
      optional("read_secs", &T::read_secs),
      optional("language", &T::language),
      defaulted("fps_label", &T::fps_label),
      defaulted("camera", &T::camera));
};

// An absent take_index means no take, while 0 is a real index, so test for presence and not for a
// nonzero value. The same holds for delta_secs, where 0.0 is a measured figure.
template <> struct Describe<script_docs::ScriptedFileJoin> {
  using T = script_docs::ScriptedFileJoin;
  static constexpr std::string_view name = "ScriptedFileJoin";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      optional("take_index", &T::take_index),
      optional("delta_secs", &T::delta_secs),
      optional("take_number_corroborates", &T::take_number_corroborates));
};

// With gap_secs defaulted, a missing gap and a stored 0.0 read the same.
template <> struct Describe<script_docs::ClockOutlier> {
  using T = script_docs::ClockOutlier;
  static constexpr std::string_view name = "ClockOutlier";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      defaulted("filename", &T::filename),
      defaulted("gap_secs", &T::gap_secs),
      defaulted("nearest", &T::nearest));
};

// The takes, joins and clock outliers are nested whole, so the plan's JSON follows any key change
// in those three descriptions.
template <> struct Describe<script_docs::ScriptedGroupPlan> {
  using T = script_docs::ScriptedGroupPlan;
  static constexpr std::string_view name = "ScriptedGroupPlan";
  static constexpr auto fields = std::make_tuple(
      defaulted("slate", &T::slate),
      defaulted("subject_name", &T::subject_name),
      defaulted("short_code", &T::short_code),
      optional("script_id", &T::script_id),
      optional("language", &T::language),
      optional("whisper_language", &T::whisper_language),
      defaulted("file_paths", &T::file_paths),
      defaulted("takes", &T::takes),
      defaulted("joins", &T::joins),
      defaulted("clock_outliers", &T::clock_outliers));
};

// Here take is text, unlike the numeric take of LoggedRun and TakeRecord: the JSON holds "3" and
// not 3.
template <> struct Describe<script_docs::ScriptedFileClaim> {
  using T = script_docs::ScriptedFileClaim;
  static constexpr std::string_view name = "ScriptedFileClaim";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      optional("scene", &T::scene),
      optional("take", &T::take),
      optional("timecode_start", &T::timecode_start),
      optional("frame_rate_display", &T::frame_rate_display),
      optional("duration_secs", &T::duration_secs),
      optional("timecode_valid", &T::timecode_valid));
};

// The rate is a number under frame_rate, whereas ScriptedFileClaim keeps text under
// frame_rate_display; the two keys are not interchangeable.
template <> struct Describe<script_docs::ScriptedCameraClaim> {
  using T = script_docs::ScriptedCameraClaim;
  static constexpr std::string_view name = "ScriptedCameraClaim";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      optional("timecode_start", &T::timecode_start),
      optional("duration_secs", &T::duration_secs),
      optional("frame_rate", &T::frame_rate));
};

// An absent detected_language stays distinct from an empty string.
template <> struct Describe<script_docs::GroupTranscriptLanguage> {
  using T = script_docs::GroupTranscriptLanguage;
  static constexpr std::string_view name = "GroupTranscriptLanguage";
  static constexpr auto fields = std::make_tuple(
      defaulted("slate", &T::slate),
      optional("detected_language", &T::detected_language));
};

// The kind and action members are plain strings with no table of allowed names, so a new value
// needs no change here.
template <> struct Describe<script_docs::ReconciliationDecision> {
  using T = script_docs::ReconciliationDecision;
  static constexpr std::string_view name = "ReconciliationDecision";
  static constexpr auto fields = std::make_tuple(
      defaulted("subject", &T::subject),
      defaulted("kind", &T::kind),
      defaulted("action", &T::action),
      optional("script_id", &T::script_id));
};

// The times are fractional seconds, and line_number has the same unsigned type as ScriptLine's
// number.
template <> struct Describe<script_docs::LineSpan> {
  using T = script_docs::LineSpan;
  static constexpr std::string_view name = "LineSpan";
  static constexpr auto fields = std::make_tuple(
      defaulted("line_number", &T::line_number),
      defaulted("in_secs", &T::in_secs),
      defaulted("out_secs", &T::out_secs),
      defaulted("confidence", &T::confidence));
};

}  // namespace tobrel::json
