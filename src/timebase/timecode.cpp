/*
 * Turns labels such as "01:02:03;04" into frame counts or seconds at a given rate, and turns
 * counts back into labels. Text is first cut into four fields, which are then read either as whole
 * digits for an exact integer count, or as doubles for the readings in seconds. A Timecode carries
 * the count, its rate and a drop flag. The flag is set only when the rate has drop frame, and the
 * printing and checking code relies on that pairing.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/text_parse.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::timebase {

namespace {

constexpr int64_t k_secs_per_hour = 3600;
constexpr int64_t k_secs_per_minute = 60;
constexpr int64_t k_minutes_per_ten = 10;
// Drop frame skips nominal / 15 frame numbers (2 at 30, 4 at 60) each minute but every tenth.
constexpr int64_t k_drop_divisor = 15;

// The four fields of "HH:MM:SS:FF" split at ':' and ';', and whether a ';' marks drop frame.
struct LabelFields {
  std::array<std::string_view, 4> field;
  bool drop_mark = false;
};

// The fields are views into `text`, so they last only as long as its characters do. Empty fields
// are kept for the caller to judge; fewer or more than four fields give nullopt.
std::optional<LabelFields> split_label(std::string_view text) {
  LabelFields out;
  size_t n = 0, start = 0;
  // Runs one step past the last character so that the end of the text closes the final field; the
  // size test must come before text[i].
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ':' && text[i] != ';') continue;
    if (n == out.field.size()) return std::nullopt;
    out.field[n++] = text.substr(start, i - start);
    start = i + 1;
  }
  if (n != out.field.size()) return std::nullopt;
  out.drop_mark = text.find(';') != std::string_view::npos;
  return out;
}

// Integer division gives a figure for rates without drop frame too (25 / 15 is 1), so callers
// check has_drop_frame first.
int64_t drop_frames_per_minute(Rate rate) { return rate.nominal() / k_drop_divisor; }

// The frame count of whole-second figures plus `frames`, drop frame taken off when asked.
template <class T>
T label_count(T hours, T minutes, T secs, T frames, Rate rate, bool drop) {
  const T base = static_cast<T>(rate.nominal());
  T count = base * (k_secs_per_hour * hours + k_secs_per_minute * minutes + secs) + frames;
  if (drop) {
    const T all_minutes = k_secs_per_minute * hours + minutes;
    // Relies on T being an integer type, so that the division drops the remainder.
    const T tens = all_minutes / k_minutes_per_ten;
    // At nominal 30, 00:10:00;00 is 18000 - 2 * (10 - 1) = 17982.
    count -= static_cast<T>(drop_frames_per_minute(rate)) * (all_minutes - tens);
  }
  return count;
}

bool drop_reading(const LabelFields& f, Rate rate) { return f.drop_mark && rate.has_drop_frame(); }

// The four fields read as decimal numbers, for the readings that take fractions and signs.
std::optional<std::array<double, 4>> numeric_fields(const LabelFields& f) {
  std::array<double, 4> v{};
  for (size_t i = 0; i < v.size(); ++i) {
    const auto x = parse_f64(f.field[i]);
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  return v;
}

}  // namespace

ExactSecs Timecode::start() const { return secs_of_count(frame, rate); }

std::string Timecode::text() const {
  if (!rate.counts_frames()) return "00:00:00:00";
  const int64_t base = rate.nominal();
  // The label has no place for a sign, so a count before zero prints as zero.
  int64_t n = std::max<int64_t>(frame, 0);
  const bool df = drop && rate.has_drop_frame();
  if (df) {
    // Put back the numbers drop frame skipped, so the count splits like a non-drop one.
    const int64_t d = drop_frames_per_minute(rate);
    // At nominal 30, ten minutes hold 18000 - 18 = 17982 frames and a dropping minute holds 1798.
    const int64_t per_ten = base * 600 - d * 9;
    const int64_t per_minute = base * 60 - d;
    const int64_t tens = n / per_ten, rest = n % per_ten;
    // The first minute of each ten is full length, hence the shift by d before dividing. Count
    // 1800 at nominal 30: (1800 - 2) / 1798 is 1, so n becomes 1802 and prints as 00:01:00;02,
    // while 1799 stays 00:00:59;29.
    n += d * 9 * tens + (rest > d ? d * ((rest - d) / per_minute) : 0);
  }
  const int64_t s = n / base;
  // Hours do not wrap at 24, and the widths are minimums, so 100 hours takes three digits.
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", s / k_secs_per_hour, s / k_secs_per_minute % k_secs_per_minute,
                     s % k_secs_per_minute, df ? ';' : ':', n % base);
}

std::optional<Timecode> parse_timecode(std::string_view text, Rate rate) { return parse_timecode(text, rate, false); }

// `drop_rule` makes a label written with ':' alone count as drop frame. Fields past their clock
// range are still counted (00:00:75:00 is 75 seconds); label_fault is what reports them.
std::optional<Timecode> parse_timecode(std::string_view text, Rate rate, bool drop_rule) {
  if (!rate.counts_frames()) return std::nullopt;
  const auto f = split_label(text);
  if (!f) return std::nullopt;
  std::array<int64_t, 4> v{};
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string_view digits = f->field[i];
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const auto n = parse_int<int64_t>(digits);
    // A field past any clock (a billion hours) is no label.
    if (!n || *n > 1'000'000'000) return std::nullopt;
    v[i] = *n;
  }
  const bool drop = drop_reading(*f, rate) || (drop_rule && rate.has_drop_frame());
  // Counted wide: fields of a billion at a rate of a billion frames pass 64 bits, and such a
  // count is no label.
  const auto count = label_count<__int128>(v[0], v[1], v[2], v[3], rate, drop);
  if (count > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return Timecode{static_cast<int64_t>(count), rate, drop};
}

// Returns the first fault found, frames field first. Nullopt also covers text that is no label at
// all, so only parse_timecode tells the two apart.
std::optional<std::string> label_fault(std::string_view text, Rate rate, bool drop_rule) {
  const auto tc = parse_timecode(text, rate, drop_rule);
  const auto f = split_label(text);
  if (!tc || !f) return std::nullopt;
  std::array<int64_t, 4> v{};
  // parse_timecode has already accepted these same fields, so the fallback 0 is not reached.
  for (size_t i = 0; i < v.size(); ++i) v[i] = parse_int<int64_t>(f->field[i]).value_or(0);
  const int64_t base = rate.nominal();
  if (v[3] >= base) return fmt::format("its frames field {} is past the {} frames of a second", f->field[3], base);
  if (v[2] > 59) return fmt::format("its seconds field {} is past 59", f->field[2]);
  if (v[1] > 59) return fmt::format("its minutes field {} is past 59", f->field[1]);
  if (v[0] > 23) return fmt::format("its hours field {} is past 23", f->field[0]);
  if (f->drop_mark && !rate.has_drop_frame())
    return fmt::format("its ';' marks drop frame, which {} fps does not have",
                       rate.den == 1 ? fmt::format("{}", rate.num) : fmt::format("{:.2f}", rate.fps()));
  // At nominal 30, 00:01:00;00 and 00:01:00;01 are skipped numbers, while 00:10:00;00 exists.
  // Parsing would count 00:01:00;00 as 1798, the same frame as 00:00:59;28.
  if (tc->drop && v[2] == 0 && v[1] % k_minutes_per_ten != 0 && v[3] < drop_frames_per_minute(rate))
    return fmt::format("its frame number {} is one drop frame skips", f->field[3]);
  return std::nullopt;
}

Timecode timecode_at(int64_t frame, Rate rate, bool drop) {
  return Timecode{frame, rate, drop && rate.has_drop_frame()};
}

Timecode timecode_of_fields(uint32_t hours, uint32_t minutes, uint32_t secs, uint32_t frames, Rate rate, bool drop) {
  const bool df = drop && rate.has_drop_frame();
  const auto count = label_count<__int128>(hours, minutes, secs, frames, rate, df);
  // Where parse_timecode refuses a count past 64 bits, this one holds it at the largest int64_t.
  return Timecode{static_cast<int64_t>(std::min<__int128>(count, std::numeric_limits<int64_t>::max())), rate, df};
}

Timecode timecode_of(const ExactSecs& secs, Rate rate, bool drop, Rounding rounding) {
  return timecode_at(count_at(secs, rate, rounding), rate, drop);
}

std::string label_of_secs(double secs, Rate rate, bool drop) {
  return timecode_of(exact_of(secs).value_or(ExactSecs{}), rate, drop, Rounding::nearest).text();
}

// Takes hours, minutes and seconds as clock time and divides only the frames by `fps`, so a ';'
// changes nothing: 01:00:00:12 at 24 is 3600.5.
std::optional<double> timecode_to_secs(std::string_view text, double fps) {
  const auto f = split_label(text);
  const auto v = f ? numeric_fields(*f) : std::nullopt;
  if (!v) return std::nullopt;
  return (*v)[0] * 3600.0 + (*v)[1] * 60.0 + (*v)[2] + (*v)[3] / fps;
}

// Counts frames first and then divides by the exact rate, so the result can differ from
// timecode_to_secs. At 30000/1001 with nominal 30, 01:00:00:00 is 108000 frames, or 3603.6 s.
std::optional<double> timecode_frames_to_secs(std::string_view text, double fps) {
  const auto rate = rate_of(fps);
  if (!rate) return std::nullopt;
  const auto f = split_label(text);
  const auto fields = f ? numeric_fields(*f) : std::nullopt;
  if (!fields) return std::nullopt;
  const std::array<double, 4>& v = *fields;
  // Whole fields make a whole frame count, so the one division rounds exactly once.
  const auto whole = static_cast<double>(rate->nominal());
  double count = whole * 3600.0 * v[0] + whole * 60.0 * v[1] + whole * v[2] + v[3];
  if (drop_reading(*f, *rate)) {
    // Fields may hold fractions here, so both the minutes and the tens are floored to take frames
    // off for whole minutes only.
    const double minutes = std::floor(60.0 * v[0] + v[1]);
    count -= static_cast<double>(drop_frames_per_minute(*rate)) * (minutes - std::floor(minutes / 10.0));
  }
  return count * static_cast<double>(rate->den) / static_cast<double>(rate->num);
}

bool is_drop_frame_rate(double fps) {
  const auto rate = rate_of(fps);
  return rate && rate->has_drop_frame();
}

bool is_drop_frame_label(std::string_view text, double fps) {
  const auto rate = rate_of(fps);
  const auto f = split_label(text);
  return rate && f && drop_reading(*f, *rate);
}

std::string frame_label(int64_t frame, double fps, bool drop) {
  const auto rate = rate_of(fps);
  if (!rate) return "00:00:00:00";
  return timecode_at(frame, *rate, drop).text();
}

}  // namespace tobrel::timebase
