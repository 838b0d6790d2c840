#pragma once
// Time, on each of the program's clocks, and the only conversions between them.
//
// The clocks:
// - a file's own clock (`media_secs`): seconds from its first sample or frame;
// - the day clock (`day_secs`): the time of day as the media count it, a start label's frames
//   over its exact rate or a broadcast WAV's time reference over its sample rate. A file's
//   `MediaStart` is where its first sample or frame lies on it. A timecoded group's transcript,
//   speech map, pause regions and card times are on it: its transcription audio starts at the
//   media start of its first file;
// - a group's sync clock (`rec_secs`): seconds from the sync reference's first sample; a file's
//   sync offset is where it starts on it;
// - a timeline: whole frames at the timeline's rate, from its first frame (`TimelinePos`).
// A timecode label travels with its rate and drop-frame rule (`Timecode`) and becomes frames or
// seconds only here. Rates are exact fractions (30000/1001, not 29.97); a position that must land
// on a frame is rounded once, by the stated `Rounding`. Doubles are for measuring and showing.
// All pure; nothing fails: what cannot be read is none.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrel::timebase {

// --- rates ------------------------------------------------------------------------------------

// Frames (or samples) per second as an exact fraction: `num` of them in `den` seconds.
struct Rate {
  int64_t num = 0;
  int64_t den = 1;
  bool operator==(const Rate&) const = default;
  // At least half a frame per second, over a positive denominator.
  bool counts_frames() const;
  // The frames a label counts in one of its seconds: 24 at 24000/1001, 30 at 30000/1001.
  int64_t nominal() const;
  // A whole rate slowed by 1000/1001 (23.976, 29.97, 59.94 …).
  bool ntsc() const;
  // Drop frame exists at 30000/1001 and 60000/1001 only.
  bool has_drop_frame() const;
  // For measuring and showing only.
  double fps() const;
};

inline constexpr Rate k_rate_23_976{24000, 1001};
inline constexpr Rate k_rate_29_97{30000, 1001};
inline constexpr Rate k_rate_59_94{60000, 1001};

// The rate a record's figure stands for: a figure within 0.006 of a whole rate slowed by
// 1000/1001 (23.976, 23.98, 29.97, 47.952, 59.94, 119.88, or ffprobe's 29.97002997…) is that
// fraction, one within a thousandth of a whole number is that number, anything else its
// thousandths. None for a figure that counts no frames (not finite, under half a frame a second).
std::optional<Rate> rate_of(double fps);
std::optional<Rate> rate_of(std::optional<double> fps);
// The fastest a camera or a recorder's speed runs: a figure past it is a slip or a damaged field,
// whose labels would count past any clock.
inline constexpr int64_t k_max_frame_rate = 1000;
// rate_of's reading of a figure that is a frame rate some camera runs at; none past the bound.
std::optional<Rate> frame_rate_of(double fps);
// A sample rate in Hz as a rate of samples.
Rate samples_per_sec(uint32_t hz);

// A frame rate as paperwork and recorders write it: "23.976", "23.98 fps", "29.97 DF",
// "29.97DF", "029.970-DF", "30 NDF". `figure` is the number as written; `drop` what the text
// says of drop frame, none when it says nothing (a flag at a rate without drop frame is kept as
// written, for whoever reports it). None for text that is no rate (frame_rate_of's), or carries
// words besides "fps", "DF", "NDF" and "ND" (any case), or says both.
struct WrittenRate {
  Rate rate;
  std::optional<bool> drop;
  std::string figure;
  bool operator==(const WrittenRate&) const = default;
};
std::optional<WrittenRate> written_rate_of(std::string_view text);

// --- exact seconds ----------------------------------------------------------------------------

// Seconds as a reduced fraction, for the values no step may round: where a label's frame begins,
// a time reference. Compared exactly.
struct ExactSecs {
  int64_t num = 0;
  int64_t den = 1;  // positive
  double secs() const;
  friend bool operator==(const ExactSecs& a, const ExactSecs& b);
  friend std::strong_ordering operator<=>(const ExactSecs& a, const ExactSecs& b);
};
ExactSecs operator+(const ExactSecs& a, const ExactSecs& b);
ExactSecs operator-(const ExactSecs& a, const ExactSecs& b);

// `count` frames (or samples) of `rate`: count x den / num seconds.
ExactSecs secs_of_count(int64_t count, Rate rate);
// Measured seconds held exactly, to the nearest flick (1/705,600,000 s, a whole number of every
// frame and sample here: 1001/30000 s is 23,543,520 flicks, 1/48000 s 14,700), so a time that
// was a whole count of frames or samples comes back as that count. None for seconds that are no
// number or past the flicks 64 bits hold (some 400 years).
std::optional<ExactSecs> exact_of(double secs);

// --- rounding ---------------------------------------------------------------------------------

// How a time becomes a whole count. `nearest` (halves away from zero, FFmpeg's
// AV_ROUND_NEAR_INF) is the rule of every position that lands on a frame; `down` and `up` are for
// the few that must not pass a bound (a label holding a moment, a clip's last frame).
enum class Rounding { nearest, down, up };

// A count of `from` as a count of `to`, rounded once: av_rescale_q. 0 when a rate counts nothing.
int64_t rescale(int64_t count, Rate from, Rate to, Rounding rounding = Rounding::nearest);
// Exact seconds as a whole count of `rate`, rounded once.
int64_t count_at(const ExactSecs& secs, Rate rate, Rounding rounding = Rounding::nearest);
// Measured seconds as whole frames of `rate`: secs x num / den, rounded once. 0 for seconds or a
// rate that are no number.
int64_t frames_at(double secs, Rate rate, Rounding rounding = Rounding::nearest);
// The same at a record's rate figure, read by rate_of; 0 for one that counts no frames.
int64_t frames_at(double secs, double fps, Rounding rounding = Rounding::nearest);
// Where frame `frames` of `rate` begins, in seconds (measuring); 0 for a rate that counts nothing.
double secs_at(int64_t frames, Rate rate);

// --- frame ranges -----------------------------------------------------------------------------

// Whole frames [start, end) of one timeline, as OTIO's TimeRange: both ends on the same grid,
// each rounded once, so a clip's end is always its start plus its length, and two clips that
// meet in seconds meet in frames.
struct FrameRange {
  int64_t start = 0;
  int64_t end = 0;  // one past the last frame; never before `start`
  int64_t length() const { return end - start; }
  bool empty() const { return end <= start; }
  bool operator==(const FrameRange&) const = default;
};

// The frames of [in, out) seconds at `rate`, each end to the nearest frame; empty (at the in
// frame) when out rounds to it or before it. Empty at 0 for seconds or a rate that are no number.
FrameRange frame_range(double in_secs, double out_secs, Rate rate);
// The same at a record's rate figure, read by rate_of; empty for one that counts no frames.
FrameRange frame_range(double in_secs, double out_secs, double fps);
// The range held inside media lying at [first, end) seconds of the same timeline, as a segment
// clips a buffer: whole frames come off the head that begins before the media's first sample
// and off the tail that ends after its last, so every frame kept shows the media. A bound within
// a millionth of a frame of the grid counts as on it. Empty (at the clipped start) when nothing
// of the range lies inside.
FrameRange clip_to_media(const FrameRange& range, double media_first_secs, double media_end_secs, Rate rate);

// --- timecode labels --------------------------------------------------------------------------

// A timecode label: its frame counted from 00:00:00:00 at its rate, by its rule.
struct Timecode {
  int64_t frame = 0;
  Rate rate;
  bool drop = false;  // only where the rate has drop frame
  bool operator==(const Timecode&) const = default;
  // Where its frame begins on the day clock.
  ExactSecs start() const;
  // "HH:MM:SS:FF", "HH:MM:SS;FF" for drop frame; hours do not wrap; a negative frame as 0;
  // "00:00:00:00" at a rate that counts no frames.
  std::string text() const;
};

// "HH:MM:SS:FF" counted at `rate`: ';' reads as ':' and marks drop frame where the rate has it
// ("HH:MM:SS;FF", or ';' throughout). Exactly four fields of decimal digits; fields are not
// range-checked (a frames field past the rate counts on). None otherwise, or at a rate that
// counts no frames.
std::optional<Timecode> parse_timecode(std::string_view text, Rate rate);
// The same under a stated rule: drop frame by the label's own ';' or by `drop`, where the rate
// has it (a log whose FPS column says DF may type its labels with ':').
std::optional<Timecode> parse_timecode(std::string_view text, Rate rate, bool drop);
// Why a label's fields lie past its rate, in words for the editor ("its frames field 30 is past
// the 25 frames of a second"); none for one within it, and for text that is no label. Checked: the
// frames field against the rate's frames in a second, seconds and minutes past 59, hours past 23,
// a ';' at a rate without drop frame, and a number drop frame skips (`drop` as parse_timecode's).
std::optional<std::string> label_fault(std::string_view text, Rate rate, bool drop = false);
// Frame `frame` of `rate` as a label, drop frame when asked and the rate has it.
Timecode timecode_at(int64_t frame, Rate rate, bool drop);
// The label of four fields as a timecode signal carries them (an LTC frame), counted as
// parse_timecode counts them.
Timecode timecode_of_fields(uint32_t hours, uint32_t minutes, uint32_t secs, uint32_t frames, Rate rate, bool drop);
// The label of the frame that holds `secs`: with `down`, the last frame beginning at or before it.
Timecode timecode_of(const ExactSecs& secs, Rate rate, bool drop, Rounding rounding = Rounding::down);
// The label an editor is shown for measured seconds on the day clock: the frame of `rate` nearest
// them (measured seconds held exactly first, exact_of), as text; "00:00:00:00" for seconds that
// are no number.
std::string label_of_secs(double secs, Rate rate, bool drop = false);

// The readings of label text the records' double rates still use.
// The label's figures as seconds, hours x 3600 + minutes x 60 + seconds + frames / fps, fields
// read as decimal numbers: an order of rolls and the reading older projects stored their
// transcripts on. No frames are counted, so at 1000/1001 rates it runs 0.1% ahead of the media:
// never a position. Exactly four numeric fields or none; callers pass a positive rate.
std::optional<double> timecode_to_secs(std::string_view text, double fps);
// Where the label's frame begins on the day clock: its frames counted at the exact rate of
// `fps` (drop frame after ';' where the rate has it), over that rate. A fractional frames field
// counts its fraction. None for text that is no label or a rate that counts no frames.
std::optional<double> timecode_frames_to_secs(std::string_view text, double fps);
// Drop frame exists only at 29.97 and 59.94 frames per second.
bool is_drop_frame_rate(double fps);
// A ';' marks a drop-frame label at 29.97 and 59.94; at any other rate it is read as ':'.
bool is_drop_frame_label(std::string_view text, double fps);
// Frame `frame` as a label at the exact rate of `fps` (see Timecode::text), drop frame when asked
// and the rate has it.
std::string frame_label(int64_t frame, double fps, bool drop);

// --- positions on the clocks ------------------------------------------------------------------

struct MediaSecs {
  double secs = 0.0;  // from the file's first sample or frame
};
struct DaySecs {
  double secs = 0.0;  // on the day clock
};
struct RecSecs {
  double secs = 0.0;  // on a group's sync clock
};

// Where a file's first sample or frame lies on the day clock, as exactly as its format says.
struct MediaStart {
  ExactSecs day;
  // A broadcast WAV's time reference: samples since midnight at its sample rate.
  static MediaStart of_samples(uint64_t samples, uint32_t sample_rate);
  // A start label: where its frame begins.
  static MediaStart of_label(const Timecode& label);
  double day_secs() const;
  bool operator==(const MediaStart&) const = default;
};

// The rate a file is counted at where nothing says one: its start label where neither it nor the
// pictures it was recorded beside have a rate, its frames where its record has none.
inline constexpr Rate k_default_rate = k_rate_23_976;
// The same as records and older builds write it (rate_of reads it as k_default_rate): the figure
// a label's figures were read at (timecode_to_secs), which stored times must keep matching.
inline constexpr double k_default_rate_figure = 23.976;

// What a file's record says of where it starts.
struct StartFacts {
  std::optional<std::string_view> label;  // its start label
  std::optional<double> fps;              // its own frame rate, where it has pictures
  std::optional<uint64_t> time_reference_samples;  // a broadcast WAV's
  uint32_t sample_rate = 0;                        // the time reference's
  bool picture = false;                            // a camera's file
};

// The rate a file without a rate of its own (sound) counts its label at, beside pictures whose
// record says `picture_fps`: theirs, the speed its recorder was jammed to; else the default.
Rate label_rate_beside(std::optional<double> picture_fps);
// The same for a group's files: beside its first picture whose start label reads at its own
// rate and names a frame past midnight. Every stage (sync, transcription, the export) counts a
// group's sound by it, so a file starts at one moment everywhere.
Rate group_label_rate(std::span<const StartFacts> files);

// The one reading of where a file starts on the day clock: its broadcast-WAV time reference
// when it has one (exact, whatever its label says), else its start label counted at its own rate,
// or at `beside` (label_rate_beside) when it has none. None without a label, or for one that is
// no label.
std::optional<MediaStart> media_start_of(const StartFacts& file, Rate beside);

// One file on the two clocks of its group: where it starts on the day clock and where sync put
// it. Every crossing between a group's day clock and its sync clock goes through one such file.
struct FileClocks {
  MediaStart start;
  RecSecs placed;
};

DaySecs day_of(const MediaStart& start, MediaSecs at);
MediaSecs media_of(const MediaStart& start, DaySecs at);
RecSecs rec_of(const FileClocks& file, MediaSecs at);
MediaSecs media_of(const FileClocks& file, RecSecs at);
// A day-clock time on the sync clock, and back, through the file.
RecSecs rec_of(const FileClocks& file, DaySecs at);
DaySecs day_of(const FileClocks& file, RecSecs at);

// A timeline position: whole frames of the timeline's rate from its first frame.
struct TimelinePos {
  int64_t frames = 0;
  Rate rate;
  bool operator==(const TimelinePos&) const = default;
};

// A timeline whose first frame lies at `zero` on a sync clock.
struct Timeline {
  RecSecs zero;
  Rate rate;
};

// The timeline frame of a sync-clock time, rounded once.
TimelinePos timeline_pos(const Timeline& timeline, RecSecs at, Rounding rounding = Rounding::nearest);
// Where a timeline frame begins on the sync clock.
RecSecs rec_of(const Timeline& timeline, TimelinePos at);
// The same position at another rate, rounded once (av_rescale_q).
TimelinePos rescale(const TimelinePos& at, Rate to, Rounding rounding = Rounding::nearest);

}  // namespace tobrel::timebase
