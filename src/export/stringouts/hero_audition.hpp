#pragma once
// Which stretches of the interview a hero quote would ship as, for the card editor to play before
// the export: the same timecode correction, window, edge refinement and shipped-pieces plan as the
// Selects string-out, for one entry. An empty answer lets the page play its own rough window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "export/records/export_records.hpp"
#include "json/record.hpp"

namespace tobrel::export_ {

struct AuditionPiece {
  double start_secs = 0.0;  // on the group's timeline
  double end_secs = 0.0;
  double offset_secs = 0.0;  // where it starts in the group's concatenated interview audio
  double duration_secs = 0.0;
  bool operator==(const AuditionPiece&) const = default;
};

// `kind` "bite" or "select" (none: "select"). The errors are the command's own texts.
Result<std::vector<AuditionPiece>> hero_audition_pieces(std::vector<ExportGroup> groups,
                                                        const std::optional<CardEntry>& entry,
                                                        const std::optional<std::string>& kind);

// A test's hook, run inside the preview scope before the pieces are planned.
void set_before_hero_audition(std::function<void()> hook);

}  // namespace tobrel::export_

template <> struct tobrel::json::Describe<tobrel::export_::AuditionPiece> {
  using T = tobrel::export_::AuditionPiece;
  static constexpr auto fields =
      std::make_tuple(required("start_secs", &T::start_secs), required("end_secs", &T::end_secs),
                      required("offset_secs", &T::offset_secs), required("duration_secs", &T::duration_secs));
};
