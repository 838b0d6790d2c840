// Command rows of playback: the playable allowlist, and the bench pages' commands (fixture
// paths, the bench log, WAV pieces, resident memory and the calibration file).
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "age/age.hpp"
#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "playback/media_access.hpp"
#include "process/process.hpp"

namespace tobrel::playback {
namespace {

struct PathsArgs {
  std::vector<std::string> paths;
};
struct LineArgs {
  std::string line;
};
struct WavArgs {
  std::string name;
  uint64_t offset = 0;
};
struct CalibrationArgs {
  std::string json;
};

}  // namespace
}  // namespace tobrel::playback

namespace tobrel::json {
using namespace tobrel::playback;
// The namespace is closed and reopened around these because a template must be specialised in its
// own or an enclosing namespace, and before with_args first needs it in the table below. The
// quoted names are the JSON keys callers send.
template <>
struct Describe<PathsArgs> {
  static constexpr auto fields = std::make_tuple(required("paths", &PathsArgs::paths));
};
template <>
struct Describe<LineArgs> {
  static constexpr auto fields = std::make_tuple(required("line", &LineArgs::line));
};
template <>
struct Describe<WavArgs> {
  static constexpr auto fields = std::make_tuple(required("name", &WavArgs::name), required("offset", &WavArgs::offset));
};
template <>
struct Describe<CalibrationArgs> {
  static constexpr auto fields = std::make_tuple(required("json", &CalibrationArgs::json));
};
}  // namespace tobrel::json

namespace tobrel::playback {
namespace {

// The value is 1048575, or 349525 groups of three bytes, so the offset that follows a full piece
// is again a multiple of 3, as spike_wav demands.
constexpr uint64_t k_wav_piece_bytes = (1u << 20) - 1;  // a multiple of 3: pieces end without "="

std::string path_text(const fs::path& p) { return process::utf8_lossy(p.string()); }

Result<uint64_t> register_playable(const PathsArgs& a) { return register_playable_paths(a.paths); }
Result<void> clear_all() {
  clear_playable();
  return {};
}

// A file that cannot be read and one that does not parse both answer null, not an error, so a
// caller cannot tell them apart.
Result<ipc::Json> read_calibration() {
  auto text = files::read_file(calibration_file_path());
  if (!text) return ipc::Json(nullptr);
  auto value = json::parse(*text);
  return value ? std::move(*value) : ipc::Json(nullptr);
}

Result<ipc::Json> spike_env() {
  ipc::Json files = ipc::Json::array();
  std::error_code ec;
  // For a missing directory the loop does not run, so the list is empty and the command still
  // succeeds; "exists" tells the difference. A failure while stepping ends the list early.
  for (fs::directory_iterator it(bench_fixture_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // is_regular_file follows links, so is_symlink is asked as well. The error code belongs to one
    // entry, so a file that cannot be examined is skipped without ending the walk.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec) || entry_ec) continue;
    auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    files.push_back({{"name", process::utf8_lossy(it->path().filename().string())}, {"size", size}});
  }
#ifdef NDEBUG
  constexpr bool debug_build = false;
#else
  constexpr bool debug_build = true;
#endif
  return ipc::Json{
      {"fixture_dir", path_text(bench_fixture_dir())},
      {"log_path", path_text(bench_log_path())},
      {"calibration_path", path_text(calibration_file_path())},
      {"exists", bench_fixture_dir_exists()},
      {"pid", static_cast<int64_t>(::getpid())},
      {"protocol", "vpmedia"},
      {"chunk_cap", range_cap_bytes},
      {"no_range_max", whole_file_cap_bytes},
      {"debug_build", debug_build},
      {"files", std::move(files)},
  };
}

// ps prints the resident size in kibibytes, padded with blanks, so the text is trimmed, parsed and
// multiplied: 52340 becomes 53596160 bytes.
Result<uint64_t> spike_rss() {
  process::Output out = process::run({.program = "/bin/ps",
                                      .args = {"-o", "rss=", "-p", std::to_string(::getpid())},
                                      .time_limit = std::chrono::seconds(10)});
  if (out.outcome == process::Outcome::could_not_start) return fail(out.start_error);
  std::string text(trim_blank(out.out_text()));
  auto kib = parse_int<uint64_t>(text);
  // The bound is tested before the multiplication, which would wrap around for anything above it.
  if (!kib || *kib > UINT64_MAX / 1024) return fail("unparseable ps output: " + text);
  return *kib * 1024;
}

Result<void> spike_append(const LineArgs& a) {
  if (!bench_fixture_dir_exists()) return fail("no fixture dir");
  std::string line = a.line;
  // Each break character becomes a space, so one call adds one line: a CR LF pair turns into two
  // spaces.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  append_bench_log_line(line);
  return {};
}

Result<std::string> spike_log_read() {
  auto text = files::read_file(bench_log_path());
  if (!text) return fail(std::move(text).error());
  // The text goes out as a JSON string, which has to be valid UTF-8, so one bad byte refuses the
  // whole log.
  if (process::utf8_valid_prefix(*text) != text->size()) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<void> spike_log_reset() {
  if (!bench_fixture_dir_exists()) return fail("no fixture dir");
  return reset_bench_log();
}

Result<uint64_t> spike_register_fixtures() {
  if (!bench_fixture_dir_exists()) return fail("no fixture dir — run scripts/vp-spike-fixtures.sh");
  std::error_code ec;
  // Opened outside the loop so that a directory that cannot be opened is an error, while a failure
  // in mid-walk just ends the walk and the clips found so far are registered.
  fs::directory_iterator it(bench_fixture_dir(), ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  std::vector<std::string> clips;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec) && is_playable_container(it->path())) clips.push_back(it->path().string());
  }
  return register_playable_paths(clips);
}

// Serves a WAV in pieces. For a file of 2000000 bytes, offset 0 gives len 1048575 and offset
// 1048575 gives the last 951425. A caller stops once offset + len equals total: that sum need not
// be a multiple of 3 and would then be refused as an offset.
Result<ipc::Json> spike_wav(const WavArgs& a) {
  const std::string& name = a.name;
  // Keeps the name a direct child of the fixture directory. Two dots in a row are refused
  // anywhere, even in "a..wav".
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos || name.size() < 4 ||
      !name.ends_with(".wav"))
    return fail("bench wav only");
  fs::path path = bench_fixture_dir() / name;
  std::error_code ec;
  uint64_t total = fs::file_size(path, ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  // Must come before the subtraction below, which is unsigned and would wrap for an offset past
  // the end.
  if (a.offset > total) return fail("offset " + std::to_string(a.offset) + " past end (" + std::to_string(total) + ")");
  if (a.offset % 3 != 0) return fail("offset must be a multiple of 3 so chunks decode independently");
  uint64_t len = std::min(total - a.offset, k_wav_piece_bytes);
  auto fd = files::open_regular_file(path);
  if (!fd) return fail(fd.error());
  const files::UniqueFd file(*fd);
  auto bytes = TOBREL_TRY(read_file_range(file.get(), a.offset, len));
  return ipc::Json{{"total", total}, {"offset", a.offset}, {"len", len}, {"b64", age::base64_encode(bytes, true)}};
}

// Nothing on disk changes until the whole text has been checked. An empty object passes, and what
// is written is the parsed value laid out afresh, not the caller's text.
Result<std::string> spike_write_calibration(const CalibrationArgs& a) {
  auto value = json::parse(a.json);
  if (!value) return fail("not JSON: " + value.error());
  if (!value->is_object()) return fail("calibration must be a JSON object");
  for (const auto& [name, member] : value->items())  // held objects iterate in byte order
    if (!member.is_number()) return fail("calibration['" + name + "'] is not a number");
  fs::path path = calibration_file_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  json::Writer w(json::Layout::pretty);
  w.value(*value);
  if (auto written = files::write_file_atomically(path, w.text()); !written) return fail(written.error());
  return path_text(path);
}

using ipc::CommandKind;
using ipc::no_args;
using ipc::with_args;
const ipc::CommandRow k_playback_rows[] = {
    {"register_playable", CommandKind::sync, &with_args<PathsArgs, register_playable>},
    {"clear_playable", CommandKind::sync, &no_args<clear_all>},
    {"read_calibration", CommandKind::sync, &no_args<read_calibration>},
    {"vp_spike_env", CommandKind::sync, &no_args<spike_env>},
    {"vp_spike_rss", CommandKind::sync, &no_args<spike_rss>},
    {"vp_spike_append", CommandKind::sync, &with_args<LineArgs, spike_append>},
    {"vp_spike_log_read", CommandKind::sync, &no_args<spike_log_read>},
    {"vp_spike_log_reset", CommandKind::sync, &no_args<spike_log_reset>},
    {"vp_spike_register_fixtures", CommandKind::sync, &no_args<spike_register_fixtures>},
    {"vp_spike_wav", CommandKind::sync, &with_args<WavArgs, spike_wav>},
    {"vp_spike_write_calibration", CommandKind::sync, &with_args<CalibrationArgs, spike_write_calibration>},
};

}  // namespace

std::span<const ipc::CommandRow> playback_commands() { return k_playback_rows; }

}  // namespace tobrel::playback
