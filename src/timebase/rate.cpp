/*
 * Turns frame-rate figures into exact fractions and converts between counts and seconds with them.
 * Exact paths multiply in 128 bits, then go through divide_rounded and clamp_wide for a count, or
 * through reduced for a fraction of seconds. Measured seconds take the double path in frames_at,
 * or enter the exact one through exact_of. Rates that cannot be used give zero or none instead of
 * a division by zero.
 */
#include <cmath>
#include <limits>
#include <numeric>

#include "common/text_parse.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::timebase {

namespace {

using WideCount = __int128;

constexpr int64_t k_ntsc_den = 1001;
// A figure this close to n x 1000/1001 is that rate: 23.98 is 0.0040 from 24000/1001.
constexpr double k_ntsc_figure_slack = 0.006;
constexpr double k_whole_figure_slack = 0.001;
constexpr double k_figure_thousandths = 1000.0;
constexpr double k_min_fps = 0.5;

// Saturates at the 64-bit limits, since a plain cast would wrap to an unrelated count.
int64_t clamp_wide(WideCount v) {
  if (v > WideCount(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (v < WideCount(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// a / b (b > 0) rounded once by the rule.
WideCount divide_rounded(WideCount a, WideCount b, Rounding rounding) {
  // Division truncates toward zero and the remainder takes the sign of a, so down only corrects
  // negative remainders and up only positive ones. For -7 / 2, q is -3 and r is -1: down gives -4,
  // up -3, and nearest -4 because the half goes away from zero.
  WideCount q = a / b;
  const WideCount r = a % b;
  if (r == 0) return q;
  switch (rounding) {
    case Rounding::down: return r < 0 ? q - 1 : q;
    case Rounding::up: return r > 0 ? q + 1 : q;
    case Rounding::nearest: {
      const WideCount twice = (r < 0 ? -r : r) * 2;
      if (twice >= b) return a < 0 ? q - 1 : q + 1;  // halves away from zero
      return q;
    }
  }
  return q;
}

// Euclid's method on magnitudes. With a zero numerator it returns the denominator, so 0/5 reduces
// to 0/1.
WideCount gcd_wide(WideCount a, WideCount b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const WideCount t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Moves the sign to the numerator, which the ordering of ExactSecs relies on, and reads a zero
// denominator as 0 s.
ExactSecs reduced(WideCount num, WideCount den) {
  if (den < 0) num = -num, den = -den;
  if (den == 0) return {0, 1};
  const WideCount g = gcd_wide(num, den);
  if (g > 1) num /= g, den /= g;
  // Past 64 bits (no real time gets there) the value keeps its size at a coarser step.
  while (num > WideCount(std::numeric_limits<int64_t>::max()) || num < -WideCount(std::numeric_limits<int64_t>::max()) ||
         den > WideCount(std::numeric_limits<int64_t>::max())) {
    num /= 2;
    den /= 2;
    if (den == 0) den = 1;
  }
  return {static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

}  // namespace

// Compares num / den with one half without dividing; widening keeps the doubling from overflowing.
bool Rate::counts_frames() const { return den > 0 && num > 0 && WideCount(num) * 2 >= WideCount(den); }

int64_t Rate::nominal() const {
  if (!counts_frames()) return 0;
  return std::max<int64_t>(1, clamp_wide(divide_rounded(num, den, Rounding::nearest)));
}

// Looks at the fraction as it stands, unreduced: 48000/2002 is the same speed but does not match.
// The same goes for has_drop_frame.
bool Rate::ntsc() const { return den == k_ntsc_den && num % 1000 == 0 && num > 0; }

bool Rate::has_drop_frame() const { return den == k_ntsc_den && (num == 30000 || num == 60000); }

double Rate::fps() const { return den > 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }

std::optional<Rate> rate_of(double fps) {
  if (!std::isfinite(fps) || fps < k_min_fps) return std::nullopt;
  // 23.98 x 1.001 rounds to 24, and 24000/1001 is within the slack, so that is the rate. The
  // whole-number test matters at low rates: 5 is only 0.005 from 5000/1001 and would otherwise be
  // taken for it.
  const double whole_ntsc = std::round(fps * 1.001);
  if (std::fabs(fps - whole_ntsc * 1000.0 / 1001.0) < k_ntsc_figure_slack &&
      std::fabs(fps - std::round(fps)) >= k_whole_figure_slack && whole_ntsc < 1e12)
    return Rate{static_cast<int64_t>(whole_ntsc) * 1000, k_ntsc_den};
  if (std::fabs(fps - std::round(fps)) < k_whole_figure_slack && fps < 1e15)
    return Rate{static_cast<int64_t>(std::round(fps)), 1};
  if (fps * k_figure_thousandths >= 9e15) return std::nullopt;
  // What is neither goes to thousandths in lowest terms: 12.5 becomes 12500/1000, then 25/2.
  const auto thousandths = static_cast<int64_t>(std::llround(fps * k_figure_thousandths));
  const int64_t g = std::gcd(thousandths, int64_t{1000});
  return Rate{thousandths / g, 1000 / g};
}

std::optional<Rate> rate_of(std::optional<double> fps) {
  if (!fps) return std::nullopt;
  return rate_of(*fps);
}

std::optional<Rate> frame_rate_of(double fps) {
  const auto rate = rate_of(fps);
  // Cross-multiplied, so exactly 1000 frames a second still passes.
  if (!rate || WideCount(rate->num) > WideCount(k_max_frame_rate) * rate->den) return std::nullopt;
  return rate;
}

Rate samples_per_sec(uint32_t hz) { return Rate{hz, 1}; }

std::optional<WrittenRate> written_rate_of(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  const size_t from = i;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  // The figure ends at the first character that is no digit or point, so "29.97DF" leaves "DF" for
  // the word loop with no blank needed.
  WrittenRate out{{}, std::nullopt, std::string(text.substr(from, i - from))};
  const auto fps = parse_f64(out.figure);
  const auto rate = fps ? frame_rate_of(*fps) : std::nullopt;
  if (!rate) return std::nullopt;
  out.rate = *rate;
  // The words after the figure, split at blanks, '-' and '_': "-DF", " fps", "DF".
  while (i < text.size()) {
    if (blank(text[i]) || text[i] == '-' || text[i] == '_') {
      ++i;
      continue;
    }
    std::string word;
    while (i < text.size() && !blank(text[i]) && text[i] != '-' && text[i] != '_')
      word += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]), ++i;
    if (word == "fps") continue;
    std::optional<bool> says;
    if (word == "df") says = true;
    else if (word == "ndf" || word == "nd") says = false;
    else return std::nullopt;
    // Repeating the same flag is accepted; "DF NDF" contradicts itself and gives none.
    if (out.drop && *out.drop != *says) return std::nullopt;
    out.drop = says;
  }
  return out;
}

double ExactSecs::secs() const { return den > 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }

// Cross products in 128 bits compare values, not spellings: 1/2 equals 2/4.
bool operator==(const ExactSecs& a, const ExactSecs& b) { return WideCount(a.num) * b.den == WideCount(b.num) * a.den; }

std::strong_ordering operator<=>(const ExactSecs& a, const ExactSecs& b) {
  const WideCount l = WideCount(a.num) * b.den, r = WideCount(b.num) * a.den;
  return l < r ? std::strong_ordering::less : l > r ? std::strong_ordering::greater : std::strong_ordering::equal;
}

ExactSecs operator+(const ExactSecs& a, const ExactSecs& b) {
  // Two products of 64-bit values and their sum still fit in 128 bits; reduced brings the result
  // back to 64.
  return reduced(WideCount(a.num) * b.den + WideCount(b.num) * a.den, WideCount(a.den) * b.den);
}

ExactSecs operator-(const ExactSecs& a, const ExactSecs& b) {
  return reduced(WideCount(a.num) * b.den - WideCount(b.num) * a.den, WideCount(a.den) * b.den);
}

ExactSecs secs_of_count(int64_t count, Rate rate) {
  if (rate.num <= 0 || rate.den <= 0) return {0, 1};
  // 24 frames at 24000/1001 are 24 x 1001 / 24000, which reduces to 1001/1000 s.
  return reduced(WideCount(count) * rate.den, rate.num);
}

std::optional<ExactSecs> exact_of(double secs) {
  constexpr double k_flicks_per_sec = 705600000.0;
  const double flicks = std::round(secs * k_flicks_per_sec);
  // The bound lies just under the 64-bit maximum, so the cast below is defined; infinities and NaN
  // are caught here too. Half a second is 352,800,000 flicks and reduces to 1/2.
  if (!std::isfinite(flicks) || std::fabs(flicks) >= 9.2e18) return std::nullopt;
  return reduced(static_cast<WideCount>(static_cast<int64_t>(flicks)), static_cast<WideCount>(k_flicks_per_sec));
}

int64_t rescale(int64_t count, Rate from, Rate to, Rounding rounding) {
  if (from.num <= 0 || from.den <= 0 || to.num <= 0 || to.den <= 0) return 0;
  if (from == to) return count;
  // One division means one rounding: 100 frames at 25 are 119.88 at 30000/1001, so 120 by nearest
  // and 119 by down.
  return clamp_wide(divide_rounded(WideCount(count) * from.den * to.num, WideCount(from.num) * to.den, rounding));
}

int64_t count_at(const ExactSecs& secs, Rate rate, Rounding rounding) {
  if (rate.num <= 0 || rate.den <= 0 || secs.den <= 0) return 0;
  // Undoes secs_of_count: 1001/1000 s at 24000/1001 is exactly 24 frames, so even down keeps it.
  return clamp_wide(divide_rounded(WideCount(secs.num) * rate.num, WideCount(secs.den) * rate.den, rounding));
}

int64_t frames_at(double secs, Rate rate, Rounding rounding) {
  if (!rate.counts_frames() || !std::isfinite(secs)) return 0;
  const double x = secs * rate.fps();
  // A product too large gives 0, where the exact paths saturate.
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return 0;
  switch (rounding) {
    // Works on a double, so a time a hair under a frame edge falls to the frame before; count_at
    // on exact seconds avoids that.
    case Rounding::down: return static_cast<int64_t>(std::floor(x));
    case Rounding::up: return static_cast<int64_t>(std::ceil(x));
    case Rounding::nearest: break;
  }
  // llround also takes halves away from zero, matching divide_rounded.
  return std::llround(x);
}

int64_t frames_at(double secs, double fps, Rounding rounding) {
  const auto rate = rate_of(fps);
  return rate ? frames_at(secs, *rate, rounding) : 0;
}

double secs_at(int64_t frames, Rate rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0.0;
  return static_cast<double>(frames) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
}

}  // namespace tobrel::timebase
