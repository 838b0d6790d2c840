/*
 * Builds the formats and assets that the timelines refer to by id, and answers how an asset's own
 * timeline begins. For B-roll, build_format_table has to run first: it hands out the ids that
 * write_fcp_resources later pairs with the clips by index. Interview assets already carry their
 * ids in the export state and go straight to the writer. fcp_asset_start supplies the same origin
 * to the asset element and to code that computes clip starts, so both count from one point.
 * needs_conform and asset_clip_tail finish the clip elements written elsewhere.
 */
#include "export/fcpxml/resources.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <numeric>

#include "export/fcpxml/notation.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {


void write_format(std::string& out, const ExportFormatEntry& format) {
  // Final Cut takes square pixels where the pixel aspect is not said.
  const std::string aspect =
      format.aspect ? fmt::format(" paspH=\"{}\" paspV=\"{}\"", format.aspect->h, format.aspect->v) : std::string();
  fmt::format_to(std::back_inserter(out),
                 "    <format id=\"{}\" name=\"{}\" frameDuration=\"{}\" width=\"{}\" height=\"{}\"{} "
                 "colorSpace=\"1-1-1 (Rec. 709)\"/>\n",
                 format.id, fcp_format_name(format.height, format.rate), fcp_frame_duration(format.rate),
                 format.width, format.height, aspect);
}

// The values of one asset element. The views borrow from the caller and must outlive the
// write_asset call. Name and path arrive unescaped, while start and duration are finished time
// texts.
struct AssetLine {
  std::string_view id;
  std::string_view name;
  std::string_view path;
  std::string start;
  std::string duration;
  bool has_video = false;
  bool has_audio = false;
  std::string_view format_id;
};

// The uid goes in as it is because fcp_asset_uid has already escaped it; a second pass would
// escape its ampersands again.
void write_asset(std::string& out, const AssetLine& a) {
  fmt::format_to(std::back_inserter(out),
                 "    <asset id=\"{}\" name=\"{}\" uid=\"{}\" start=\"{}\" duration=\"{}\" hasVideo=\"{}\" "
                 "hasAudio=\"{}\" format=\"{}\">\n"
                 "      <media-rep kind=\"original-media\" src=\"{}\"/>\n"
                 "    </asset>\n",
                 a.id, xml_escape(a.name), fcp_asset_uid(a.id, a.name), a.start, a.duration, a.has_video ? 1 : 0,
                 a.has_audio ? 1 : 0, a.format_id, xml_escape(file_url(a.path)));
}

// Adds a B-roll format for this key unless one has it; answers whether it did.
void add_broll_format(BrollResources& res, double rate, uint32_t width, uint32_t height,
                      std::optional<media::PixelAspect> aspect) {
  if (!find_format_id(res.formats, width, height, rate, aspect).empty()) return;
  // Raised before use, so the counter holds the last id handed out and the next resource can
  // simply continue from it.
  res.resource_count += 1;
  res.formats.push_back({fmt::format("r{}", res.resource_count), rate, width, height, aspect});
}

}  // namespace

double broll_clip_rate(const BrollTreeClip& clip) { return clip.frame_rate.value_or(k_export_fallback_rate.fps()); }

std::string find_format_id(const std::vector<ExportFormatEntry>& formats, uint32_t width, uint32_t height,
                           double rate, std::optional<media::PixelAspect> aspect) {
  for (const auto& f : formats) {
    // An aspect that is not given matches only another that is not given, so a clip that states
    // its aspect never shares a format with one that does not.
    if (f.width == width && f.height == height && same_document_rate(f.rate, rate) && f.aspect == aspect) return f.id;
  }
  return {};
}

// Ids are handed out in a fixed order: clip formats, timeline formats, then assets. Starting from
// 5, two clips of one format whose timelines need no other give r6 for the format and r7 and r8
// for the assets.
BrollResources build_format_table(const BrollTree& tree, uint64_t resource_count) {
  BrollResources res;
  res.resource_count = resource_count;
  for (const auto& clip : tree.clips) add_broll_format(res, broll_clip_rate(clip), clip.width, clip.height, clip.aspect);

  std::vector<std::vector<size_t>> timelines;
  std::vector<size_t> all;
  for (const auto& s : tree.stringouts) {
    // Besides each string-out's own list, one list joins the clips of all string-outs, because
    // that combined timeline can have a dominant rate of its own. The entries are indexes into
    // tree.clips.
    timelines.push_back(s.clips);
    all.insert(all.end(), s.clips.begin(), s.clips.end());
  }
  timelines.push_back(std::move(all));
  for (const auto& s : tree.suggestions) timelines.push_back(s.clips);
  for (const auto& clips : timelines) {
    const auto [rate, width, height] = dominant_broll_rate(tree.clips, clips);
    // A B-roll timeline is of square pixels; an anamorphic clip keeps its own format on it.
    add_broll_format(res, rate, width, height, std::nullopt);
  }

  // Runs after the format loops so the lookup finds the format added for the same clip. Both id
  // lists gain one entry per clip and must stay parallel to tree.clips.
  for (const auto& clip : tree.clips) {
    res.resource_count += 1;
    res.asset_ids.push_back(fmt::format("r{}", res.resource_count));
    res.asset_format_ids.push_back(find_format_id(res.formats, clip.width, clip.height, broll_clip_rate(clip), clip.aspect));
  }
  return res;
}

void write_fcp_resources(std::string& out, const std::vector<BrollTreeClip>& clips, const BrollResources& resources) {
  for (const auto& f : resources.formats) write_format(out, f);
  // The ids are matched by position, so the clips must be the ones build_format_table was given,
  // in the same order.
  for (size_t i = 0; i < clips.size() && i < resources.asset_ids.size(); ++i) {
    const auto& clip = clips[i];
    const double rate = broll_clip_rate(clip);
    // Start and duration are counted at the clip's own rate, unlike interview assets, whose
    // duration is counted at the timeline's rate.
    write_asset(out, {.id = resources.asset_ids[i],
                      .name = clip.display_name,
                      .path = clip.path,
                      .start = fcp_time(timebase::frames_at(clip.start_secs, rate), rate),
                      .duration = fcp_time(timebase::frames_at(clip.duration_secs, rate), rate),
                      .has_video = true,
                      .has_audio = clip.has_audio,
                      .format_id = resources.asset_format_ids[i]});
  }
}

void write_fcp_resource_section(std::string& out, const ExportTimelineState& state, const BrollTree* broll,
                                const BrollResources* broll_resources) {
  out += "  <resources>\n";
  for (const auto& f : state.formats) write_format(out, f);
  for (const auto& a : state.assets) {
    // The asset is left out of the resources, so a clip that refers to its id would point at
    // nothing.
    if (state.withheld_paths.contains(a.path)) continue;
    write_asset(out, {.id = a.id,
                      .name = a.display_name,
                      .path = a.path,
                      .start = fcp_start_text(fcp_asset_start(a)),
                      .duration = fcp_time(timebase::frames_at(a.duration_secs, state.default_rate), state.default_rate),
                      .has_video = a.file_type == "video",
                      .has_audio = true,
                      .format_id = a.format_id});
  }
  if (broll != nullptr && broll_resources != nullptr) write_fcp_resources(out, broll->clips, *broll_resources);
  out += "  </resources>\n";
}

FcpStart fcp_asset_start(const ExportAssetEntry& asset) {
  // A nonzero grid zero also proves that start_samples is present and the sample rate positive,
  // which the dereference and the gcd below need. A count too large for int64_t takes the frame
  // path instead.
  if (asset_grid_zero(asset) != 0.0 && *asset.start_samples <= static_cast<uint64_t>(INT64_MAX)) {
    const auto samples = static_cast<int64_t>(*asset.start_samples);
    // 72000 samples at 48000 Hz have a gcd of 24000 and become 3/2 s.
    const int64_t g = std::gcd(samples, static_cast<int64_t>(asset.sample_rate));
    return {samples / g, asset.sample_rate / g, asset.media_origin_secs};
  }
  // An origin of 10 s at 25 fps is 250 frames, or 25000/2500. Rounding affects only the fraction;
  // clock_secs keeps the unrounded origin.
  const int64_t frames = timebase::frames_at(asset.media_origin_secs, asset.frame_rate);
  if (frames <= 0) return {0, 1, asset.media_origin_secs};
  const auto [num, den] = fcp_frame_fraction(asset.frame_rate);
  return {frames * num, den, asset.media_origin_secs};
}

double asset_grid_zero(const ExportAssetEntry& asset) {
  return asset.start_samples && asset.sample_rate > 0 ? asset.media_origin_secs : 0.0;
}

bool needs_conform(const ExportAssetEntry& asset, const ExportTimelineState& state) {
  if (asset.format_id == state.default_format_id) return false;
  // A different format id alone is not enough: a clip of another size but the same rate is not
  // conformed.
  return !same_document_rate(asset.frame_rate, state.default_rate);
}

void asset_clip_tail(std::string& out, bool conform, int indent) {
  if (!conform) {
    out += "/>\n";
    return;
  }
  // The empty strings are padded to the given widths to make the indentation: 14 puts conform-rate
  // at column 16 and the end tag back at 14.
  fmt::format_to(std::back_inserter(out), ">\n{:{}}<conform-rate scaleEnabled=\"0\"/>\n{:{}}</asset-clip>\n", "",
                 indent + 2, "", indent);
}

}  // namespace tobrel::export_
