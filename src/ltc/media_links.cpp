// Stand-ins until the metadata side's own functions are linked here: no camera-RAW bridge, no
// labels, and the usable-timecode rule as it stands for LTC-sourced timecode.
#include "ltc/media_links.hpp"

#include <cmath>
#include <cstdlib>

namespace tobrel::ltc {

std::optional<double> timecode_text_secs(const std::string& tc, double rate) {
  std::string text = tc;
  for (char& c : text)
    if (c == ';') c = ':';
  std::vector<double> parts;
  size_t at = 0;
  while (true) {
    size_t end = text.find(':', at);
    std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char* stop = nullptr;
    double v = std::strtod(piece.c_str(), &stop);
    if (piece.empty() || stop != piece.c_str() + piece.size()) return std::nullopt;
    parts.push_back(v);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts[0] * 3600 + parts[1] * 60 + parts[2] + parts[3] / rate;
}

std::optional<std::string> raw_kind_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "braw" || ext == "r3d") return ext;
  return std::nullopt;
}

Result<std::string> raw_audio_wav(const std::string& kind, const std::string& path) {
  return fail(kind + " audio is not available in this build (" + path + ")");
}

std::vector<std::string> channel_labels(const std::string&, uint32_t count) {
  return std::vector<std::string>(count);
}

bool timecode_usable(const std::string& status, const std::optional<std::string>& start,
                     std::optional<double> frame_rate, const std::string&,
                     const std::optional<std::string>& source) {
  if (status != "ok" || !start || start->empty()) return false;
  auto secs = timecode_text_secs(*start, frame_rate.value_or(24000.0 / 1001.0));
  if (!secs || std::fabs(*secs) < 0.001) return false;
  return source && *source == "ltc";
}

}  // namespace tobrel::ltc
