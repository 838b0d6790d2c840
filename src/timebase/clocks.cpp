/*
 * Moves times between a file's own clock, its group's day and sync clocks and timeline frames,
 * adding or subtracting one origin per step. media_start_of finds the day origin; FileClocks pairs
 * it with the sync placement. Seconds stay unrounded until timeline_pos turns them into frames.
 */
#include "timebase/timebase.hpp"

namespace tobrel::timebase {

MediaStart MediaStart::of_samples(uint64_t samples, uint32_t sample_rate) {
  // A zero sample rate or a count past 64 signed bits gives the default start, 0 s.
  if (sample_rate == 0 || samples > static_cast<uint64_t>(INT64_MAX)) return {};
  return {secs_of_count(static_cast<int64_t>(samples), samples_per_sec(sample_rate))};
}

MediaStart MediaStart::of_label(const Timecode& label) { return {label.start()}; }

double MediaStart::day_secs() const { return day.secs(); }

Rate label_rate_beside(std::optional<double> picture_fps) {
  return rate_of(picture_fps).value_or(k_default_rate);
}

Rate group_label_rate(std::span<const StartFacts> files) {
  for (const StartFacts& f : files) {
    const auto own = rate_of(f.fps);
    if (!f.picture || !f.label || !own) continue;
    // The first file that passes decides, so file order matters; a label at frame 0 is passed
    // over.
    if (const auto tc = parse_timecode(*f.label, *own); tc && tc->frame > 0) return *own;
  }
  return k_default_rate;
}

std::optional<MediaStart> media_start_of(const StartFacts& file, Rate beside) {
  if (!file.label) return std::nullopt;
  // A time reference without a sample rate falls through to the label.
  if (file.time_reference_samples && file.sample_rate > 0)
    return MediaStart::of_samples(*file.time_reference_samples, file.sample_rate);
  const auto tc = parse_timecode(*file.label, rate_of(file.fps).value_or(beside));
  if (!tc) return std::nullopt;
  return MediaStart::of_label(*tc);
}

DaySecs day_of(const MediaStart& start, MediaSecs at) { return {start.day_secs() + at.secs}; }

MediaSecs media_of(const MediaStart& start, DaySecs at) { return {at.secs - start.day_secs()}; }

RecSecs rec_of(const FileClocks& file, MediaSecs at) { return {file.placed.secs + at.secs}; }

MediaSecs media_of(const FileClocks& file, RecSecs at) { return {at.secs - file.placed.secs}; }

// With a day start of 36000 s and a placement of 5 s, day 36010 is media 10 and sync 15.
RecSecs rec_of(const FileClocks& file, DaySecs at) { return rec_of(file, media_of(file.start, at)); }

DaySecs day_of(const FileClocks& file, RecSecs at) { return day_of(file.start, media_of(file, at)); }

TimelinePos timeline_pos(const Timeline& timeline, RecSecs at, Rounding rounding) {
  return {frames_at(at.secs - timeline.zero.secs, timeline.rate, rounding), timeline.rate};
}

RecSecs rec_of(const Timeline& timeline, TimelinePos at) {
  // Uses the position's own rate, which need not be the timeline's.
  return {timeline.zero.secs + secs_at(at.frames, at.rate)};
}

TimelinePos rescale(const TimelinePos& at, Rate to, Rounding rounding) {
  return {rescale(at.frames, at.rate, to, rounding), to};
}

}  // namespace tobrel::timebase
