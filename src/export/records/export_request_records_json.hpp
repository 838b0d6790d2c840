/*
 * Gives the export request's own records their JSON key tables, on top of those for the interview
 * data, whose CardEntry the cards reuse. A request's cards, exclusions and section switches read
 * strictly, while parts of the B-roll selection tolerate damage. Links between the records, such
 * as an exclusion's card id, are not checked while reading.
 */
#pragma once
// The JSON form of the export request's own records. Every member is defaulted; the B-roll
// selection's bins and pairs are read leniently (objects or arrays, bad elements skipped),
// while its clips must be a list and are kept as they came. Include only in .cpp files.
#include <string_view>
#include <tuple>

#include "records/broll_records_json.hpp"
#include "export/records/export_records_json.hpp"
#include "export/records/export_request_records.hpp"

namespace tobrel::json {

// `id` and `type` are taken as free text. The export notes find the hero and outside cards by
// `id`, so a card with a mistyped id is treated as an ordinary one.
template <> struct Describe<export_::ExportCard> {
  using T = export_::ExportCard;
  static constexpr std::string_view name = "ExportCard";
  static constexpr auto fields = std::make_tuple(defaulted("id", &T::id), defaulted("title", &T::title),
                                                 defaulted("type", &T::type), defaulted("entries", &T::entries));
};

template <> struct Describe<export_::SubjectOrderEntry> {
  using T = export_::SubjectOrderEntry;
  static constexpr std::string_view name = "SubjectOrderEntry";
  static constexpr auto fields =
      std::make_tuple(defaulted("card_id", &T::card_id), defaulted("subject_ids", &T::subject_ids));
};

// The four members together identify one entry on one card: the same lines excluded from one card
// may still ship on another.
template <> struct Describe<export_::ExcludedSegment> {
  using T = export_::ExcludedSegment;
  static constexpr std::string_view name = "ExcludedSegment";
  static constexpr auto fields = std::make_tuple(defaulted("group_id", &T::group_id),
                                                 defaulted("line_start", &T::line_start),
                                                 defaulted("line_end", &T::line_end), defaulted("card_id", &T::card_id));
};

// The struct starts with nine switches on and both B-roll switches off. A new switch needs its
// initializer there and its key here, or no request can set it.
template <> struct Describe<export_::SectionFlags> {
  using T = export_::SectionFlags;
  static constexpr std::string_view name = "SectionFlags";
  static constexpr auto fields = std::make_tuple(
      defaulted("include_sync", &T::include_sync),
      defaulted("include_bins", &T::include_bins),
      defaulted("include_tobrels", &T::include_tobrels),
      defaulted("include_hero", &T::include_hero),
      defaulted("include_otb", &T::include_otb),
      defaulted("include_transcripts", &T::include_transcripts),
      defaulted("include_full_story", &T::include_full_story),
      defaulted("include_anchors", &T::include_anchors),
      defaulted("include_scripts", &T::include_scripts),
      defaulted("include_broll", &T::include_broll),
      defaulted("include_broll_suggested", &T::include_broll_suggested));
};

// `file` is held as a raw JSON value, so its shape is not judged at this point; the code that
// later reads it must check it.
template <> struct Describe<export_::BrollWireClip> {
  using T = export_::BrollWireClip;
  static constexpr std::string_view name = "BrollWireClip";
  static constexpr auto fields = std::make_tuple(
      defaulted("path", &T::path),
      defaulted("file", &T::file),
      optional("bin_id", &T::bin_id),
      optional("subject_tag", &T::subject_tag),
      optional("subject_name", &T::subject_name),
      defaulted("needs_input", &T::needs_input),
      optional("duplicate_of", &T::duplicate_of));
};

// `clips` holds raw JSON values, so one malformed clip does not fail the request: it survives the
// read and can be judged later. The lenient lists skip bad elements, so their lengths after
// reading may be smaller than what was sent.
template <> struct Describe<export_::BrollExportWire> {
  using T = export_::BrollExportWire;
  static constexpr std::string_view name = "BrollExportWire";
  static constexpr auto fields = std::make_tuple(
      defaulted("clips", &T::clips),
      defaulted("bins", &T::bins).lenient_with_arrays(),
      defaulted("suggested", &T::suggested).lenient_with_arrays(),
      defaulted("dismissed", &T::dismissed).lenient_with_arrays(),
      defaulted("dismissed_dropped", &T::dismissed_dropped),
      defaulted("unsorted_at_export", &T::unsorted_at_export));
};

}  // namespace tobrel::json
