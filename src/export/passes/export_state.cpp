/*
 * Keeps the format table of one document build, finds registered assets by path and pairs picture
 * with sound. apply_run_default_format goes first: it sets the defaults from the first video file
 * and registers them through format_resource_id, so in a fresh state the default format takes the
 * first id. map_group_files looks assets up through find_media_file, so it pairs only what is
 * registered by the time it runs.
 */
#include "export/passes/export_state.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "common/text_parse.hpp"
#include "export/records/frame_rate.hpp"

namespace tobrel::export_ {

namespace {

const ExportFile* first_video_file(const std::vector<ExportGroup>& groups) {
  for (const auto& g : groups)
    for (const auto& f : g.files)
      if (f.file_type == "video") return &f;
  return nullptr;
}

}  // namespace

ExportTimelineState new_export_context() { return {}; }

std::string next_resource_id(ExportTimelineState& state) {
  ++state.resource_count;
  return fmt::format("r{}", state.resource_count);
}

std::string format_resource_id(ExportTimelineState& state, uint32_t width, uint32_t height, double rate,
                               std::optional<media::PixelAspect> aspect) {
  const timebase::Rate exact = document_rate(rate);
  // Rates that document_rate turns into the same fraction share one format, which keeps the double
  // it was first registered with. A rate of 25/1 at 1920 x 1080 gives "25/1_1920x1080"; a pixel
  // aspect adds a suffix, so square and non-square formats stay apart.
  std::string key = fmt::format("{}/{}_{}x{}", exact.num, exact.den, width, height);
  if (aspect) key += fmt::format("_{}", media::aspect_text(*aspect));
  if (auto it = state.format_index.find(key); it != state.format_index.end()) return state.formats[it->second].id;
  std::string id = next_resource_id(state);
  state.format_index.emplace(std::move(key), state.formats.size());
  state.formats.push_back({id, rate, width, height, aspect});
  return id;
}

std::optional<media::PixelAspect> file_pixel_aspect(const ExportFile& file) {
  return file.sample_aspect_ratio ? media::non_square_aspect(*file.sample_aspect_ratio) : std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> frame_size_sides(std::string_view r) {
  constexpr std::string_view times = "\xC3\x97";
  std::vector<std::string_view> sides;
  size_t from = 0;
  for (size_t i = 0; i < r.size();) {
    // The sign × takes two bytes in UTF-8. In "640×360" it is found at byte 3, which ends the side
    // "640", and the next side starts at byte 5. Near the end substr returns a shorter view, which
    // cannot match.
    const size_t width = r[i] == 'x' || r[i] == 'X' ? 1 : r.substr(i, times.size()) == times ? times.size() : 0;
    if (width == 0) {
      ++i;
      continue;
    }
    sides.push_back(r.substr(from, i - from));
    i += width;
    from = i;
  }
  sides.push_back(r.substr(from));
  // Empty sides count: "x360" has two, the first of them empty, while an empty text has one and
  // gives none.
  if (sides.size() != 2) return std::nullopt;
  return std::pair{sides[0], sides[1]};
}

std::pair<uint32_t, uint32_t> parse_frame_size(const std::optional<std::string>& resolution, uint32_t default_width,
                                               uint32_t default_height) {
  if (!resolution) return {default_width, default_height};
  const auto sides = frame_size_sides(*resolution);
  if (!sides) return {default_width, default_height};
  // A side that reads as zero or negative is no size; it keeps its default like one that does not read.
  auto side = [](std::string_view piece, uint32_t fallback) {
    // The sides are judged apart: "1920x0" keeps its width of 1920 and takes the default height.
    auto v = parse_int<int32_t>(piece);
    return v && *v > 0 ? static_cast<uint32_t>(*v) : fallback;
  };
  return {side(sides->first, default_width), side(sides->second, default_height)};
}

double group_video_rate(const std::vector<ExportGroup>& groups) {
  const ExportFile* video = first_video_file(groups);
  // When the first video file has no usable rate the fallback is returned, without trying a later
  // file.
  return video ? usable_frame_rate(video->frame_rate).value_or(k_export_fallback_rate.fps()) : k_export_fallback_rate.fps();
}

void apply_run_default_format(ExportTimelineState& state, const std::vector<ExportGroup>& groups) {
  // All defaults are reset first, so a second call on the same state carries none over from the
  // last.
  state.default_rate = k_export_fallback_rate.fps();
  state.default_width = k_default_frame_width;
  state.default_height = k_default_frame_height;
  state.default_aspect.reset();
  if (const ExportFile* video = first_video_file(groups)) {
    if (auto rate = usable_frame_rate(video->frame_rate)) state.default_rate = *rate;
    std::tie(state.default_width, state.default_height) =
        parse_frame_size(video->resolution, k_default_frame_width, k_default_frame_height);
    state.default_aspect = file_pixel_aspect(*video);
  }
  state.default_format_id = format_resource_id(state, state.default_width, state.default_height, state.default_rate,
                                               state.default_aspect);
}

const ExportAssetEntry* find_media_file(const ExportTimelineState& state, std::string_view path) {
  auto it = state.asset_index.find(path);
  return it == state.asset_index.end() ? nullptr : &state.assets[it->second];
}

void map_group_files(ExportTimelineState& state, const std::vector<ExportGroup>& groups) {
  state.sound_pairs.clear();
  for (const auto& group : groups) {
    std::vector<std::string> candidates;
    for (const auto& f : group.files) candidates.push_back(f.path);
    if (auto it = state.group_extra_paths.find(group.id); it != state.group_extra_paths.end())
      candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    // Sorting makes the binary search below valid and the result independent of the listing order;
    // a path that is both a file and an extra is tried once.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<const ExportAssetEntry*> references;
    for (const auto& path : candidates)
      if (const auto* a = find_media_file(state, path); a && a->file_type == "audio") references.push_back(a);
    // Without sound the picture is paired with the sync reference, else the first picture file.
    if (references.empty()) {
      const bool listed = std::binary_search(candidates.begin(), candidates.end(), group.sync_reference_file);
      if (const auto* a = listed ? find_media_file(state, group.sync_reference_file) : nullptr) {
        references.push_back(a);
      } else {
        for (const auto& path : candidates)
          if (const auto* v = find_media_file(state, path); v && v->file_type == "video") {
            references.push_back(v);
            break;
          }
      }
    }
    if (references.empty()) continue;

    for (const auto& path : candidates) {
      const auto* asset = find_media_file(state, path);
      // The references themselves get no pair.
      if (!asset || std::find(references.begin(), references.end(), asset) != references.end()) continue;
      const ExportAssetEntry* best = nullptr;
      double best_overlap = 0.0;
      for (const auto* ref : references) {
        // An asset from 10 to 20 s and a reference from 5 to 15 s overlap by min(20, 15) - max(10,
        // 5) = 5 s; the result is negative when they lie apart.
        const double overlap = std::min(asset->start_secs + asset->duration_secs, ref->start_secs + ref->duration_secs) -
                               std::max(asset->start_secs, ref->start_secs);
        // Strictly greater, from 0: files that merely touch stay unpaired, and on a tie the
        // reference met first is kept.
        if (overlap > best_overlap) {
          best_overlap = overlap;
          best = ref;
        }
      }
      if (best) state.sound_pairs[{group.id, path}] = best->id;
    }
  }
}

}  // namespace tobrel::export_
