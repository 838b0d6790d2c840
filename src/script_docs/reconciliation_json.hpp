/*
 * Maps the reconciliation structs to JSON at compile time: each Describe specialization pairs a
 * type name with a tuple of keys and member pointers. The descriptions nest as the structs do,
 * from ScriptedReconciliation at the root through its lists down to the witnesses and candidates.
 * In these tuples a std::optional member is listed with optional and a plain one with required, so
 * changing a member's type in the struct means changing its entry here as well. Everything is
 * constexpr, so there is no state and no order of calls to keep.
 */
#pragma once
// The wire form of a reconciliation: written for the page, never read back. Every key is
// written, in this order; an absent value and a number that is not finite are null.
#include <string_view>
#include <tuple>

#include "json/describe.hpp"
#include "script_docs/reconciliation.hpp"

namespace tobrel::json {

// Shared by three parents: questions, attachments and files each carry a list of witnesses, so a
// key changed here changes in all three.
template <> struct Describe<script_docs::ReconciliationWitness> {
  using T = script_docs::ReconciliationWitness;
  static constexpr std::string_view name = "ReconciliationWitness";
  static constexpr auto fields = std::make_tuple(required("witness", &T::witness), required("claim", &T::claim));
};

template <> struct Describe<script_docs::ReconciliationCandidate> {
  using T = script_docs::ReconciliationCandidate;
  static constexpr std::string_view name = "ReconciliationCandidate";
  // The id is filled for an answer that attaches a script; action is the word that comes back in
  // the editor's decision, so the two travel together.
  static constexpr auto fields = std::make_tuple(
      required("label", &T::label),
      required("action", &T::action),
      optional("script_id", &T::script_id),
      required("proposal", &T::proposal));
};

template <> struct Describe<script_docs::ReconciliationQuestion> {
  using T = script_docs::ReconciliationQuestion;
  static constexpr std::string_view name = "ReconciliationQuestion";
  // The subject is written beside the slate because they can differ: a question about a camera
  // clip has the clip's path as subject, and its slate may be empty.
  static constexpr auto fields = std::make_tuple(
      required("kind", &T::kind),
      required("disposition", &T::disposition),
      required("subject", &T::subject),
      required("slate", &T::slate),
      required("headline", &T::headline),
      required("detail", &T::detail),
      required("evidence", &T::evidence),
      required("candidates", &T::candidates),
      required("file_paths", &T::file_paths));
};

template <> struct Describe<script_docs::ScriptAttachment> {
  using T = script_docs::ScriptAttachment;
  static constexpr std::string_view name = "ScriptAttachment";
  // A null script_id has two readings, told apart by by_editor: false while the question is still
  // open, true when the editor's decision attached nothing.
  static constexpr auto fields = std::make_tuple(
      required("slate", &T::slate),
      required("base_slate", &T::base_slate),
      optional("script_id", &T::script_id),
      required("applied", &T::applied),
      required("by_editor", &T::by_editor),
      required("evidence", &T::evidence));
};

template <> struct Describe<script_docs::ScriptAgreement> {
  using T = script_docs::ScriptAgreement;
  static constexpr std::string_view name = "ScriptAgreement";
  // The slates go out in text order, and takes and circled are sums over exactly those slates.
  static constexpr auto fields = std::make_tuple(
      required("script_id", &T::script_id),
      required("title", &T::title),
      optional("language", &T::language),
      required("slates", &T::slates),
      required("takes", &T::takes),
      required("circled", &T::circled),
      required("sentence", &T::sentence));
};

template <> struct Describe<script_docs::ReconciledClockOutlier> {
  using T = script_docs::ReconciledClockOutlier;
  static constexpr std::string_view name = "ReconciledClockOutlier";
  // The gap is filled whenever an outlier exists, yet it is listed with optional because the
  // member is a std::optional.
  static constexpr auto fields = std::make_tuple(
      required("slate", &T::slate),
      required("path", &T::path),
      required("filename", &T::filename),
      optional("gap_secs", &T::gap_secs),
      required("pending", &T::pending));
};

template <> struct Describe<script_docs::ReconciliationCounts> {
  using T = script_docs::ReconciliationCounts;
  static constexpr std::string_view name = "ReconciliationCounts";
  // The keys are listed by hand, so a counter added to the struct reaches the page only once it
  // has an entry here too. The list of unplaced camera names grows in step with camera_unplaced,
  // one name per clip.
  static constexpr auto fields = std::make_tuple(
      required("scripts", &T::scripts),
      required("languages", &T::languages),
      required("slates", &T::slates),
      required("takes", &T::takes),
      required("files_total", &T::files_total),
      required("files_matched", &T::files_matched),
      required("files_unresolved", &T::files_unresolved),
      required("files_placed_by_sound", &T::files_placed_by_sound),
      required("files_joined_on_clock", &T::files_joined_on_clock),
      required("circled_total", &T::circled_total),
      required("circled_accounted", &T::circled_accounted),
      required("asked", &T::asked),
      required("reported", &T::reported),
      required("camera_files_total", &T::camera_files_total),
      required("camera_placed_by_sound", &T::camera_placed_by_sound),
      required("camera_placed_by_paperwork", &T::camera_placed_by_paperwork),
      required("camera_unplaced", &T::camera_unplaced),
      required("camera_unplaced_names", &T::camera_unplaced_names),
      required("camera_ambiguous", &T::camera_ambiguous),
      required("clock_outliers", &T::clock_outliers));
};

template <> struct Describe<script_docs::ReconciledFile> {
  using T = script_docs::ReconciledFile;
  static constexpr std::string_view name = "ReconciledFile";
  // The corroboration has three states on the wire: true, false and null. Only false leads to a
  // note about take numbers, so null must not be folded into it.
  static constexpr auto fields = std::make_tuple(
      required("path", &T::path),
      required("filename", &T::filename),
      optional("claimed_scene", &T::claimed_scene),
      optional("claimed_take", &T::claimed_take),
      required("slate", &T::slate),
      required("status", &T::status),
      required("clock_join", &T::clock_join),
      optional("take_index", &T::take_index),
      optional("delta_secs", &T::delta_secs),
      optional("take_number_corroborates", &T::take_number_corroborates),
      required("witnesses", &T::witnesses));
};

template <> struct Describe<script_docs::ScriptedReconciliation> {
  using T = script_docs::ScriptedReconciliation;
  static constexpr std::string_view name = "ScriptedReconciliation";
  // The root, and the one description that no other tuple here refers to.
  static constexpr auto fields = std::make_tuple(
      required("counts", &T::counts),
      required("files", &T::files),
      required("rows", &T::rows),
      required("attachments", &T::attachments),
      required("agreements", &T::agreements),
      required("unaccounted_circles", &T::unaccounted_circles));
};

}  // namespace tobrel::json
