// One vpmedia request: its checks, its range, its headers and its log record. The transports
// (scheme, media server, test host) differ only in how the planned body leaves the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "json/writer.hpp"
#include "playback/media_access.hpp"
#include "process/process.hpp"

namespace tobrel::playback {
namespace {

// Sent as access-control-expose-headers: without it, a script on a page of another origin could
// not read content-range or accept-ranges from the answer.
constexpr std::string_view k_expose = "content-range, content-length, accept-ranges";

// Guards g_before_read, which one thread may replace while others are answering requests.
std::mutex g_hook_mutex;
std::function<void(const fs::path&)> g_before_read;

// "%XX" with two hexadecimal digits becomes its byte; any other byte, a lone "%" included,
// stays as it is.
std::string percent_decode_lenient(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so "%4" at the very end stays as it is. Decoding is
    // a single pass: "%252e" becomes "%2e", not ".".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = text::hex_digit_value(s[i + 1]);
      int lo = text::hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Accepts tab and 0x20 to 0x7E. The loop variable is unsigned so that bytes from 0x80 up compare
// as large values and are refused on every platform.
bool printable_header(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Component-wise: /a/vp-spike2 is not inside /a/vp-spike.
bool inside(const fs::path& path, const fs::path& dir) {
  // Walks both paths in step. The folder itself counts as inside, and a path that runs out before
  // the folder does is outside.
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// Expects a canonical path. The folder is resolved the same way, since a link in its name would
// otherwise make the comparison fail; if it cannot be resolved, the file counts as outside and the
// request goes unlogged.
bool in_bench_folder(const fs::path& canonical) {
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(bench_fixture_dir(), ec);
  return !ec && inside(canonical, dir);
}

MediaAnswer with_headers(int status, std::vector<MediaHeader> headers) {
  MediaAnswer a;
  a.status = status;
  a.headers = std::move(headers);
  return a;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  // A sign with no digits is refused here, whatever parse_int would make of it.
  if (text == "+" || text == "-") return std::nullopt;
  return parse_int<uint64_t>(text);
}

std::string ended_early_text(uint64_t got, uint64_t wanted) {
  return "failed to fill whole buffer: the file ended after " + std::to_string(got) + " of " +
         std::to_string(wanted) + " bytes";
}

}  // namespace

std::optional<std::string> copy_optional_bytes(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

// Yields monostate for no header, or a range with inclusive ends where first <= last <= file_size
// - 1. For 1000 bytes, "bytes=900-" gives 900-999, "bytes=-200" gives 800-999 and "bytes=990-2000"
// gives 990-999. The planner answers RangeMalformed with 400 and RangeUnsatisfiable with 416.
RangeParse parse_byte_range(const std::optional<std::string>& header, uint64_t file_size) {
  if (!header) return std::monostate{};
  std::string_view text = trim_blank(*header);
  if (text.size() <= 5 || !text.starts_with("bytes=")) return RangeMalformed{};
  std::string_view range_text = trim_blank(text.substr(6));
  // Only the first range of a list counts: "bytes=0-99,200-299" is read as 0-99.
  range_text = trim_blank(range_text.substr(0, range_text.find(',')));
  size_t dash = range_text.find('-');
  if (range_text.empty() || dash == std::string_view::npos) return RangeMalformed{};
  std::string_view first_text = trim_blank(range_text.substr(0, dash));
  std::string_view last_text = trim_blank(range_text.substr(dash + 1));
  if (!first_text.empty()) {
    auto first = parse_u64(first_text);
    if (!first) return RangeMalformed{};
    // Comes before file_size - 1 is computed: an empty file ends here for every start, so the
    // subtraction cannot wrap. It also comes before the end is parsed, so a start past the file is
    // unsatisfiable even when the end is not a number.
    if (*first >= file_size) return RangeUnsatisfiable{};
    uint64_t last = file_size - 1;
    if (!last_text.empty()) {
      auto parsed = parse_u64(last_text);
      if (!parsed) return RangeMalformed{};
      last = *parsed;
    }
    if (last < *first) return RangeMalformed{};
    return ByteRange{*first, std::min(last, file_size - 1)};
  }
  if (last_text.empty()) return RangeMalformed{};
  auto suffix = parse_u64(last_text);
  if (!suffix) return RangeMalformed{};
  // "bytes=-0" asks for no bytes, and an empty file has none to give; refusing both here keeps
  // file_size - 1 below from wrapping.
  if (file_size == 0 || *suffix == 0) return RangeUnsatisfiable{};
  // A suffix longer than the file means the whole file: "bytes=-5000" of 1000 bytes gives 0-999.
  return ByteRange{*suffix > file_size ? 0 : file_size - *suffix, file_size - 1};
}

// Returns exactly count bytes or an error, never a short string. All count bytes are allocated up
// front, so the caller bounds the memory used. pread takes its own offset and leaves the
// descriptor's position alone.
Result<std::string> read_file_range(int fd, uint64_t offset, uint64_t count) {
  std::string out(count, '\0');
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(files::os_error_text(errno));
    // End of file before count bytes: the file is now shorter than the size the range was planned
    // from.
    if (n == 0) return fail(ended_early_text(done, count));
    done += static_cast<uint64_t>(n);
  }
  return out;
}

std::string media_mime_type(const fs::path& path) {
  // Lower-cased first, so ".MOV" and ".mov" get the same type.
  std::string ext = lower_ascii(path.extension().string());
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  return "application/octet-stream";
}

MediaAnswer media_error_response(int status, std::string_view text, std::string_view page_origin) {
  MediaAnswer a = with_headers(status, {{"content-type", "text/plain"},
                                        {"access-control-allow-origin", std::string(page_origin)},
                                        {"accept-ranges", "bytes"}});
  a.body = std::string(text);
  return a;
}

void log_media_request(const MediaLogFacts& f) {
  using namespace std::chrono;
  // The duration comes from the steady clock, which a change of the system time does not disturb;
  // the timestamp below needs the system clock. The time runs until this call, so a streamed
  // answer logged at its end includes the sending.
  auto elapsed = duration<double, std::milli>(steady_clock::now() - f.started).count();
  int64_t ts = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // An unset optional is written as null, so every record has the same keys.
  auto opt = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json record = {
      {"bytes_served", f.bytes_served},
      {"file_len", f.file_len},
      {"kind", "req"},
      {"method", f.method},
      {"ms", std::round(elapsed * 1000.0) / 1000.0},
      {"path", process::utf8_lossy(f.path)},
      {"protocol", "vpmedia"},
      {"range", opt(f.range)},
      {"range_end", opt(f.range_end)},
      {"range_start", opt(f.range_start)},
      {"status", f.status},
      {"truncated", f.truncated},
      {"ts", ts < 0 ? 0 : ts},
  };
  json::Writer w;
  w.value(record);
  append_bench_log_line(w.text());
}

void set_before_read_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_read = std::move(hook);
}

void run_before_read_hook(const fs::path& path) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    // Copied under the lock but called outside it, so a hook may itself call set_before_read_hook
    // without deadlock, and a slow one does not hold up other requests. A hook just replaced may
    // therefore still run once more.
    hook = g_before_read;
  }
  if (hook) hook(path);
}

// Decides the whole answer without reading file contents. A GET that succeeds carries a file_body
// for the transport to read; other answers are complete as returned. Log facts are attached, not
// written: the transport writes them once it knows the outcome.
MediaAnswer plan_vpmedia_request(const MediaRequest& request, std::string_view page_origin,
                                 const MediaCaps& caps) {
  const auto started = std::chrono::steady_clock::now();
  const std::string origin(page_origin);
  auto error = [&](int status, std::string_view text) { return media_error_response(status, text, page_origin); };

  // Answered before the path is looked at, so a preflight gets 204 whether or not the file exists.
  if (request.method == "OPTIONS")
    return with_headers(204, {{"access-control-allow-origin", origin},
                              {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
                              {"access-control-allow-headers", "range"},
                              {"access-control-expose-headers", std::string(k_expose)}});
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") return error(405, "GET/HEAD only");

  std::string_view raw = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  // Decoding comes before the checks below, so that they see "%2e%2e" as ".." and "%2F" as a
  // separator.
  std::string decoded = process::utf8_lossy(percent_decode_lenient(raw));
  std::string_view rest = decoded;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return error(403, "empty path");
  if (rest.find('\0') != std::string_view::npos || rest.find('\\') != std::string_view::npos)
    return error(403, "illegal character");
  std::string file_path;
  // Rebuilds the path as absolute, one checked segment at a time. "//a/b" becomes "/a/b", its
  // leading slashes being gone already, while "/a//b" and "/a/b/" are refused for their empty
  // segment.
  for (size_t at = 0;;) {
    size_t slash = rest.find('/', at);
    std::string_view segment = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (segment.empty() || segment == "." || segment == "..") return error(403, "illegal path segment");
    file_path += '/';
    file_path += segment;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }

  std::error_code ec;
  // Resolves links, so the checks below judge the file actually reached: a link named "x.mp4" to a
  // file of another type is judged by its target.
  fs::path canonical = fs::canonical(file_path, ec);
  if (ec) return error(404, "not found");
  if (!is_playable_container(canonical)) return error(404, "not a playable container");
  // Same status and text as for a path that does not exist.
  if (!is_playable_path(canonical)) return error(404, "not found");
  // The allowlist holds names: what is served must be what the name was when it was checked,
  // so the canonical path is opened without following a link anywhere on it, and the answer
  // is read from that descriptor alone.
  auto opened = files::open_regular_file_without_links(canonical);
  if (!opened) return error(404, "not a file");
  // Shared, because the FileSpan in the answer must keep the descriptor open after this function
  // returns, until the transport has finished reading.
  auto file = std::make_shared<const files::UniqueFd>(*opened);
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return error(404, "not a file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string mime = media_mime_type(canonical);

  std::optional<std::string> range = copy_optional_bytes(request.range);
  // A Range with unprintable bytes is treated as absent, not malformed: the request is answered as
  // if it had none, and the log shows null.
  if (range && !printable_header(*range)) range.reset();

  MediaLogFacts facts;
  facts.method = request.method;
  facts.path = request.path;
  facts.file_len = size;
  facts.range = range;
  facts.started = started;
  // Copies the facts as they stand at the call, so they must be filled in before it. Files outside
  // the bench folder get no log, and the transports then write no record.
  auto logged = [&](MediaAnswer a) {
    facts.status = a.status;
    if (in_bench_folder(canonical)) a.log = facts;
    return a;
  };
  const std::string total = std::to_string(size);

  // HEAD ignores any Range and reports the full size with 200.
  if (head)
    return logged(with_headers(200, {{"content-type", mime},
                                     {"content-length", total},
                                     {"accept-ranges", "bytes"},
                                     {"access-control-allow-origin", origin},
                                     {"access-control-expose-headers", std::string(k_expose)},
                                     {"cache-control", "no-store"}}));

  // with_range needs a count of at least 1, as the end in content-range is inclusive: first 100
  // and count 50 give "bytes 100-149/". The bytes_served set here is the planned count; the
  // streaming transport replaces it with what was sent.
  auto body_answer = [&](int status, uint64_t first, uint64_t count, bool with_range) {
    std::vector<MediaHeader> h{{"content-type", mime}};
    if (with_range)
      h.push_back({"content-range", "bytes " + std::to_string(first) + "-" +
                                        std::to_string(first + count - 1) + "/" + total});
    h.push_back({"content-length", std::to_string(count)});
    h.push_back({"accept-ranges", "bytes"});
    h.push_back({"access-control-allow-origin", origin});
    h.push_back({"access-control-expose-headers", std::string(k_expose)});
    h.push_back({"cache-control", "no-store"});
    MediaAnswer a = with_headers(status, std::move(h));
    a.file_body = FileSpan{canonical, file, first, count};
    facts.bytes_served = count;
    return a;
  };

  RangeParse parsed = parse_byte_range(range, size);
  if (std::holds_alternative<std::monostate>(parsed)) {
    facts.range.reset();
    // An empty file also leaves here, as a 200 with a count of 0 and no content-range.
    if (caps.open_ended_to_end || size <= caps.whole_file_bytes) return logged(body_answer(200, 0, size, false));
    // Cut at the cap: a 206 that names the bytes sent, so no client takes them for the whole.
    MediaAnswer a = body_answer(206, 0, caps.whole_file_bytes, true);
    a.headers.push_back({"X-Vp-Truncated", total});
    facts.truncated = true;
    return logged(std::move(a));
  }
  if (auto* r = std::get_if<ByteRange>(&parsed)) {
    uint64_t last = r->last;
    // With open_ended_to_end, any range that reaches the last byte escapes the cap, including one
    // that spells out its end.
    bool to_end = caps.open_ended_to_end && last == size - 1;
    // last - first is one less than the count, so >= cuts only ranges longer than the cap. With a
    // cap of 1000, 500-1499 stays whole and 500-4999 becomes 500-1499.
    if (!to_end && last - r->first >= caps.range_bytes) last = r->first + (caps.range_bytes - 1);
    facts.range_start = r->first;
    facts.range_end = last;
    return logged(body_answer(206, r->first, last - r->first + 1, true));
  }
  if (std::holds_alternative<RangeUnsatisfiable>(parsed))
    return logged(with_headers(416, {{"content-range", "bytes */" + total},
                                     {"accept-ranges", "bytes"},
                                     {"access-control-allow-origin", origin}}));
  return logged(error(400, "malformed Range"));
}

// Turns a planned answer into a 500 before anything is sent. The log keeps the request's facts,
// with status and byte count corrected; the assignment also drops file_body, so no transport tries
// to stream it.
void fail_planned_read(MediaAnswer& answer, std::string_view page_origin, const std::string& cause) {
  MediaAnswer failed = media_error_response(500, cause, page_origin);
  if (answer.log) {
    failed.log = answer.log;
    failed.log->status = 500;
    failed.log->bytes_served = 0;
  }
  answer = std::move(failed);
}

// The in-memory transport: reads the whole planned span into body, under the default caps.
MediaAnswer serve_vpmedia_request(const MediaRequest& request, std::string_view page_origin) {
  MediaAnswer answer = plan_vpmedia_request(request, page_origin);
  if (answer.file_body) {
    const FileSpan span = *answer.file_body;
    run_before_read_hook(span.path);
    auto bytes = read_file_range(span.file->get(), span.offset, span.count);
    if (bytes) {
      answer.body = std::move(*bytes);
      answer.file_body.reset();
    } else {
      fail_planned_read(answer, page_origin, bytes.error());
    }
  }
  // Logged after the read, so a failed one is recorded as 500 with 0 bytes.
  if (answer.log) log_media_request(*answer.log);
  return answer;
}

}  // namespace tobrel::playback
