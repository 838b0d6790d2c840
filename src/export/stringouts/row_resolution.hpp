#pragma once
// A card row turned into the clip a curated string-out ships: its lines checked against the
// transcript, its window chosen and refined, its interior planned, its covering file found and
// its handles added as far as that file allows. Every give-up and shortening is one note.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/stringout.hpp"

namespace tobrel::export_ {

std::optional<StringoutClip> resolve_transcript_lines(const CardEntry& row, const std::vector<ExportGroup>& groups,
                                                      const ExportTimelineState& state, int64_t handle_frames,
                                                      std::vector<std::string>& notes,
                                                      std::optional<std::pair<double, double>> unit_window = {});

// The bite window when valid, else the soundbite window; none for a suppressed bite.
std::optional<std::pair<double, double>> deliverable_window(const CardEntry& row);

// The manifest items of the rows the analysis listed, in mode "selects" or "soundbites"; a row
// that resolves to no clip is a note instead.
std::vector<nlohmann::json> resolve_analysis_items(const std::vector<CardEntry>& rows,
                                                   const std::vector<ExportGroup>& groups,
                                                   const ExportTimelineState& state, int64_t handle_frames,
                                                   std::string_view mode, std::vector<std::string>& notes);

}  // namespace tobrel::export_
