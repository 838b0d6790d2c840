#pragma once
// The record behind the page's by-script view: per logged script, one entry per slate with the
// paperwork's verdict, the pass's counts and a row per take or read; per document script, one
// entry per group it was heard in. Every time is on the clock of the group's transcript as the
// page holds it, so a row plays from the page as it stands. Nothing here fails: what is missing
// leaves keys empty or null.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/records/bwf_tracks.hpp"
#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/stringouts/scripted_stringouts.hpp"
#include "json/describe.hpp"

namespace tobrel::export_ {

struct SlateLedger {
  uint64_t reads = 0;
  uint64_t cut = 0;
  uint64_t pieces = 0;
  uint64_t whole = 0;
  uint64_t unlogged = 0;
  uint64_t circled = 0;
  uint64_t circled_cut = 0;
  uint64_t resets_removed = 0;
  std::optional<double> reset_secs;
  uint64_t recovered = 0;
  uint64_t verify_confirmed = 0;
  uint64_t verify_moved = 0;
  uint64_t verify_refused = 0;
  uint64_t verify_abstained = 0;
  bool no_transcript = false;
  std::vector<std::string> notices;
  bool operator==(const SlateLedger&) const = default;
};

struct ReportRow {
  std::string label;
  std::optional<uint32_t> take;
  std::optional<std::string> sub_take;
  std::optional<std::string> tier;
  bool circled = false;
  std::string kind;  // "logged", "whole", "unlogged", "refused"
  std::string roll;
  std::string roll_path;
  std::vector<uint32_t> lines;
  std::string note;
  // On the transcript's clock the page plays (the group as it sent it, before the export's
  // corrections): the day clock of a timecoded group.
  std::optional<double> start_secs;
  std::optional<double> end_secs;
  std::string words;
  std::string words_raw;
  std::string supervisor_note;
  std::optional<double> read_secs;
  std::string tc_in;
  std::string tc_out;
  std::optional<std::string> setup;
  bool operator==(const ReportRow&) const = default;
};

struct SlateReport {
  std::string slate;
  std::string group_id;
  std::string verdict;
  std::optional<std::string> spans_instrument;
  bool pending = true;
  SlateLedger ledger;
  std::vector<ReportRow> rows;
  bool operator==(const SlateReport&) const = default;
};

struct LineWindow {
  uint32_t line = 0;
  std::optional<double> start_secs;  // the transcript's clock, as ReportRow's
  std::optional<double> end_secs;
  bool operator==(const LineWindow&) const = default;
};

struct DocumentReadRow {
  std::string label;
  std::string kind;  // "read", "false_start"
  std::string roll;
  std::string roll_path;
  std::vector<uint32_t> lines;
  std::optional<double> start_secs;  // the transcript's clock, as ReportRow's
  std::optional<double> end_secs;
  std::string words;
  std::string note;
  std::vector<LineWindow> line_windows;
  bool operator==(const DocumentReadRow&) const = default;
};

struct DocumentGroupReport {
  std::string group_id;
  std::string slate;  // always empty
  std::optional<std::string> spans_instrument;
  bool pending = true;
  std::vector<DocumentReadRow> rows;
  bool operator==(const DocumentGroupReport&) const = default;
};

struct ScriptReportEntry {
  std::string id;
  std::string script_id;
  std::string title;
  std::vector<SlateReport> slates;
  // A document script's only, each written only when it has a value.
  std::optional<std::string> source;
  std::vector<ScriptNote> notes;
  std::vector<std::string> context;
  std::optional<std::string> document_path;
  std::vector<DocumentGroupReport> groups;
  // The tiers an export of the same groups writes for this script ("Takes", "Circled",
  // "Performance", "Lines"), under the label the timelines are named by.
  std::string label;
  std::vector<std::string> timelines;
  bool operator==(const ScriptReportEntry&) const = default;
};

struct ScriptReport {
  std::vector<ScriptReportEntry> scripts;
  std::vector<std::string> warnings;
  bool models_ready = false;
  bool operator==(const ScriptReport&) const = default;
};

// The shifts of a window's start and end from the working transcript's clock to the untouched
// one's, found from the words the window covers (or the word nearest it); none when either
// transcript is missing, empty, or the two differ in word count.
std::optional<std::pair<double, double>> map_to_transcript_clock(const std::optional<ExportTranscript>& working,
                                                                 const std::optional<ExportTranscript>& untouched,
                                                                 double start_secs, double end_secs);

// The words of a read with bracketed annotations, leading dashes and empty words dropped.
std::string spoken_words_text(const std::vector<std::string>& words);

// The report of the performance results (in order). `groups` are the working groups, after
// timecode correction and placement; `untouched` the groups as the page sent them.
ScriptReport write_script_report(const std::vector<ScriptStringouts>& results, const std::vector<ExportGroup>& groups,
                                 const std::vector<ExportGroup>& untouched, const ExportTimelineState& media,
                                 const ExtractedTrackMap& tracks, const std::vector<ScriptRecord>& scripts,
                                 const std::vector<std::string>& warnings, bool models_ready);

// The by-script view's answer: the export's preparation and scripted passes on a copy of the
// groups, listening when an aligner model is installed, and the report of what they found.
ScriptReport script_report_task(const std::vector<ExportGroup>& groups, const std::vector<ScriptRecord>& scripts);

// A hook the test host sets to make the report command's body end abnormally.
void set_before_script_report(std::function<void()> hook);

}  // namespace tobrel::export_

template <> struct tobrel::json::Describe<tobrel::export_::SlateLedger> {
  using T = tobrel::export_::SlateLedger;
  static constexpr std::string_view name = "SlateLedger";
  static constexpr auto fields = std::make_tuple(
      required("reads", &T::reads), required("cut", &T::cut), required("pieces", &T::pieces),
      required("whole", &T::whole), required("unlogged", &T::unlogged), required("circled", &T::circled),
      required("circled_cut", &T::circled_cut), required("resets_removed", &T::resets_removed),
      optional("reset_secs", &T::reset_secs), required("recovered", &T::recovered),
      required("verify_confirmed", &T::verify_confirmed), required("verify_moved", &T::verify_moved),
      required("verify_refused", &T::verify_refused), required("verify_abstained", &T::verify_abstained),
      required("no_transcript", &T::no_transcript), required("notices", &T::notices));
};

template <> struct tobrel::json::Describe<tobrel::export_::ReportRow> {
  using T = tobrel::export_::ReportRow;
  static constexpr std::string_view name = "ReportRow";
  static constexpr auto fields = std::make_tuple(
      required("label", &T::label), optional("take", &T::take), optional("sub_take", &T::sub_take),
      optional("tier", &T::tier), required("circled", &T::circled), required("kind", &T::kind),
      required("roll", &T::roll), required("roll_path", &T::roll_path), required("lines", &T::lines),
      required("note", &T::note), optional("start_secs", &T::start_secs), optional("end_secs", &T::end_secs),
      required("words", &T::words), required("words_raw", &T::words_raw),
      required("supervisor_note", &T::supervisor_note), optional("read_secs", &T::read_secs),
      required("tc_in", &T::tc_in), required("tc_out", &T::tc_out), optional("setup", &T::setup));
};

template <> struct tobrel::json::Describe<tobrel::export_::SlateReport> {
  using T = tobrel::export_::SlateReport;
  static constexpr std::string_view name = "SlateReport";
  static constexpr auto fields = std::make_tuple(
      required("slate", &T::slate), required("group_id", &T::group_id), required("verdict", &T::verdict),
      optional("spans_instrument", &T::spans_instrument), required("pending", &T::pending),
      required("ledger", &T::ledger), required("rows", &T::rows));
};

template <> struct tobrel::json::Describe<tobrel::export_::LineWindow> {
  using T = tobrel::export_::LineWindow;
  static constexpr std::string_view name = "LineWindow";
  static constexpr auto fields = std::make_tuple(required("line", &T::line), optional("start_secs", &T::start_secs),
                                                 optional("end_secs", &T::end_secs));
};

template <> struct tobrel::json::Describe<tobrel::export_::DocumentReadRow> {
  using T = tobrel::export_::DocumentReadRow;
  static constexpr std::string_view name = "DocumentReadRow";
  static constexpr auto fields = std::make_tuple(
      required("label", &T::label), required("kind", &T::kind), required("roll", &T::roll),
      required("roll_path", &T::roll_path), required("lines", &T::lines), optional("start_secs", &T::start_secs),
      optional("end_secs", &T::end_secs), required("words", &T::words), required("note", &T::note),
      required("line_windows", &T::line_windows));
};

template <> struct tobrel::json::Describe<tobrel::export_::DocumentGroupReport> {
  using T = tobrel::export_::DocumentGroupReport;
  static constexpr std::string_view name = "DocumentGroupReport";
  static constexpr auto fields = std::make_tuple(
      required("group_id", &T::group_id), required("slate", &T::slate),
      optional("spans_instrument", &T::spans_instrument), required("pending", &T::pending),
      required("rows", &T::rows));
};

template <> struct tobrel::json::Describe<tobrel::export_::ScriptReportEntry> {
  using T = tobrel::export_::ScriptReportEntry;
  static constexpr std::string_view name = "ScriptReportEntry";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("script_id", &T::script_id), required("title", &T::title),
      required("slates", &T::slates), optional("source", &T::source).omit_when_empty(),
      defaulted("notes", &T::notes).omit_when_empty(), defaulted("context", &T::context).omit_when_empty(),
      optional("document_path", &T::document_path).omit_when_empty(),
      defaulted("groups", &T::groups).omit_when_empty(), defaulted("label", &T::label),
      defaulted("timelines", &T::timelines));
};

template <> struct tobrel::json::Describe<tobrel::export_::ScriptReport> {
  using T = tobrel::export_::ScriptReport;
  static constexpr std::string_view name = "ScriptReport";
  static constexpr auto fields = std::make_tuple(required("scripts", &T::scripts), required("warnings", &T::warnings),
                                                 required("models_ready", &T::models_ready));
};
