#include "export_request.hpp"

#include <stdlib.h>

#include "export/asset_registry.hpp"
#include "export/timecode_passes.hpp"
#include "export/track_extraction.hpp"

namespace tobrel::testhost {

template std::optional<ExportRequestFile> read_export_request<ExportRequestFile>(const std::string& path);

std::optional<PreparedMedia> prepare_export_media(std::vector<export_::ExportGroup>& groups,
                                                  std::vector<export_::ExportCard>& cards,
                                                  std::string_view scratch_prefix) {
  PreparedMedia media;
  media.rate = export_::group_video_rate(groups);
  export_::correct_group_timecodes(groups, cards, media.rate);
  export_::map_timecodeless_clips(groups, cards);

  std::string scratch_template =
      (std::filesystem::temp_directory_path() / (std::string(scratch_prefix) + "-XXXXXX")).string();
  if (mkdtemp(scratch_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  media.scratch = scratch_template;
  media.tracks = export_::extract_bwf_tracks(groups, media.scratch, media.rate, {}, media.notes);
  media.state = export_::route_audio_channels(groups, media.tracks, media.notes);
  return media;
}

}  // namespace tobrel::testhost
