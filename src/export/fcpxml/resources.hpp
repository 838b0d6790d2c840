#pragma once
// The `resources` section both FCPXML documents share: a `format` per rate and size, an `asset`
// per media file with its `media-rep`, and the B-roll's own formats and assets numbered on from
// the export state's counter, so every id in one document differs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/passes/export_state.hpp"
#include "export/fcpxml/notation.hpp"

namespace tobrel::export_ {

struct BrollResources {
  std::vector<ExportFormatEntry> formats;
  std::vector<std::string> asset_ids;         // one per B-roll clip, in clip order
  std::vector<std::string> asset_format_ids;  // the format of each clip; empty when none fits
  uint64_t resource_count = 0;                // the counter after the last id handed out
};

// The rate the B-roll writers count a clip in: its own, or the export's fallback where it has none.
double broll_clip_rate(const BrollTreeClip& clip);

// The id of the first format of this size and pixel aspect whose round(rate x 1000) is the
// same; empty if none.
std::string find_format_id(const std::vector<ExportFormatEntry>& formats, uint32_t width, uint32_t height,
                           double rate, std::optional<media::PixelAspect> aspect);

// Formats for the clips and for every B-roll timeline's dominant rate, then one asset id per
// clip, counting on from `resource_count`.
BrollResources build_format_table(const BrollTree& tree, uint64_t resource_count);

// The B-roll `format` and `asset` elements.
void write_fcp_resources(std::string& out, const std::vector<BrollTreeClip>& clips, const BrollResources& resources);

// The whole `resources` element: the state's formats and every asset not withheld, then the
// B-roll's when there is any.
void write_fcp_resource_section(std::string& out, const ExportTimelineState& state, const BrollTree* broll,
                                const BrollResources* broll_resources);

// Where the asset's own timeline begins: a broadcast WAV's first sample (the fraction reduced),
// else its start timecode's frame at its own rate.
FcpStart fcp_asset_start(const ExportAssetEntry& asset);

// Where the asset's own frame grid begins on the export clock: at zero for media that starts
// on a frame (its frames count from the clock's zero), at the first sample of a broadcast WAV.
double asset_grid_zero(const ExportAssetEntry& asset);

// Whether a clip of this asset must be conformed to the sequence rate.
bool needs_conform(const ExportAssetEntry& asset, const ExportTimelineState& state);

// Ends an `asset-clip` opened at `indent`: "/>", or a `conform-rate` inside it and its end tag.
void asset_clip_tail(std::string& out, bool conform, int indent);

}  // namespace tobrel::export_
