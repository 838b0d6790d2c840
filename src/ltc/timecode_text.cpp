#include "ltc/timecode_text.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>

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

// Drop frame skips this many frame numbers at the start of every minute but each tenth.
int64_t dropped_per_minute(double rate) { return std::llround(rate) / 15; }

}  // namespace

std::optional<double> timecode_to_secs(std::string_view text, double rate) {
  auto f = timecode_fields(text);
  if (!f) return std::nullopt;
  return (*f)[0] * 3600.0 + (*f)[1] * 60.0 + (*f)[2] + (*f)[3] / rate;
}

bool is_drop_frame_rate(double rate) {
  if (!std::isfinite(rate)) return false;
  const int64_t k = std::llround(rate * 100.0);
  return k == 2997 || k == 5994;
}

bool is_drop_frame_label(std::string_view text, double rate) {
  return is_drop_frame_rate(rate) && text.find(';') != std::string_view::npos;
}

std::optional<double> timecode_frames_to_secs(std::string_view text, double rate) {
  if (!export_::usable_frame_rate(rate)) return std::nullopt;
  auto f = timecode_fields(text);
  if (!f) return std::nullopt;
  // Whole fields make a whole frame count, so the one division rounds exactly once.
  const double whole = std::round(rate);
  double count = whole * 3600.0 * (*f)[0] + whole * 60.0 * (*f)[1] + whole * (*f)[2] + (*f)[3];
  if (is_drop_frame_label(text, rate)) {
    const double minutes = std::floor(60.0 * (*f)[0] + (*f)[1]);
    count -= static_cast<double>(dropped_per_minute(rate)) * (minutes - std::floor(minutes / 10.0));
  }
  return count / rate;
}

std::string frame_label(int64_t frame, double rate, bool drop) {
  if (!export_::usable_frame_rate(rate)) return "00:00:00:00";
  const int64_t base = std::llround(rate);
  int64_t n = std::max<int64_t>(frame, 0);
  const bool df = drop && is_drop_frame_rate(rate);
  if (df) {
    // Put back the numbers drop frame skipped, so the count splits like a non-drop one.
    const int64_t d = dropped_per_minute(rate);
    const int64_t per_ten = base * 600 - d * 9;
    const int64_t per_minute = base * 60 - d;
    const int64_t tens = n / per_ten, rest = n % per_ten;
    n += d * 9 * tens + (rest > d ? d * ((rest - d) / per_minute) : 0);
  }
  const int64_t s = n / base;
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", s / 3600, s / 60 % 60, s % 60, df ? ';' : ':', n % base);
}

}  // namespace tobrel::timecode
