/*
 * Finds out which audio a file carries and how its tracks and channels are called, from ffprobe
 * or, for camera-RAW clips, from their own readers. Functions that run a probe hand its answer to
 * functions that only parse, so the parsing works without a media file. The description text feeds
 * both scene, take and speed and the recorder's track names. Channel labels come from those names
 * first, then from the speaker layout, then from a lone title, and last from plain numbering.
 */
#include "commands/metadata/audio_tracks.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "process/probe_counts.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/media_kind.hpp"
#include "commands/metadata/raw_seams.hpp"
#include "common/text_parse.hpp"
#include "xocn/xocn_layout.hpp"

namespace tobrel::media {
namespace {

using Json = nlohmann::json;

// A trimmed, non-empty text member of obj.
std::optional<std::string> present_text(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  // The type test must come before get_ref, which throws when the value is not a string.
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  auto t = trim_blank(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Such names are filled in by the writing software and tell the user nothing. "core media" matches
// anywhere in the name, "soundhandler" only as the whole of it.
bool generic_handler_name(std::string_view name) {
  std::string lower = lower_ascii(name);
  return lower.find("core media") != std::string::npos || lower == "soundhandler";
}

// Trimmed lines of a text split at line feeds.
template <class F>
void for_each_line(std::string_view text, F f) {
  // Text after the last line feed is a line too, so an empty text calls f once with an empty line.
  while (true) {
    auto nl = text.find('\n');
    f(trim_blank(text.substr(0, nl)));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string> generic_labels(uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(fmt::format("Track {}", i + 1));
  // From four channels on, the last two are taken for the stereo mix: six give Track 1 to Track 4,
  // Mix L, Mix R. Three or fewer stay numbered.
  if (count >= 4) {
    out[count - 2] = "Mix L";
    out[count - 1] = "Mix R";
  }
  return out;
}

// Names stand in channel order, so entry i labels channel i. The pointer leads into a static table
// and stays valid; an unlisted layout gives null.
const std::vector<std::string>* speakers_of(std::string_view layout) {
  static const std::vector<std::pair<std::vector<std::string_view>, std::vector<std::string>>> table = {
      {{"mono"}, {"Mono"}},
      {{"stereo", "downmix"}, {"Front Left", "Front Right"}},
      {{"2.1"}, {"Front Left", "Front Right", "LFE"}},
      {{"3.0", "3.0(back)"}, {"Front Left", "Front Right", "Front Center"}},
      {{"4.0"}, {"Front Left", "Front Right", "Front Center", "Back Center"}},
      {{"quad", "quad(side)"}, {"Front Left", "Front Right", "Back Left", "Back Right"}},
      {{"5.0", "5.0(side)"}, {"Front Left", "Front Right", "Front Center", "Side Left", "Side Right"}},
      {{"5.1", "5.1(side)"}, {"Front Left", "Front Right", "Front Center", "LFE", "Side Left", "Side Right"}},
      {{"7.1"}, {"Front Left", "Front Right", "Front Center", "LFE", "Back Left", "Back Right", "Side Left", "Side Right"}},
  };
  for (const auto& [names, speakers] : table)
    if (std::find(names.begin(), names.end(), layout) != names.end()) return &speakers;
  return nullptr;
}

std::vector<VideoAudioTrack> channel_entries(uint64_t channels) {
  std::vector<VideoAudioTrack> out;
  // The limit keeps the index, and the channel number after it, within 32 bits.
  for (uint64_t i = 0; i < channels && i < UINT32_MAX; ++i)
    out.push_back({static_cast<uint32_t>(i), 1, fmt::format("Channel {}", i + 1)});
  return out;
}

}  // namespace

std::optional<std::string> read_description(const std::string& path) {
  // With nokey=1 only the comment's text is printed, so its lines can be parsed directly.
  auto out = run_ffprobe({"-show_entries", "format_tags=comment", "-of", "default=noprint_wrappers=1:nokey=1"}, path);
  if (out.outcome == process::Outcome::could_not_start) return std::nullopt;
  return out.out_text();
}

std::string audio_track_display_name(uint32_t position, uint32_t channels, const std::optional<std::string>& layout,
                                     const std::optional<std::string>& language) {
  // Widened before adding 1, so the highest position does not wrap to 0.
  uint64_t n = uint64_t{position} + 1;
  std::string label;
  if (channels == 1) label = fmt::format("Embedded Audio {}", n);
  else if (channels == 2) label = fmt::format("Embedded Audio {} (Stereo)", n);
  else if (layout) label = fmt::format("Embedded Audio {} ({})", n, *layout);
  else label = fmt::format("Embedded Audio {} ({} ch)", n, channels);
  // "und" is the language code for undetermined, so it adds nothing to the label.
  if (language && lower_ascii(*language) != "und") label = fmt::format("{} — {}", label, *language);
  return label;
}

std::vector<VideoAudioTrack> tracks_from_probe(const Json& probe) {
  std::vector<VideoAudioTrack> out;
  if (!probe.is_object()) return out;
  auto streams = probe.find("streams");
  if (streams == probe.end() || !streams->is_array()) return out;
  uint32_t p = 0;
  for (const auto& s : *streams) {
    // Counts skipped streams too, so the position still fits ffmpeg's "0:a:N". If the first of two
    // streams has no known codec, the only track returned has position 1.
    uint32_t position = p++;
    const Json* name = s.is_object() && s.contains("codec_name") ? &s["codec_name"] : nullptr;
    // Entries that are not objects leave here as well, which is why the lookups in s below need no
    // test.
    if (!name || !name->is_string() || !broll::probe_text_is_known(name->get_ref<const std::string&>())) continue;
    uint32_t channels = 1;
    // A missing, negative or non-integer count leaves the default of 1; a huge one is capped to
    // fit.
    if (auto ch = s.find("channels"); ch != s.end() && (ch->is_number_unsigned() || (ch->is_number_integer() && ch->get<int64_t>() >= 0)))
      channels = static_cast<uint32_t>(std::min<uint64_t>(ch->get<uint64_t>(), UINT32_MAX));
    // The conditional yields a temporary, and the reference keeps it alive. Without tags it is
    // null, for which present_text finds nothing.
    const Json& tags = s.contains("tags") ? s["tags"] : Json();
    auto title = present_text(tags, "title");
    auto handler = present_text(tags, "handler_name");
    auto language = present_text(tags, "language");
    auto layout = present_text(s, "channel_layout");
    std::string label;
    // A title wins over a handler name, and a handler name over the built one.
    if (title) label = *title;
    else if (handler && !generic_handler_name(*handler)) label = *handler;
    else label = audio_track_display_name(position, channels, layout, language);
    out.push_back({position, channels, std::move(label)});
  }
  return out;
}

Result<std::vector<VideoAudioTrack>> get_video_audio_tracks(const std::string& path) {
  std::string ext = lower_ascii(file_extension(path).value_or(""));
  if (ext == "braw" || ext == "r3d") {
    auto reader = ext == "braw" ? RawReader::braw : RawReader::r3d;
    // There are two layers here: no value means the reader gave no answer, and the code goes on to
    // ffprobe, while an error inside the value ends the call.
    if (auto clip = read_raw_clip_metadata(reader, path)) {
      if (!*clip) return fail(std::move(*clip).error());
      // For BRAW a count of 0 is final and gives an empty list. For R3D it leads on to the search
      // for a separate sound file.
      if ((*clip)->audio_track_count > 0 || reader == RawReader::braw) return channel_entries((*clip)->audio_track_count);
      auto sidecar = r3d_audio_sidecar(path);
      if (!sidecar) return std::vector<VideoAudioTrack>{};
      std::string name = sidecar->filename().string();
      // The name is shown only if conversion to UTF-8 leaves it unchanged; otherwise a fixed label
      // stands in.
      bool readable = !name.empty() && process::utf8_lossy(name) == name;
      return std::vector<VideoAudioTrack>{{0, 1, readable ? "Sidecar: " + name : std::string("Sidecar WAV")}};
    }
  } else if (raw_sdk_kind_for(path) == "xocn") {
    // Four sound slots of 2 channels give 8 entries, multiplied in 64 bits. If the layout cannot
    // be parsed, ffprobe is asked instead.
    if (auto layout = xocn::parse_xocn_layout(path))
      return channel_entries(uint64_t{layout->sound_slots.size()} * layout->channels);
  }

  // Selecting audio streams only is what makes a place in the answer an audio position, as
  // tracks_from_probe counts it.
  auto probe = run_ffprobe_json(
      {"-print_format", "json", "-select_streams", "a", "-show_entries",
       "stream=index,codec_name,channels,channel_layout:stream_tags=title,handler_name,language"},
      path, {"FFprobe failed: {}", "FFprobe failed: {}", "FFprobe JSON parse failed: {}"});
  if (!probe) return fail(std::move(probe).error());
  return tracks_from_probe(*probe);
}

BwfSceneTake scene_take_from_description(std::string_view description) {
  BwfSceneTake st;
  if (trim_blank(description).empty()) return st;
  for_each_line(description, [&](std::string_view line) {
    // A repeated key overwrites the earlier value, but an empty one leaves it alone: "sTAKE=3"
    // followed by "sTAKE=" keeps 3.
    auto take_rest = [&](std::string_view prefix, std::optional<std::string>& into) {
      if (!line.starts_with(prefix)) return;
      auto rest = trim_blank(line.substr(prefix.size()));
      if (!rest.empty()) into = std::string(rest);
    };
    take_rest("sSCENE=", st.scene);
    take_rest("sTAKE=", st.take);
    take_rest("sSPEED=", st.speed);
  });
  return st;
}

BwfSceneTake read_bwf_scene_take(const std::string& path) {
  auto description = read_description(path);
  if (!description) return {};
  return scene_take_from_description(*description);
}

std::vector<std::string> track_names_from_description(std::string_view description) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  for_each_line(description, [&](std::string_view line) {
    if (!line.starts_with("sTRK")) return;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // For "sTRK12=Boom" this reads "12". The "=" cannot lie within the four-letter prefix, so eq -
    // 4 does not go below zero.
    auto number = parse_int<uint32_t>(line.substr(4, eq - 4));
    auto name = trim_blank(line.substr(eq + 1));
    if (!number || name.empty()) return;
    entries.emplace_back(*number, std::string(name));
  });
  // Sorts by number, so 10 follows 2, and equal numbers keep their order in the text.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  // The numbers are dropped here: sTRK2 and sTRK5 alone become the first and second name.
  for (auto& e : entries) names.push_back(std::move(e.second));
  return names;
}

std::vector<std::string> labels_from_track_names(const std::vector<std::string>& names, uint32_t channel_count) {
  std::vector<std::string> out;
  // Two names for three channels give those two and "Track 3"; names beyond the channel count are
  // left out.
  for (uint32_t i = 0; i < channel_count; ++i) out.push_back(i < names.size() ? names[i] : fmt::format("Track {}", i + 1));
  return out;
}

std::vector<std::string> labels_from_layout_probe(const std::optional<std::string>& probe_output, uint32_t channel_count) {
  if (!probe_output) return generic_labels(channel_count);
  std::optional<std::string> layout, title;
  for_each_line(*probe_output, [&](std::string_view line) {
    if (line.starts_with("channel_layout=")) {
      auto v = trim_blank(line.substr(15));
      // ffprobe prints "N/A" for a value it does not have.
      if (!v.empty() && v != "N/A") layout = std::string(v);
    } else if (line.starts_with("TAG:title=")) {
      auto v = trim_blank(line.substr(10));
      if (!v.empty()) title = std::string(v);
    }
  });
  if (layout)
    if (const auto* speakers = speakers_of(*layout); speakers && speakers->size() == channel_count) return *speakers;
  // A title describes the whole stream, so it can label only a single channel. A "mono" layout has
  // already answered "Mono" above.
  if (channel_count == 1 && title) return {*title};
  return generic_labels(channel_count);
}

std::vector<std::string> read_channel_labels(const std::string& path, uint32_t channel_count) {
  // Without channels there is nothing to label, so no process is started.
  if (channel_count == 0) return {};
  if (auto description = read_description(path)) {
    auto names = track_names_from_description(*description);
    // Track names settle the matter; the second probe runs only when the description holds none.
    if (!names.empty()) return labels_from_track_names(names, channel_count);
  }
  auto out = run_ffprobe({"-select_streams", "a:0", "-show_entries", "stream=channel_layout:stream_tags=title", "-of",
                          "default=noprint_wrappers=1"},
                         path);
  if (out.outcome == process::Outcome::could_not_start) return labels_from_layout_probe(std::nullopt, channel_count);
  return labels_from_layout_probe(out.out_text(), channel_count);
}

}  // namespace tobrel::media
