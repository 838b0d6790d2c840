/*
 * Turns frame counts, rates, names and paths into the text of FCPXML attributes. A rate becomes
 * one frame fraction, and time texts multiply whole frames over that fraction, so they stay exact
 * rationals instead of decimals. Names are first made valid UTF-8, then decoded and escaped
 * character by character. fcp_lane_start builds on the time helpers and returns the written start
 * together with the moment it names, because rounding can move it from the moment asked for. No
 * state is kept between calls.
 */
#include "export/fcpxml/notation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numeric>

#include "process/process.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr double k_audio_sample_rate = 48000.0;
// Measured in frames, not seconds. It absorbs floating-point noise, while one 48 kHz sample at 25
// fps, about 0.0005 of a frame, still counts as off the frame.
constexpr double k_whole_frame_tolerance = 0.000001;

// Decodes one UTF-8 character of already valid text; answers its length.
size_t utf8_char(std::string_view text, size_t at, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // The lead byte alone gives the length, which holds because the text is already valid UTF-8. The
  // mask below keeps its payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  const size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  cp = b0 & (0x7F >> len);
  for (size_t i = 1; i < len && at + i < text.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return len;
}

bool xml_forbidden(char32_t cp) {
  return (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

std::pair<int64_t, int64_t> fcp_frame_fraction(timebase::Rate rate) {
  // Has to come before the branches, which build the fraction from the rate's own figures.
  if (!rate.counts_frames()) rate = document_rate(0.0);  // the fallback every document declares
  if (rate.ntsc()) return {1001, rate.nominal() * 1000};
  if (rate.den == 1) {
    // The common whole rates in hundredths, the others in thousandths, as the documents have
    // always spelled them.
    const int64_t n = rate.num;
    const int64_t step = n == 24 || n == 25 || n == 30 || n == 60 ? 100 : 1000;
    return {step, n * step};
  }
  return {rate.den, rate.num};
}

std::pair<int64_t, int64_t> fcp_frame_fraction(double rate) { return fcp_frame_fraction(document_rate(rate)); }

std::string fcp_frame_duration(double rate) {
  const auto [num, den] = fcp_frame_fraction(rate);
  return fmt::format("{}/{}s", num, den);
}

std::string fcp_time(int64_t frames, double rate) {
  if (frames <= 0) return "0s";
  const auto [num, den] = fcp_frame_fraction(rate);
  // The product is left unreduced: 50 frames at 25 fps give 5000/2500s.
  return fmt::format("{}/{}s", frames * num, den);
}

std::string fcp_format_name(uint32_t height, double rate) {
  const timebase::Rate r = document_rate(rate);
  std::string tag;
  // 47.952 falls through to its nominal 48, the tag a true 48 also gets; the exact rate is told by
  // fcp_frame_duration.
  if (r.ntsc() && r.nominal() == 24) tag = "2398";
  else if (r.ntsc() && r.nominal() == 30) tag = "2997";
  else if (r.ntsc() && r.nominal() == 60) tag = "5994";
  else tag = fmt::format("{}", r.nominal());
  return fmt::format("FFVideoFormat{}p{}", height, tag);
}

std::string_view fcp_tc_format(double rate) { return document_rate(rate).has_drop_frame() ? "DF" : "NDF"; }

std::string xml_escape(std::string_view text) {
  // Must precede the loop, since utf8_char relies on well-formed lead bytes.
  const std::string valid = process::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (size_t at = 0; at < valid.size();) {
    char32_t cp = 0;
    const size_t len = utf8_char(valid, at, cp);
    if (xml_forbidden(cp)) {
      out += ' ';
    } else {
      switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(valid, at, len); break;
      }
    }
    at += len;
  }
  return out;
}

std::string keyword_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte cannot split a character: in UTF-8 the comma's byte never occurs inside a
  // multi-byte sequence.
  for (const char c : text) {
    if (c == ',') {
      out += "\xE2\x80\x9A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string file_url(std::string_view path) {
  std::string out = "file://";
  out.reserve(out.size() + path.size() * 3);
  for (const char c : path) {
    // Unsigned, so a byte above 0x7F prints as two hex digits and not as a negative number: C3 A9
    // becomes %C3%A9.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '/' || b == '_' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::string fcp_asset_uid(std::string_view asset_id, std::string_view asset_name) {
  std::string name(asset_name);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return xml_escape(fmt::format("{}_{}", asset_id, name));
}

std::string fcp_start_text(const FcpStart& start) {
  if (start.num <= 0 || start.den <= 0) return "0s";
  return fmt::format("{}/{}s", start.num, start.den);
}

std::string fcp_time_after(const FcpStart& start, int64_t frames, double rate) {
  if (frames == 0) return fcp_start_text(start);
  const auto [num, den] = fcp_frame_fraction(rate);
  // A start of 1/2 s plus 3 frames at 25 fps (100/2500) meets at 2500: 1250 + 300 gives
  // 1550/2500s. The start's denominator must not be zero, as it divides here.
  const int64_t d = std::lcm(start.den, den);
  return fcp_start_text({start.num * (d / start.den) + frames * num * (d / den), d, 0.0});
}

LaneStart fcp_lane_start(LaneMedia media, double secs, double own_rate, std::optional<int64_t> boundary_frame,
                         const FcpStart& start) {
  const auto [num, den] = fcp_frame_fraction(own_rate);
  const double frame_secs = static_cast<double>(num) / static_cast<double>(den);
  auto frames_in = [&](int64_t frames) {
    return LaneStart{fcp_time_after(start, frames, own_rate), start.clock_secs + static_cast<double>(frames) * frame_secs};
  };
  if (media == LaneMedia::video) return frames_in(timebase::frames_at(secs - start.clock_secs, own_rate));
  double t = secs - start.clock_secs;
  // Cross-multiplied to stay in integers: the start is on a frame when it is a whole multiple of
  // num/den. Half a second at 25 fps leaves 2500 % 200 = 100, so it lies between frames, at 12.5.
  const bool start_on_a_frame = (start.num * den) % (start.den * num) == 0;
  if (boundary_frame && start_on_a_frame) {
    const auto f = static_cast<double>(*boundary_frame);
    const double m = t * own_rate;
    // Both corrections land one sample inside the half frame that begins at f, so rounding to a
    // frame still yields f. With f = 10 at 25 fps, counted from the asset's start, an early entry
    // moves to sample 19201 (0.4 s plus one) and a late one to 20159 (0.42 s less one).
    if (m < f - k_whole_frame_tolerance) {
      t = (f + own_rate / k_audio_sample_rate) / own_rate;
    } else if (m >= f + 0.5) {
      t = (f + 0.5 - own_rate / k_audio_sample_rate) / own_rate;
    }
  }
  const double m = t * own_rate;
  if (std::abs(m - std::round(m)) < k_whole_frame_tolerance) return frames_in(std::llround(m));
  // Samples are counted from the start's exact fraction, not from clock_secs, since the two differ
  // when the start was rounded to a frame.
  const double exact_start = static_cast<double>(start.num) / static_cast<double>(start.den);
  const int64_t samples = std::llround((exact_start + m * frame_secs) * k_audio_sample_rate);
  if (samples <= 0) return {"0s", start.clock_secs - exact_start};
  const double written = static_cast<double>(samples) / k_audio_sample_rate;
  return {fmt::format("{}/48000s", samples), start.clock_secs + written - exact_start};
}

}  // namespace tobrel::export_
