#include "records/script_records.hpp"

#include "common/text.hpp"


namespace tobrel::script_docs {

namespace {

std::optional<int64_t> read_signed(std::string_view f) {
  f = text::trim_unicode_view(f);
  size_t i = 0;
  bool negative = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = f[i++] == '-';
  if (i == f.size()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < f.size(); ++i) {
    if (f[i] < '0' || f[i] > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(f[i] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

std::optional<int64_t> timecode_text_to_frames(std::string_view text) {
  std::string t(text::trim_unicode_view(text));
  for (char& c : t)
    if (c == ';') c = ':';
  int64_t v[4];
  size_t n = 0, start = 0;
  for (;;) {
    const size_t colon = t.find(':', start);
    const std::string_view field = std::string_view(t).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (n == 4) return std::nullopt;
    auto x = read_signed(field);
    if (!x) return std::nullopt;
    v[n++] = *x;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (n != 4) return std::nullopt;
  auto wrap = [](uint64_t a) { return a; };
  const uint64_t secs = wrap(static_cast<uint64_t>(v[0]) * 3600 + static_cast<uint64_t>(v[1]) * 60 + static_cast<uint64_t>(v[2]));
  return static_cast<int64_t>(secs * 24 + static_cast<uint64_t>(v[3]));
}

std::vector<LoggedRun> fill_run_timecode_frames(std::vector<LoggedRun> runs) {
  for (auto& r : runs) {
    if (!r.tc_in_frames) r.tc_in_frames = timecode_text_to_frames(r.tc_in);
    if (!r.tc_out_frames) r.tc_out_frames = timecode_text_to_frames(r.tc_out);
  }
  return runs;
}

}  // namespace tobrel::script_docs
