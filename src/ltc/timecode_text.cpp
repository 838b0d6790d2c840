#include "ltc/timecode_text.hpp"

#include <array>
#include <cmath>

#include "common/text_parse.hpp"
#include "export/records/frame_rate.hpp"

namespace tobrel::timecode {

namespace {

// The four numeric fields of "HH:MM:SS:FF", ';' read as ':'.
std::optional<std::array<double, 4>> timecode_fields(std::string_view text) {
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
  return field;
}

}  // namespace

std::optional<double> timecode_to_secs(std::string_view text, double rate) {
  auto f = timecode_fields(text);
  if (!f) return std::nullopt;
  return (*f)[0] * 3600.0 + (*f)[1] * 60.0 + (*f)[2] + (*f)[3] / rate;
}

std::optional<double> timecode_frames_to_secs(std::string_view text, double rate) {
  if (!export_::usable_frame_rate(rate)) return std::nullopt;
  auto f = timecode_fields(text);
  if (!f) return std::nullopt;
  // Whole fields make a whole frame count, so the one division rounds exactly once.
  const double whole = std::round(rate);
  return (whole * 3600.0 * (*f)[0] + whole * 60.0 * (*f)[1] + whole * (*f)[2] + (*f)[3]) / rate;
}

}  // namespace tobrel::timecode
