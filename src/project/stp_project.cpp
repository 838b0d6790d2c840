/*
 * Forwards project documents and stored-file records to the JSON layer, with one entry point for
 * each kind of source and each layout. The two readers that take a FileText also pass a release
 * callback, so text the parser has passed is given up during the read. The timecode test at the
 * end works on a record already in memory.
 */
#include "project/stp_project.hpp"

#include <cmath>

#include "timebase/timebase.hpp"
#include "project/stp_project_json.hpp"

namespace tobrel::project {

Result<StpProject> read_stp_project_text(std::string_view text) { return json::read_text<StpProject>(text); }

namespace {
// `f` arrives untyped and must be the same FileText whose text is being parsed; both callers pass
// `&file` for it.
void release_read_text(void* f, const char* read_up_to) { static_cast<files::FileText*>(f)->release_before(read_up_to); }
}  // namespace

Result<StpProject> read_stp_project_text(files::FileText& file) {
  return json::read_text<StpProject>(file.text(), release_read_text, &file);
}

Result<StpProject> read_stp_project_to_answer(files::FileText& file) {
  return json::read_text<StpProject>(file.text(), release_read_text, &file, true);
}

Result<StpProject> deserialize_stp_project(const Json& value) { return json::decode<StpProject>(value); }

Result<StpProject> deserialize_stp_project(Json&& value) { return json::decode_consuming<StpProject>(value); }

std::string write_stp_project_pretty(const StpProject& p) { return json::write_pretty(p); }

Result<void> write_stp_project_pretty(const StpProject& p, const std::function<bool(std::string_view)>& sink, size_t chunk) {
  return json::write_pretty_to(p, sink, chunk);
}

std::string write_stp_project_compact(const StpProject& p, size_t size_hint) {
  json::Writer w(json::Layout::compact);
  w.text().reserve(size_hint);
  json::write(w, p);
  return w.take();
}

std::string serialize_stored_file(const StoredFile& f) { return json::write_compact(f); }

std::string write_stored_file_pretty(const StoredFile& f) { return json::write_pretty(f); }

Result<StoredFile> read_stored_file(const Json& value) { return json::decode<StoredFile>(value); }

bool has_usable_timecode(const media::FileMetadata& m) {
  // The flag settles it alone; the label is parsed only when the flag is unset.
  if (m.has_valid_tc) return true;
  if (m.timecode_status != "ok" || !m.timecode_start || m.timecode_start->empty()) return false;
  const auto secs = timebase::timecode_to_secs(*m.timecode_start, m.frame_rate.value_or(timebase::k_default_rate_figure));
  // A label that does not convert fails here, and so does one at midnight: "00:00:00:00" gives 0
  // seconds, which is not above 0.001.
  return secs && std::fabs(*secs) > 0.001;
}

media::FileMetadata clone_file_record(const media::FileMetadata& m) { return m; }

}  // namespace tobrel::project
