/*
 * Turns rates, frames, assets and markers into indented xmeml text, appending whole lines to a
 * string the caller owns. Private helpers build the repeated blocks, and the public writers
 * resolve a frame rate or an asset record and then call them. Clip items are the centre: the
 * picture and sound forms share one body, which works out in and out points, writes the timing and
 * embeds the file element. PremiereIds carries the state between calls, so clip items have to be
 * written in document order: the first use of a file holds its full definition and later uses only
 * name its id.
 */
#include "export/premiere/elements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "export/fcpxml/group_projects.hpp"
#include "export/fcpxml/notation.hpp"
#include "export/fcpxml/resources.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Two deeper than a track, since clip items sit directly inside one. The enabled and locked lines
// that end a camera track use the same depth.
constexpr int k_clipitem_indent = 18;
constexpr int k_track_indent = 16;
// Pixel aspects within this fraction of a named one are that one (4320:4739 is NTSC-601).
constexpr double k_aspect_match = 0.005;
// A B-roll clip's record says nothing of its sound's depth.
constexpr uint32_t k_broll_bit_depth = 16;

// The text is a format string checked at compile time, so names and other data go in as arguments
// and never as part of the text. Nothing is escaped here; callers pass free text through
// xml_escape first.
template <typename... Args>
void line(std::string& out, int indent, fmt::format_string<Args...> text, Args&&... args) {
  // A negative indent is raised to 0 before the cast, because as size_t it would become a huge
  // count of spaces.
  out.append(static_cast<size_t>(std::max(indent, 0)), ' ');
  fmt::format_to(std::back_inserter(out), text, std::forward<Args>(args)...);
  out += '\n';
}

const char* flag(bool b) { return b ? "TRUE" : "FALSE"; }

void rate_lines(std::string& out, int indent, Timebase tb) {
  line(out, indent, "<rate>");
  line(out, indent + 2, "<timebase>{}</timebase>", tb.timebase);
  line(out, indent + 2, "<ntsc>{}</ntsc>", flag(tb.ntsc));
  line(out, indent, "</rate>");
}

// Takes a rate that is already resolved, so the rate block, the string and the display format
// below all come from the same value. Changing one of them alone would make the element contradict
// itself.
void timecode_lines(std::string& out, int indent, int64_t frame, timebase::Rate rate) {
  const int64_t f = std::max<int64_t>(frame, 0);
  // The string, the frame and the display format tell one count: drop frame where the rate has it.
  const bool drop = rate.has_drop_frame();
  line(out, indent, "<timecode>");
  rate_lines(out, indent + 2, {rate.nominal(), rate.ntsc()});
  line(out, indent + 2, "<string>{}</string>", timebase::timecode_at(f, rate, drop).text());
  line(out, indent + 2, "<frame>{}</frame>", f);
  line(out, indent + 2, "<displayformat>{}</displayformat>", drop ? "DF" : "NDF");
  line(out, indent, "</timecode>");
}

void aspect_lines(std::string& out, int i, std::optional<media::PixelAspect> aspect, int64_t height) {
  const auto [name, anamorphic] = premiere_pixel_aspect(aspect, height);
  line(out, i, "<anamorphic>{}</anamorphic>", flag(anamorphic));
  line(out, i, "<pixelaspectratio>{}</pixelaspectratio>", name);
}

// Shared by the interview and B-roll sequence formats. Unlike a file's video block, it writes the
// aspect lines even when no aspect is known, in which case they say square and not anamorphic.
void video_format_lines(std::string& out, int i, int64_t width, int64_t height, Timebase tb,
                        std::optional<media::PixelAspect> aspect) {
  line(out, i, "<format>");
  line(out, i + 2, "<samplecharacteristics>");
  line(out, i + 4, "<width>{}</width>", width);
  line(out, i + 4, "<height>{}</height>", height);
  aspect_lines(out, i + 4, aspect, height);
  line(out, i + 4, "<fielddominance>none</fielddominance>");
  line(out, i + 4, "<colordepth>24</colordepth>");
  rate_lines(out, i + 4, tb);
  line(out, i + 2, "</samplecharacteristics>");
  line(out, i, "</format>");
}

void audio_media_block(std::string& out, int indent, uint32_t depth) {
  line(out, indent, "<audio>");
  line(out, indent + 2, "<samplecharacteristics>");
  line(out, indent + 4, "<depth>{}</depth>", depth);
  line(out, indent + 4, "<samplerate>48000</samplerate>");
  line(out, indent + 2, "</samplecharacteristics>");
  line(out, indent, "</audio>");
}

void video_media_block(std::string& out, int indent, int64_t width, int64_t height,
                       std::optional<media::PixelAspect> aspect) {
  line(out, indent, "<video>");
  line(out, indent + 2, "<samplecharacteristics>");
  line(out, indent + 4, "<width>{}</width>", width);
  line(out, indent + 4, "<height>{}</height>", height);
  // Premiere reads a file without them as square pixels.
  if (aspect) aspect_lines(out, indent + 4, aspect, height);
  line(out, indent + 2, "</samplecharacteristics>");
  line(out, indent, "</video>");
}

// The rotation goes out exactly as given, neither wrapped into a circle nor negated.
void rotation_filter_lines(std::string& out, int indent, int32_t rotation) {
  line(out, indent, "<filter>");
  line(out, indent + 2, "<effect>");
  line(out, indent + 4, "<name>Basic Motion</name>");
  line(out, indent + 4, "<effectid>basic</effectid>");
  line(out, indent + 4, "<effectcategory>motion</effectcategory>");
  line(out, indent + 4, "<effecttype>motion</effecttype>");
  line(out, indent + 4, "<mediatype>video</mediatype>");
  line(out, indent + 4, "<parameter>");
  line(out, indent + 6, "<parameterid>rotation</parameterid>");
  line(out, indent + 6, "<name>Rotation</name>");
  line(out, indent + 6, "<valuemin>-100000</valuemin>");
  line(out, indent + 6, "<valuemax>100000</valuemax>");
  line(out, indent + 6, "<value>{}</value>", rotation);
  line(out, indent + 4, "</parameter>");
  line(out, indent + 2, "</effect>");
  line(out, indent, "</filter>");
}

// The common body of picture and sound clip items; item.asset must be set, as it is dereferenced
// at once. The duration is out minus in, while start and end are written as given, so the caller
// has to keep both spans equal. With source 0 to 100, a head trim of 10 and a tail trim of 5, in
// is 10, out is 95 and the duration is 85.
void clipitem(std::string& out, const ClipitemSource& item, const ExportTimelineState& state, PremiereIds& ids,
              bool camera_sound) {
  const ExportAssetEntry& a = *item.asset;
  const double r = state.default_rate;
  const auto [in, out_frame] = clipitem_in_out(item.source_in, item.source_out, item.head_trim, item.tail_trim,
                                               item.relative, a.start_secs, a.frame_rate, r);
  const int i = k_clipitem_indent;
  // The counter is raised before it is written, so numbering starts at 1 and follows the order of
  // writing across tracks and sequences.
  line(out, i, "<clipitem id=\"clipitem-{}\">", ++ids.clipitem_count);
  line(out, i + 2, "<name>{}</name>", xml_escape(item.name));
  line(out, i + 2, "<duration>{}</duration>", out_frame - in);
  write_rate(out, i + 2, r);
  line(out, i + 2, "<in>{}</in>", in);
  line(out, i + 2, "<out>{}</out>", out_frame);
  line(out, i + 2, "<start>{}</start>", item.start);
  line(out, i + 2, "<end>{}</end>", item.end);
  if (item.label) {
    line(out, i + 2, "<labels>");
    line(out, i + 4, "<label2>{}</label2>", xml_escape(*item.label));
    line(out, i + 2, "</labels>");
  }
  write_clip_file(out, i + 2, a, state, ids);
  // Camera sound is tested first, so the sound item of a rotated video file gets a source track
  // and skips the rotation filter.
  if (camera_sound) {
    line(out, i + 2, "<sourcetrack>");
    line(out, i + 4, "<mediatype>audio</mediatype>");
    line(out, i + 4, "<trackindex>1</trackindex>");
    line(out, i + 2, "</sourcetrack>");
  } else if (a.file_type == "video" && a.rotation && *a.rotation != 0) {
    write_rotation_filter(out, i + 2, *a.rotation);
  }
  line(out, i, "</clipitem>");
}

}  // namespace

// The text is handed over as an argument, so braces in a name are written as they stand and are
// not read as format fields.
void write_line(std::string& out, int indent, std::string_view text) { line(out, indent, "{}", text); }

Timebase rate_timebase(double rate) {
  const timebase::Rate r = document_rate(rate);
  return {r.nominal(), r.ntsc()};
}

void write_rate(std::string& out, int indent, double rate) { rate_lines(out, indent, rate_timebase(rate)); }

void write_timecode(std::string& out, int indent, int64_t frame, double rate) {
  timecode_lines(out, indent, frame, document_rate(rate));
}

void write_audio_format(std::string& out, int indent) {
  line(out, indent, "<format>");
  line(out, indent + 2, "<samplecharacteristics>");
  line(out, indent + 4, "<depth>16</depth>");
  line(out, indent + 4, "<samplerate>48000</samplerate>");
  line(out, indent + 2, "</samplecharacteristics>");
  line(out, indent, "</format>");
}

void write_video_format(std::string& out, int64_t width, int64_t height, double rate,
                        std::optional<media::PixelAspect> aspect) {
  video_format_lines(out, k_track_indent, width, height, rate_timebase(rate), aspect);
}

void write_broll_video_format(std::string& out, int indent, int64_t width, int64_t height, double rate) {
  video_format_lines(out, indent, width, height, rate_timebase(rate), std::nullopt);
}

std::pair<std::string_view, bool> premiere_pixel_aspect(std::optional<media::PixelAspect> aspect, int64_t height) {
  if (!aspect) return {"square", false};
  struct Named {
    double ratio;
    std::string_view name;
    bool anamorphic;
  };
  // The ITU and MPEG-4 spellings of the 601 shapes, and the HD shapes Premiere names by their frame.
  const Named named[] = {
      {10.0 / 11.0, "NTSC-601", false}, {40.0 / 33.0, "NTSC-601", true},  {59.0 / 54.0, "PAL-601", false},
      {12.0 / 11.0, "PAL-601", false},  {118.0 / 81.0, "PAL-601", true},  {16.0 / 11.0, "PAL-601", true},
      {4.0 / 3.0, height == 720 ? "HD-(960x720)" : "HD-(1440x1080)", false}, {1.5, "HD-(1280x1080)", false},
  };
  const double ratio = static_cast<double>(aspect->h) / static_cast<double>(aspect->v);
  for (const auto& n : named)
    if (std::abs(ratio / n.ratio - 1.0) < k_aspect_match) return {n.name, n.anamorphic};
  return {"square", false};
}

void write_rotation_filter(std::string& out, int indent, int32_t rotation) {
  rotation_filter_lines(out, indent, rotation);
}

void write_marker(std::string& out, int indent, std::string_view name, std::string_view comment, int64_t in,
                  int64_t out_frame) {
  line(out, indent, "<marker>");
  line(out, indent + 2, "<name>{}</name>", xml_escape(name));
  line(out, indent + 2, "<comment>{}</comment>", xml_escape(comment));
  line(out, indent + 2, "<in>{}</in>", in);
  line(out, indent + 2, "<out>{}</out>", out_frame);
  line(out, indent, "</marker>");
}

void write_sequence_marker(std::string& out, int indent, const SequenceMarker& marker) {
  // A marker at frame 100 lasting 24 frames ends at 124; one lasting 1 frame gets -1, which makes
  // it a point.
  const int64_t end = marker.duration_frames < 2 ? -1 : marker.start_frames + marker.duration_frames;
  write_marker(out, indent, marker.value, marker.note, marker.start_frames, end);
}

// Leaves the bin and its children element open. The caller appends the contents and then calls
// write_bin_close with the same indent.
void write_bin_open(std::string& out, int indent, std::string_view name) {
  line(out, indent, "<bin>");
  line(out, indent + 2, "<name>{}</name>", xml_escape(name));
  line(out, indent + 2, "<children>");
}

void write_bin_close(std::string& out, int indent) {
  line(out, indent + 2, "</children>");
  line(out, indent, "</bin>");
}

void write_bin_tree(std::string& out, std::string_view name,
                    const std::vector<std::pair<std::string, std::string>>& children) {
  // An empty list of children also passes this test, so it writes no bin either.
  if (std::all_of(children.begin(), children.end(), [](const auto& c) { return c.second.empty(); })) return;
  write_bin_open(out, 6, name);
  for (const auto& [child, text] : children) {
    if (text.empty()) continue;
    write_bin_open(out, 10, child);
    // The child's text goes in unchanged, so it must already be escaped, complete lines.
    out += text;
    write_bin_close(out, 10);
  }
  write_bin_close(out, 6);
}

void write_clip_file(std::string& out, int indent, const ExportAssetEntry& asset, const ExportTimelineState& state,
                     PremiereIds& ids) {
  // The insert both asks and records: it fails when the id is already in the set, and then a
  // reference is enough. The id counts as written from here on, so the full element must follow in
  // this same call.
  if (!ids.written_files.insert(asset.id).second) {
    line(out, indent, "<file id=\"{}\"/>", asset.id);
    return;
  }
  const double g = asset.frame_rate;
  line(out, indent, "<file id=\"{}\">", asset.id);
  line(out, indent + 2, "<name>{}</name>", xml_escape(asset.display_name));
  line(out, indent + 2, "<pathurl>{}</pathurl>", xml_escape(file_url(asset.path)));
  write_rate(out, indent + 2, g);
  // The duration and the timecode are counted at the file's own rate, not the timeline's, to agree
  // with the rate block just above.
  line(out, indent + 2, "<duration>{}</duration>", timebase::frames_at(asset.duration_secs, g));
  // The timecode comes from media_origin_secs, whereas clipitem takes start_secs off the source
  // frames. The two fields are separate and should not be swapped.
  write_timecode(out, indent + 2, timebase::frames_at(asset.media_origin_secs, g), g);
  line(out, indent + 2, "<media>");
  if (asset.file_type == "video") {
    // The timeline's defaults stand when the asset's format id is not among the registered
    // formats. When it is found, width, height and aspect are replaced together, so a file never
    // mixes the two sources.
    int64_t w = state.default_width, h = state.default_height;
    std::optional<media::PixelAspect> aspect = state.default_aspect;
    const auto f = std::find_if(state.formats.begin(), state.formats.end(),
                                [&](const ExportFormatEntry& e) { return e.id == asset.format_id; });
    if (f != state.formats.end()) w = f->width, h = f->height, aspect = f->aspect;
    video_media_block(out, indent + 4, w, h, aspect);
  }
  // Written for picture and sound files alike, without asking whether a video file carries sound.
  audio_media_block(out, indent + 4, asset.audio_bit_depth);
  line(out, indent + 2, "</media>");
  line(out, indent, "</file>");
}

// Keeps no record of its own: the caller decides through first_time whether the definition has
// already been written, and ids.written_files is not consulted.
void write_broll_file(std::string& out, int indent, const BrollTreeClip& clip, std::string_view file_id,
                      bool first_time) {
  if (!first_time) {
    line(out, indent, "<file id=\"{}\"/>", file_id);
    return;
  }
  const double g = broll_clip_rate(clip);
  line(out, indent, "<file id=\"{}\">", file_id);
  line(out, indent + 2, "<name>{}</name>", xml_escape(clip.display_name));
  line(out, indent + 2, "<pathurl>{}</pathurl>", xml_escape(file_url(clip.path)));
  write_rate(out, indent + 2, g);
  line(out, indent + 2, "<duration>{}</duration>", timebase::frames_at(clip.duration_secs, g));
  write_timecode(out, indent + 2, timebase::frames_at(clip.start_secs, g), g);
  line(out, indent + 2, "<media>");
  video_media_block(out, indent + 4, clip.width, clip.height, clip.aspect);
  if (clip.has_audio) audio_media_block(out, indent + 4, k_broll_bit_depth);
  line(out, indent + 2, "</media>");
  line(out, indent, "</file>");
}

void write_clipitem(std::string& out, const ClipitemSource& item, const ExportTimelineState& state,
                    PremiereIds& ids) {
  clipitem(out, item, state, ids, false);
}

void write_audio_clipitem(std::string& out, const ClipitemSource& item, const ExportTimelineState& state,
                          PremiereIds& ids) {
  clipitem(out, item, state, ids, true);
}

// With a file starting at 3600 s and running at 25, the base is 90000, so source frames 90100 to
// 90200 become 100 to 200. On a 50 timeline they rescale to 200 to 400, and trims of 10 and 20
// give 210 to 380. The trims are timeline frames, so they must come after the rescaling.
std::pair<int64_t, int64_t> clipitem_in_out(int64_t source_in, int64_t source_out, int64_t head_trim,
                                            int64_t tail_trim, bool relative, double placement_start,
                                            double asset_rate, double timeline_rate) {
  int64_t a = source_in, b = source_out;
  if (!relative) {
    const int64_t base = timebase::frames_at(placement_start, asset_rate);
    a -= base;
    b -= base;
    // When either rate is not recognised the frames stay as they are. The local named line hides
    // the line writer inside this block.
    const auto own = timebase::rate_of(asset_rate), line = timebase::rate_of(timeline_rate);
    if (own && line && *own != *line) {
      a = timebase::rescale(a, *own, *line);
      b = timebase::rescale(b, *own, *line);
    }
  }
  // Nothing is clamped, so in can be negative; write_stringout_sequence checks for that and cuts
  // the clip.
  return {a + head_trim, b - tail_trim};
}

bool has_camera_audio(const ExportAssetEntry& asset) {
  if (asset.file_type != "video") return false;
  std::string ext = std::filesystem::path(asset.path).extension().string();
  // The extension includes its dot, so a size below 2 means there is none, or a dot alone.
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // non-ASCII byte can be where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "braw" || ext == "mov" || ext == "mp4" || ext == "m4v" || ext == "r3d";
}

// Writes one track per key even when no file in the lane qualifies, and group_sequence relies on
// that when it counts the tracks written. context.group must be set. A file placed at 90250 with
// an origin of 90000 and 500 frames long runs from 250 to 750, with in 0 and out 500.
void write_camera_audio_tracks(std::string& out, const std::vector<uint32_t>& lane_keys, const LaneFiles& lanes,
                               const PlacementContext& context, PremiereIds& ids, int64_t origin_frame) {
  const ExportTimelineState& state = context.state;
  for (const uint32_t key : lane_keys) {
    line(out, k_track_indent, "<track>");
    if (const auto it = lanes.find(key); it != lanes.end()) {
      for (const auto& path : it->second) {
        const auto* a = find_media_file(state, path);
        if (a == nullptr || !has_camera_audio(*a)) continue;
        const auto placed = place_asset(context, *a);
        const int64_t start = placed.start_frame - origin_frame;
        const int64_t length = placed_asset_frames(state, *context.group, *a, placed.remainder_secs);
        if (length <= 0) continue;
        write_audio_clipitem(out,
                             {.name = a->display_name,
                              .asset = a,
                              .source_in = 0,
                              .source_out = length,
                              .start = start,
                              .end = start + length,
                              .relative = true},
                             state, ids);
      }
    }
    line(out, k_clipitem_indent, "<enabled>TRUE</enabled>");
    line(out, k_clipitem_indent, "<locked>FALSE</locked>");
    line(out, k_track_indent, "</track>");
  }
}

// The colour is an index into the list, 0 to 3. From 4 up there is no label, and the clip item
// then leaves out its labels element.
std::optional<std::string> clip_colour_label(uint8_t colour) {
  static constexpr std::string_view k_labels[] = {"Mango", "Forest", "Rose", "Violet"};
  if (colour >= std::size(k_labels)) return std::nullopt;
  return std::string(k_labels[colour]);
}

}  // namespace tobrel::export_
