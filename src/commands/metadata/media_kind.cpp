/*
 * Sorts a path into camera RAW, video or audio, mostly by its lower-cased extension, and picks the
 * audio stream to decode. Only an .mxf has its content looked at, through is_xocn_audio_layout.
 * The stream choice goes from the memo to an ffprobe run to choose_audio_stream, and a step that
 * learns nothing hands back the preferred ordinal.
 */
#include "commands/metadata/media_kind.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "process/probe_counts.hpp"
#include "process/ffprobe_run.hpp"
#include "common/text_parse.hpp"
#include "xocn/xocn_layout.hpp"

namespace tobrel::media {
namespace {

// Hold this for each access to the map returned below; the function itself takes no lock.
std::mutex g_choice_mutex;
std::map<std::pair<std::string, uint32_t>, uint32_t>& audio_stream_choice_memo() {
  static std::map<std::pair<std::string, uint32_t>, uint32_t> m;
  return m;
}

}  // namespace

std::optional<std::string> file_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // A name ending in a bare dot gives "." here, which counts as no extension.
  if (ext.size() < 2) return std::nullopt;
  ext.erase(0, 1);
  if (process::utf8_lossy(ext) != ext) return std::nullopt;
  return ext;
}

std::string lower_extension(const std::string& path) { return lower_ascii(file_extension(path).value_or("")); }

std::optional<std::string> raw_sdk_kind_for(const std::string& path) {
  auto ext = file_extension(path);
  if (!ext) return std::nullopt;
  std::string e = lower_ascii(*ext);
  if (e == "braw" || e == "r3d") return e;
  if (e == "mxf" && xocn::is_xocn_audio_layout(path)) return "xocn";
  return std::nullopt;
}

int classify_raw_or_video(std::string_view file_type, const std::string& path) {
  std::string e = lower_ascii(file_extension(path).value_or(""));
  if (e == "braw" || e == "r3d") return media_camera_raw;
  if (raw_sdk_kind_for(path) == "xocn") return media_camera_raw;
  return file_type == "video" ? media_video : media_audio;
}

uint32_t choose_audio_stream(const nlohmann::json& streams, uint32_t preferred) {
  if (!streams.is_array()) return preferred;
  auto decodable = [&](size_t i) {
    const auto& s = streams[i];
    if (!s.is_object()) return false;
    auto it = s.find("codec_name");
    return it != s.end() && it->is_string() && broll::probe_text_is_known(it->get_ref<const std::string&>());
  };
  // The bound is tested first because decodable indexes the array directly. With preferred 5 and
  // two streams, the first decodable one wins.
  if (preferred < streams.size() && decodable(preferred)) return preferred;
  for (size_t i = 0; i < streams.size(); ++i)
    if (decodable(i)) return static_cast<uint32_t>(i);
  return preferred;
}

uint32_t probe_audio_stream_codecs(const std::string& path, uint32_t preferred) {
  auto out = run_ffprobe({"-print_format", "json", "-select_streams", "a", "-show_entries", "stream=codec_name"}, path);
  if (!out.ok()) return preferred;
  // The false argument turns exceptions off, so malformed JSON arrives as a discarded value and
  // ends in preferred.
  auto probe = nlohmann::json::parse(out.out_text(), nullptr, false);
  if (probe.is_discarded() || !probe.is_object()) return preferred;
  auto it = probe.find("streams");
  return choose_audio_stream(it == probe.end() ? nlohmann::json::array() : *it, preferred);
}

uint32_t pick_audio_stream_cached(const std::string& path, uint32_t preferred) {
  auto key = std::pair{path, preferred};
  {
    std::lock_guard lock(g_choice_mutex);
    auto& memo = audio_stream_choice_memo();
    if (auto it = memo.find(key); it != memo.end()) return it->second;
  }
  // The lock is not held during the ffprobe run, so a slow file does not stall other lookups. Two
  // threads that miss on the same key may both probe; the later store stands.
  uint32_t chosen = probe_audio_stream_codecs(path, preferred);
  std::lock_guard lock(g_choice_mutex);
  audio_stream_choice_memo()[key] = chosen;
  return chosen;
}

}  // namespace tobrel::media
