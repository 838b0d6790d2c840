#include "export/timecode_text.hpp"

#include <array>

#include "common/text_parse.hpp"

namespace tobrel::timecode {

std::optional<double> timecode_to_secs(std::string_view text, double rate) {
  std::array<double, 4> field{};
  size_t n = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ':' && text[i] != ';') continue;
    if (n == field.size()) return std::nullopt;
    auto v = parse_f64(text.substr(start, i - start));
    if (!v) return std::nullopt;
    field[n++] = *v;
    start = i + 1;
  }
  if (n != field.size()) return std::nullopt;
  return field[0] * 3600.0 + field[1] * 60.0 + field[2] + field[3] / rate;
}

// Stand-in until the frame-counting reading of the export foundations lands: nothing reads,
// so callers fall back to their zero start.
std::optional<double> timecode_frames_to_secs(std::string_view, double) { return std::nullopt; }

}  // namespace tobrel::timecode
