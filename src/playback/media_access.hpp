#pragma once
// Which movies the page and the native players may open, and how their bytes reach the page.
//
// The playable allowlist holds the canonical paths the page opened for playback in this run
// (one process-wide mutex). One serving function answers a vpmedia request for an allow-listed
// movie; three transports carry it: the vpmedia scheme of the web view (fetch(), Web Audio),
// the loopback media server (<video>, <audio>: WebKit's media elements refuse custom schemes),
// and the test host's /vpmedia/ route. Requests for files of the bench fixture folder are logged
// to the bench log, one JSON line each. Any thread may call everything here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace tobrel::playback {

namespace fs = std::filesystem;

// --- the playable allowlist ----------------------------------------------------------------

// Adds each path that canonicalises to a regular mov, mp4, m4v or mxf file; answers how many of
// the given paths were taken (one already present counts again).
size_t register_playable_paths(const std::vector<std::string>& paths);
void clear_playable();
// mov, mp4, m4v in any ASCII case: what the scheme serves (MXF is for the native players only).
bool is_playable_container(const fs::path& path);
// Exact membership of a canonical path.
bool is_playable_path(const fs::path& canonical);
// The canonical form of a path a native player is asked to open, which is what it must open:
// "no such file: {path as given}" when it cannot be resolved, "this file is not open for
// playback" when it is not on the allowlist.
Result<fs::path> checked_playable_path(const std::string& given);

// --- bench paths and log -------------------------------------------------------------------

fs::path calibration_file_path();  // cache folder / vp-calibration.json
fs::path bench_fixture_dir();      // cache folder / vp-spike (never created by the program)
fs::path bench_log_path();         // fixture folder / spike-log.jsonl
bool bench_fixture_dir_exists();   // a directory, links followed
// Appends the record and a line feed while the fixture folder exists; drops it silently else.
void append_bench_log_line(std::string_view record);
// Holds the append lock: emptying the log must not cut a record being appended.
Result<void> reset_bench_log();

// --- pieces of one answer --------------------------------------------------------------------

inline constexpr uint64_t range_cap_bytes = 8ull << 20;        // one range answer
inline constexpr uint64_t whole_file_cap_bytes = 128ull << 20;  // one answer without a range

std::optional<std::string> copy_optional_bytes(const std::optional<std::string>& bytes);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};
struct RangeUnsatisfiable {
  bool operator==(const RangeUnsatisfiable&) const = default;
};
struct RangeMalformed {
  bool operator==(const RangeMalformed&) const = default;
};
// monostate: no header. A range is clamped to the file but not yet capped.
using RangeParse = std::variant<std::monostate, ByteRange, RangeUnsatisfiable, RangeMalformed>;
RangeParse parse_byte_range(const std::optional<std::string>& header, uint64_t file_size);

// Exactly count bytes at offset of an open file; the I/O error's description when it ends early.
Result<std::string> read_file_range(int fd, uint64_t offset, uint64_t count);

std::string media_mime_type(const fs::path& path);

struct MediaHeader {
  std::string name;
  std::string value;
  bool operator==(const MediaHeader&) const = default;
};
struct MediaRequest {
  std::string method;
  std::string path;  // the URI's path, still percent-encoded; "/" when it has none
  std::optional<std::string> range;
};
// What the bench log records of one request.
struct MediaLogFacts {
  std::string method;
  std::string path;
  uint64_t file_len = 0;
  std::optional<std::string> range;
  std::optional<uint64_t> range_start;
  std::optional<uint64_t> range_end;
  uint64_t bytes_served = 0;
  int status = 0;
  bool truncated = false;
  std::chrono::steady_clock::time_point started;
};
// The body still in the file: each transport reads it its own way (whole, or in pieces).
// A planned request holds the allow-listed file it was planned on, open until its last owner goes:
// its body is read from this descriptor, never through the path again, so a name swapped for a
// link to another file after the checks changes nothing that is served.
struct FileSpan {
  fs::path path;  // the canonical path, for the before-read hook
  std::shared_ptr<const files::UniqueFd> file;
  uint64_t offset = 0;
  uint64_t count = 0;
};
struct MediaAnswer {
  int status = 0;
  std::vector<MediaHeader> headers;  // in the order they go out
  std::string body;
  std::optional<FileSpan> file_body;
  std::optional<MediaLogFacts> log;  // set when the file lies in the bench fixture folder
};

MediaAnswer media_error_response(int status, std::string_view text, std::string_view page_origin);
void log_media_request(const MediaLogFacts& facts);

// How much one answer may carry. The media server streams from the file and holds no body in
// memory, so it may serve open-ended and range-less requests to the end of the file.
struct MediaCaps {
  uint64_t range_bytes = range_cap_bytes;
  uint64_t whole_file_bytes = whole_file_cap_bytes;
  bool open_ended_to_end = false;
};

// Every check and header of one request, its body left in the file.
MediaAnswer plan_vpmedia_request(const MediaRequest& request, std::string_view page_origin,
                                 const MediaCaps& caps = {});
// The whole answer with its body read, logged: the vpmedia scheme's answer.
MediaAnswer serve_vpmedia_request(const MediaRequest& request, std::string_view page_origin);
// Turns a planned answer whose read failed into the 500 it must be (the log keeps the range).
void fail_planned_read(MediaAnswer& answer, std::string_view page_origin, const std::string& cause);

// Runs between the metadata step and the read: tests shorten a file here.
void set_before_read_hook(std::function<void(const fs::path&)> hook);
void run_before_read_hook(const fs::path& path);

// --- the loopback media server ---------------------------------------------------------------

struct MediaServerInfo {
  uint16_t port = 0;
  std::string secret;  // 32 hexadecimal digits, the first path segment of every address
  std::string origin;  // "http://127.0.0.1:{port}"
  std::string base;    // origin + "/" + secret: what a vpmedia path is appended to
};
// Starts the process's server once (127.0.0.1, a port the system chooses, a fresh secret);
// later calls answer the same server. page_origin goes out as access-control-allow-origin.
Result<MediaServerInfo> start_media_server(std::string_view page_origin);

}  // namespace tobrel::playback
