#include "project/stp_project.hpp"

#include <charconv>
#include <cmath>

#include "project/stp_project_json.hpp"

namespace tobrel::project {

Result<StpProject> read_stp_project_text(std::string_view text) { return json::read_text<StpProject>(text); }

Result<StpProject> deserialize_stp_project(const Json& value) { return json::decode<StpProject>(value); }

std::string write_stp_project_pretty(const StpProject& p) { return json::write_pretty(p); }

std::string write_stp_project_compact(const StpProject& p) { return json::write_compact(p); }

std::string serialize_stored_file(const StoredFile& f) { return json::write_compact(f); }

std::string write_stored_file_pretty(const StoredFile& f) { return json::write_pretty(f); }

Result<StoredFile> read_stored_file(const Json& value) { return json::decode<StoredFile>(value); }

namespace {

// hours * 3600 + minutes * 60 + seconds + frames / rate over exactly four ':'/';' fields.
std::optional<double> timecode_to_secs(std::string_view tc, double rate) {
  double f[4];
  size_t n = 0, start = 0;
  for (;;) {
    const size_t sep = tc.find_first_of(":;", start);
    const std::string_view field = tc.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (n == 4 || field.empty()) return std::nullopt;
    auto r = std::from_chars(field.data(), field.data() + field.size(), f[n]);
    if (r.ec != std::errc{} || r.ptr != field.data() + field.size()) return std::nullopt;
    ++n;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (n != 4) return std::nullopt;
  return f[0] * 3600 + f[1] * 60 + f[2] + f[3] / rate;
}

}  // namespace

bool has_usable_timecode(const media::FileMetadata& m) {
  if (m.has_valid_tc) return true;
  if (m.timecode_status != "ok" || !m.timecode_start || m.timecode_start->empty()) return false;
  const auto secs = timecode_to_secs(*m.timecode_start, m.frame_rate.value_or(23.976));
  return secs && std::fabs(*secs) > 0.001;
}

media::FileMetadata clone_file_record(const media::FileMetadata& m) { return m; }

}  // namespace tobrel::project
