/*
 * Builds a FileMetadata record from ffprobe's JSON. read_ffprobe_metadata runs the probe and
 * passes it on with the file's modification time to record_from_probe, which chooses the codec,
 * hands ProRes RAW over to prores_raw_record and otherwise fills the record through the tag
 * readers. Lookups go through small helpers that answer a shared null or a null pointer instead of
 * throwing, so a missing field mostly leaves the record's default. Start timecode and frame rate
 * must be set before the timecode status is applied, because both feed it.
 */
#include "commands/metadata/ffprobe_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "process/probe_counts.hpp"
#include "process/ffprobe_run.hpp"
#include "commands/metadata/bwf_reference.hpp"
#include "commands/metadata/raw_seams.hpp"
#include "commands/metadata/timecode_status.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "process/process.hpp"
#include "records/sample_aspect.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::media {
namespace {

namespace fs = std::filesystem;

// member returns references to this when a key is missing, so it has to live as long as the
// program.
const Json k_null;

// A non-object gives null and null is no object, so nested calls need no checks between them. The
// reference points into obj and is valid only as long as obj is.
const Json& member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return k_null;
  auto it = obj.find(key);
  return it == obj.end() ? k_null : *it;
}

// Numbers are not converted: a field ffprobe writes as a JSON number reads as absent here.
const std::string* text_of(const Json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

const std::string* tag(const Json& obj, std::string_view key) { return text_of(member(member(obj, "tags"), key)); }

bool is_type(const Json& stream, std::string_view type) {
  const std::string* t = text_of(member(stream, "codec_type"));
  return t && *t == type;
}

const Json* first_stream_of(const Json& streams, std::string_view type) {
  if (!streams.is_array()) return nullptr;
  for (const auto& s : streams)
    if (is_type(s, type)) return &s;
  return nullptr;
}

std::optional<uint64_t> non_negative_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // The library keeps non-negative parsed numbers as unsigned, but a value built in code may be
  // signed, so that form is accepted too once it is known not to be negative.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view x) { return s.ends_with(x); });
}

// Rust-style rounding: halves away from zero.
double round_half_away(double x) { return std::round(x); }

// A rate that can divide: positive and finite. Zero or worse means the rate is unknown, so no
// seconds are ever computed from it.
bool usable_rate(double r) { return std::isfinite(r) && r > 0; }

// "24000/1001", "25", ...: a rate when the text reads as one.
std::optional<double> read_rate_text(std::string_view text) {
  auto slash = text.find('/');
  // Exactly one slash makes a fraction: "30000/1001" gives about 29.97, while "0/0" is stopped by
  // the zero test below. Text with two slashes goes whole to parse_f64.
  if (slash != std::string_view::npos && text.find('/', slash + 1) == std::string_view::npos) {
    auto num = parse_f64(text.substr(0, slash));
    auto den = parse_f64(text.substr(slash + 1));
    if (!num || !den || *den == 0) return std::nullopt;
    return *num / *den;
  }
  return parse_f64(text);
}

std::optional<int32_t> read_rotation(const Json& video) {
  // Side data is asked before the "rotate" tag; entries without a numeric rotation are passed
  // over.
  const Json& side = member(video, "side_data_list");
  if (side.is_array()) {
    for (const auto& entry : side) {
      const Json& r = member(entry, "rotation");
      if (r.is_number_integer()) {
        uint64_t bits = r.is_number_unsigned() ? r.get<uint64_t>() : static_cast<uint64_t>(r.get<int64_t>());
        // Keeps the low 32 bits, so an unsigned 4294967206 comes out as -90.
        return static_cast<int32_t>(static_cast<uint32_t>(bits));
      }
      if (r.is_number_float()) {
        double v = round_half_away(r.get<double>());
        // Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0
        // and the rest is clamped before the cast.
        if (std::isnan(v)) return 0;
        return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
      }
    }
  }
  if (const std::string* rotate = tag(video, "rotate")) return parse_int<int32_t>(trim_blank(*rotate));
  return std::nullopt;
}

std::optional<std::string> read_reel_name(const Json& streams, const Json& format) {
  // The spelling is the outer loop: "reel_name" on any stream wins over "REEL_NAME" on the format,
  // and within one spelling the format is asked first. A blank value counts as missing and the
  // search goes on.
  for (std::string_view key : {"reel_name", "REEL_NAME", "ReelName", "REELNAME", "reel"}) {
    auto pick = [&](const Json& obj) -> std::optional<std::string> {
      const std::string* v = tag(obj, key);
      if (!v) return std::nullopt;
      auto t = trim_blank(*v);
      if (t.empty()) return std::nullopt;
      return std::string(t);
    };
    if (auto v = pick(format)) return v;
    if (streams.is_array())
      for (const auto& s : streams)
        if (auto v = pick(s)) return v;
  }
  return std::nullopt;
}

// The media date texts in the order both creation-time readers consult them.
template <class F>
std::optional<std::invoke_result_t<F, const std::string&>> first_media_date(const Json& streams, const Json& format, F try_one) {
  // A text that try_one rejects does not end the search. The two readers can therefore settle on
  // different tags: "2024-05-01" alone satisfies date_prefix but has no time for parse_media_date.
  for (std::string_view key : {"creation_time", "CREATION_TIME", "date", "DATE"})
    if (const std::string* v = tag(format, key))
      if (auto r = try_one(*v)) return r;
  if (streams.is_array())
    for (const auto& s : streams)
      if (const std::string* v = tag(s, "creation_time"))
        if (auto r = try_one(*v)) return r;
  return std::nullopt;
}

// The first ten bytes of a date text when they end on a character boundary and the fifth
// character is '-'.
std::optional<std::string> date_prefix(const std::string& v) {
  // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them counts characters, and finding
  // one at index 10 means the cut would split a character. "2024-05-01T10:00:00Z" gives
  // "2024-05-01"; "2024:05:01" gives none.
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  if (v.size() < 10 || (v.size() > 10 && continuation(v[10]))) return std::nullopt;
  size_t chars = 0;
  for (char c : v) {
    if (continuation(c)) continue;
    if (chars++ == 4) return c == '-' ? std::optional<std::string>(v.substr(0, 10)) : std::nullopt;
  }
  return std::nullopt;
}

std::string utc_date_text(int64_t unix_secs) {
  using namespace std::chrono;
  // Rounds toward the earlier day, so times before 1970 keep their date: -1 is 1969-12-31, where
  // truncation would give 1970-01-01.
  auto days = floor<std::chrono::days>(sys_seconds{seconds{unix_secs}});
  year_month_day ymd{days};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// --- dates -----------------------------------------------------------------------------------

struct Cursor {
  // A view, so the text must outlive the cursor. A failed read can leave i partway through, which
  // is why each parsing attempt starts with a new cursor.
  std::string_view s;
  size_t i = 0;
  bool done() const { return i == s.size(); }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  // Between min and max decimal digits.
  std::optional<int> digits(size_t min, size_t max) {
    // Stops after max digits even when more follow; the caller's next eat then fails on the extra
    // one. Callers ask for at most six, so v cannot overflow.
    size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i - start < min) return std::nullopt;
    return v;
  }
  void fraction() {
    // A dot counts only with a digit behind it, and the digits are dropped: "07.9" stays second 7.
    // A bare dot is left unread, so the caller's test for the end fails.
    if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
  }
};

std::optional<int64_t> civil_seconds(int y, int mo, int d, int h, int mi, int sec) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days such as 30 February. Second 60 is let through for leap seconds, and 23:59:60
  // comes out as the next midnight.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  int64_t days = sys_days{ymd}.time_since_epoch().count();
  return days * 86400 + h * 3600 + mi * 60 + sec;
}

// YYYY-MM-DD, a separator, HH:MM:SS; field widths exact when strict.
std::optional<int64_t> read_date_time(Cursor& c, bool strict, std::string_view separators) {
  auto y = c.digits(4, strict ? 4 : 6);
  if (!y || !c.eat('-')) return std::nullopt;
  auto mo = c.digits(strict ? 2 : 1, 2);
  if (!mo || !c.eat('-')) return std::nullopt;
  auto d = c.digits(strict ? 2 : 1, 2);
  // The end must be tested before c.s[c.i] is read, since a text that stops after the day has no
  // character there.
  if (!d || c.done() || separators.find(c.s[c.i]) == std::string_view::npos) return std::nullopt;
  ++c.i;
  auto h = c.digits(strict ? 2 : 1, 2);
  if (!h || !c.eat(':')) return std::nullopt;
  auto mi = c.digits(strict ? 2 : 1, 2);
  if (!mi || !c.eat(':')) return std::nullopt;
  auto sec = c.digits(strict ? 2 : 1, 2);
  if (!sec) return std::nullopt;
  c.fraction();
  return civil_seconds(*y, *mo, *d, *h, *mi, *sec);
}

std::optional<int64_t> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  auto local = read_date_time(c, true, "Tt ");
  if (!local) return std::nullopt;
  // The zone is required and must end the text. Without one the answer is none, and
  // parse_media_date then tries the looser reader.
  if (c.eat('Z') || c.eat('z')) return c.done() ? local : std::nullopt;
  int sign = c.eat('+') ? 1 : c.eat('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto oh = c.digits(2, 2);
  if (!oh || !c.eat(':')) return std::nullopt;
  auto om = c.digits(2, 2);
  if (!om || !c.done() || *oh > 23 || *om > 59) return std::nullopt;
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 10:00:00+02:00
  // is 08:00:00 UTC.
  return *local - sign * (*oh * 3600 + *om * 60);
}

std::optional<int64_t> parse_naive_utc(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  // One separator at a time, each from the start of the text. Short fields pass here, so "2024-5-1
  // 9:03:07" is read, as UTC.
  for (std::string_view sep : {"T", " "}) {
    Cursor c{text};
    auto v = read_date_time(c, false, sep);
    if (v && c.done()) return v;
  }
  return std::nullopt;
}

template <class T>
std::string opt_num(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::string file_name_of(const std::string& path) {
  auto name = fs::path(path).filename().string();
  // An empty name comes from a path ending in a slash.
  if (name.empty() || name == "." || name == ".." || !process::is_valid_utf8(name)) return "unknown";
  return name;
}

FileMetadata base_record(const std::string& path) {
  FileMetadata m;
  m.path = path;
  m.filename = file_name_of(path);
  return m;
}

Result<FileMetadata> prores_raw_record(const Json& streams, const Json& format, const std::string& path,
                                       std::optional<int64_t> mtime_unix) {
  auto tag_tc = read_timecode_tag(streams, format);
  if (path.find('\0') != std::string::npos) return fail("ProRes RAW path contains null byte");
  auto facts = TOBREL_TRY(read_prores_raw_facts(path));
  FileMetadata m = base_record(path);
  m.file_type = "video";
  m.codec = "prores_raw";
  double fps = static_cast<double>(facts.nominal_fps);
  // Without a usable rate the frame count cannot be turned into seconds, so rate and duration keep
  // their defaults instead of becoming infinite.
  if (usable_rate(fps)) {
    m.frame_rate = fps;
    m.frame_rate_display = format_frame_rate_display(fps);
    m.duration_secs = static_cast<double>(facts.frame_count) / fps;
  }
  m.duration_display = format_duration_display(m.duration_secs);
  if (facts.width != 0 && facts.height != 0) m.resolution = fmt::format("{}×{}", facts.width, facts.height);
  // The tag from ffprobe goes before the clip reader's own start timecode, which fills in only
  // when the tag is missing or empty.
  if (tag_tc && !tag_tc->empty()) m.timecode_start = tag_tc;
  else if (!facts.start_timecode.empty()) m.timecode_start = process::utf8_lossy(facts.start_timecode);
  m.timecode_status = timecode_status_for(m.timecode_start);
  m.audio_track_count = facts.audio_channels;
  // An empty stream list and a null format leave no media dates to find, so for these clips the
  // date can come only from the modification time.
  auto created = read_creation_time_at(Json::array(), k_null, mtime_unix);
  m.created_at = created.created_at;
  m.created_at_source = created.created_at_source;
  m.has_valid_tc = apply_timecode_status_at(m.timecode_status, m.timecode_start, m.frame_rate, mtime_unix, std::nullopt);
  return m;
}

}  // namespace

// --- tag readers -------------------------------------------------------------------------------

std::optional<BwfSpeed> read_bwf_speed(const Json& format) {
  const std::string* comment = tag(format, "comment");
  if (!comment) return std::nullopt;
  std::string_view rest = *comment;
  while (true) {
    auto nl = rest.find('\n');
    // Without a newline nl is npos and substr takes the whole rest, so a last line that is not
    // terminated is read as well.
    auto line = trim_blank(rest.substr(0, nl));
    if (line.starts_with("sSPEED=")) {
      // "sSPEED=29.97-DF" splits into 29.97 and drop frame; without a dash the whole value is the
      // figure and drop stays false. A line whose figure is refused does not stop the loop, so a
      // later one can still answer.
      auto value = line.substr(7);
      const auto dash = value.find('-');
      // A figure that is no camera's speed (0, "nan", 1e308) is read as no speed at all: the
      // label falls back as it does for one that is no number.
      if (auto v = parse_f64(value.substr(0, dash)); v && timebase::frame_rate_of(*v))
        return BwfSpeed{*v, dash != std::string_view::npos && trim_blank(value.substr(dash + 1)) == "DF"};
    }
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
}

std::optional<std::string> read_timecode_tag(const Json& streams, const Json& format) {
  // A written timecode wins over a computed one, and a stream's over the format's. Only when none
  // is found is the label worked out from the sample count below.
  if (streams.is_array())
    for (const auto& s : streams)
      for (std::string_view key : {"timecode", "TIMECODE"})
        if (const std::string* v = tag(s, key)) return *v;
  for (std::string_view key : {"timecode", "TIMECODE", "time_code"})
    if (const std::string* v = tag(format, key)) return *v;
  const std::string* reference = tag(format, "time_reference");
  if (!reference) return std::nullopt;
  auto samples = parse_int<uint64_t>(*reference);
  // The count is cast to a signed type further down, where a larger value would turn negative.
  if (!samples || *samples > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  // Stands when there is no audio stream or its rate does not read as a whole number.
  uint32_t sample_rate = 48000;
  if (const Json* audio = first_stream_of(streams, "audio"))
    if (const std::string* sr = text_of(member(*audio, "sample_rate")))
      if (auto v = parse_int<uint32_t>(*sr)) sample_rate = *v;
  // A sample rate of zero says nothing about where the recording starts.
  if (sample_rate == 0) return std::nullopt;
  // The nearest frame of the recorder's speed (23.976 when it says none), labelled drop frame
  // when its speed says so.
  const auto speed = read_bwf_speed(format).value_or(BwfSpeed{timebase::k_default_rate_figure, false});
  const auto rate = timebase::rate_of(speed.fps);
  if (!rate) return std::nullopt;
  // 172800000 samples at 48000 a second lie 3600 seconds into the day, one hour on the label.
  const auto first_sample = timebase::secs_of_count(static_cast<int64_t>(*samples), timebase::samples_per_sec(sample_rate));
  return timebase::timecode_of(first_sample, *rate, speed.drop, timebase::Rounding::nearest).text();
}

CreatedAt read_creation_time_at(const Json& streams, const Json& format, std::optional<int64_t> mtime_unix) {
  if (auto d = first_media_date(streams, format, date_prefix)) return {*d, "media"};
  // Reached only without a media date. The day is the UTC one, so near midnight it can differ from
  // the local date.
  if (mtime_unix) return {utc_date_text(*mtime_unix), "filesystem"};
  return {};
}

CreatedAt read_creation_time(const Json& streams, const Json& format, const std::string& path) {
  return read_creation_time_at(streams, format, file_mtime_unix(path));
}

std::optional<int64_t> read_creation_time_unix_at(const Json& streams, const Json& format,
                                                  std::optional<int64_t> mtime_unix) {
  if (auto v = first_media_date(streams, format, [](const std::string& t) { return parse_media_date(t); })) return *v;
  return mtime_unix;
}

std::optional<int64_t> read_creation_time_unix(const Json& streams, const Json& format, const std::string& path) {
  return read_creation_time_unix_at(streams, format, file_mtime_unix(path));
}

std::optional<int64_t> parse_media_date(std::string_view text) {
  // The strict form goes first because it alone understands offsets; the loose one takes what has
  // no zone.
  if (auto v = parse_rfc3339(text)) return v;
  return parse_naive_utc(text);
}

std::string format_duration_display(double secs) {
  uint64_t s = 0;
  // Casting a double past the uint64_t range, about 1.845e19, is undefined, so huge values are
  // capped just below it. NaN, infinity and negatives give 0, and 3725.9 shows as "1h 2m 5s".
  if (std::isfinite(secs) && secs > 0) s = secs >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(secs);
  if (s >= 3600) return fmt::format("{}h {}m {}s", s / 3600, (s % 3600) / 60, s % 60);
  return fmt::format("{}m {}s", (s % 3600) / 60, s % 60);
}

std::string format_frame_rate_display(double fps) {
  std::string t = fmt::format("{:.3f}", fps);
  // Infinity and NaN print without a dot and are left alone. Otherwise the dot stops the trimming
  // at the latest: "25.000" becomes "25" and "29.970" becomes "29.97".
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t + " fps";
}

std::string debug_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// Holds both codec tags and the codec name prores_raw_record writes. The comparison is exact, so
// case matters.
bool is_prores_raw(std::string_view codec) { return codec == "aprn" || codec == "aprh" || codec == "prores_raw"; }

// --- the record --------------------------------------------------------------------------------

Result<FileMetadata> record_from_probe(const Json& probe, const std::string& path, std::optional<int64_t> mtime_unix) {
  const Json& streams_v = member(probe, "streams");
  // From here on streams is an array, empty when the probe had none, so the readers below find
  // nothing instead of failing.
  const Json streams = streams_v.is_array() ? streams_v : Json::array();
  const Json& format = member(probe, "format");

  const Json* video = first_stream_of(streams, "video");
  std::string codec = "unknown";
  if (video) {
    const std::string* name = text_of(member(*video, "codec_name"));
    const std::string* fourcc = text_of(member(*video, "codec_tag_string"));
    // A name that is missing, empty or "none" gives way to the codec tag, which is how "aprn" can
    // reach the ProRes RAW test below.
    if (name && !name->empty() && *name != "none") codec = *name;
    else if (fourcc) codec = *fourcc;
  } else if (const Json* audio = first_stream_of(streams, "audio")) {
    if (const std::string* name = text_of(member(*audio, "codec_name"))) codec = *name;
  }
  if (is_prores_raw(codec)) return prores_raw_record(streams, format, path, mtime_unix);

  FileMetadata m = base_record(path);
  m.file_type = video ? "video" : "audio";
  m.codec = codec;
  // The count is capped before it is narrowed, so a huge one cannot wrap round to a small number.
  m.audio_track_count = static_cast<uint32_t>(std::min<uint64_t>(broll::count_audio_channels(streams), UINT32_MAX));

  if (const std::string* d = text_of(member(format, "duration")))
    if (auto v = parse_f64(*d); v && std::isfinite(*v)) m.duration_secs = *v;
  m.duration_display = format_duration_display(m.duration_secs);

  if (video) {
    const std::string* r = text_of(member(*video, "r_frame_rate"));
    // "0/1" reads as 0, which usable_rate refuses, so a missing rate is treated as unknown.
    auto rate = read_rate_text(r ? std::string_view(*r) : std::string_view("0/1"));
    if (rate && usable_rate(*rate)) {
      m.frame_rate = *rate;
      m.frame_rate_display = format_frame_rate_display(*rate);
    }
    auto w = non_negative_int(member(*video, "width"));
    auto h = non_negative_int(member(*video, "height"));
    if (w && h) m.resolution = fmt::format("{}×{}", *w, *h);
    m.rotation = read_rotation(*video);
    if (const std::string* sar = text_of(member(*video, "sample_aspect_ratio")))
      if (auto aspect = non_square_aspect(*sar)) m.sample_aspect_ratio = aspect_text(*aspect);
  }

  m.timecode_start = read_timecode_tag(streams, format);
  m.timecode_status = timecode_status_for(m.timecode_start);
  // Used for the extension tests only; the record keeps the path as given.
  std::string lower_path = lower_ascii(path);
  bool audio_file = m.file_type == "audio";
  m.is_bwf = audio_file && ends_with_any(lower_path, {".wav", ".bwf"});
  if (m.is_bwf)
    if (auto reference = bwf_reference_in_probe(probe)) {
      m.time_reference_samples = reference->samples;
      m.sample_rate = reference->sample_rate;
    }
  auto created = read_creation_time_at(streams, format, mtime_unix);
  m.created_at = created.created_at;
  m.created_at_source = created.created_at_source;
  m.reel_name = read_reel_name(streams, format);
  m.creation_time_unix = read_creation_time_unix_at(streams, format, mtime_unix);
  if (audio_file && ends_with_any(lower_path, {".wav", ".bwf", ".aif", ".aiff"})) {
    std::string stem = process::utf8_lossy(fs::path(path).stem().string());
    // Recordings with the same reel name share a lane. Without one, "/a/T01.wav" gets "audio:T01".
    m.lane_id = "audio:" + (m.reel_name ? *m.reel_name : !stem.empty() ? stem : m.filename);
  }
  // Comes last because it takes the status, start timecode and frame rate settled above.
  m.has_valid_tc = apply_timecode_status_at(m.timecode_status, m.timecode_start, m.frame_rate, mtime_unix, std::nullopt);

  logf("[METADATA EXTRACT]", "format=other path={} reel_name={} lane_id={} tc_start={} duration={:.3f}s has_valid_tc={} rotation={}",
       path, debug_text(m.reel_name), debug_text(m.lane_id), debug_text(m.timecode_start), m.duration_secs, m.has_valid_tc,
       opt_num(m.rotation));
  return m;
}

Result<FileMetadata> read_ffprobe_metadata(const std::string& path) {
  auto probe = run_ffprobe_json(
      {"-print_format", "json", "-show_streams", "-show_format"}, path,
      {"Failed to run ffprobe: {}. Is FFprobe installed? Run: sudo apt install ffmpeg", "FFprobe failed on file: {}",
       "Failed to parse ffprobe output: {}"});
  if (!probe) return fail(std::move(probe).error());
  // The modification time is read once here, so the record's date and its Unix time fall back to
  // the same value.
  return record_from_probe(*probe, path, file_mtime_unix(path));
}

}  // namespace tobrel::media
