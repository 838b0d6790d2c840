#pragma once
// How FCPXML 1.10 spells times, rates, timecode formats, names and paths. Every writer of the
// Final Cut Pro document, its Resolve copy and the Premiere writer's shared texts come through
// here, so a rate or an escape is spelled one way everywhere. All pure; nothing fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "export/records/frame_rate.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

// The (numerator, denominator) of one frame in seconds, not reduced: a rate slowed by
// 1000/1001 is 1001 over its nominal thousands (23.976 -> (1001, 24000), 47.952 ->
// (1001, 48000)); 24, 25, 30 and 60 count hundredths ((100, 2500)), other whole rates
// thousandths (50 -> (1000, 50000)); any other rate is its own fraction (23.5 -> (2, 47)).
std::pair<int64_t, int64_t> fcp_frame_fraction(timebase::Rate rate);
// The same for a record's figure, by document_rate.
std::pair<int64_t, int64_t> fcp_frame_fraction(double rate);

// "1001/30000s" at 29.97.
std::string fcp_frame_duration(double rate);

// n frames as "{n x num}/{den}s"; "0s" for n <= 0.
std::string fcp_time(int64_t frames, double rate);

// "FFVideoFormat1080p2398": 2398, 2997 and 5994 for the slowed 24, 30 and 60, else the rate's
// nominal frames.
std::string fcp_format_name(uint32_t height, double rate);

// "DF" where the rate has drop frame (29.97 and 59.94), "NDF" for everything else.
std::string_view fcp_tc_format(double rate);

// The five XML escapes, with what XML 1.0 cannot hold made harmless first: bytes that are not
// UTF-8 become U+FFFD and forbidden characters (C0 controls but tab, line feed and carriage
// return, U+FFFE, U+FFFF) a space. Names come from file systems and transcripts, and one such
// character makes the whole document ill-formed for the editing program.
std::string xml_escape(std::string_view text);

// Keyword names: FCPXML splits keywords at commas, so each becomes U+201A. Not escaped.
std::string keyword_safe_text(std::string_view text);

// "file://" and the path with every byte but A-Z a-z 0-9 - . / _ ~ percent-encoded, so any
// path, UTF-8 or not, comes back byte for byte. Not XML-escaped.
std::string file_url(std::string_view path);

// "{id}_{name with spaces as _}", escaped.
std::string fcp_asset_uid(std::string_view asset_id, std::string_view asset_name);

// Where an asset's own timeline begins: exactly, as its FCPXML `start` says (num/den seconds),
// and on the export's clock, from which media times are counted into the asset. A picture
// file's begins on a frame; a broadcast WAV's at its first sample, between frames.
struct FcpStart {
  int64_t num = 0;
  int64_t den = 1;
  double clock_secs = 0.0;
};

// "num/dens" of the start, "0s" at or before zero.
std::string fcp_start_text(const FcpStart& start);

// The start plus n frames of `rate`, over the smallest common denominator (the start's own text
// for none); "0s" at or before zero.
std::string fcp_time_after(const FcpStart& start, int64_t frames, double rate);

enum class LaneMedia { video, audio };

// A clip's `start` as written, and the moment of its media it names on the export clock.
struct LaneStart {
  std::string text;
  double clock_secs = 0.0;
};

// The `start` of a clip entered `secs` (export clock) into its media at the asset's own rate,
// on the asset's own frame grid, which begins at its `start`. Video is whole frames. Other media
// under a covering video (`boundary_frame`, frames of `own_rate` into the asset) is first held
// within half a frame after that boundary, unless its start lies between frames (it then shares
// no grid with the picture, and holding it would move it off its samples); then it is whole
// frames when it falls on one, else samples of 48 kHz, so it plays where the media says.
LaneStart fcp_lane_start(LaneMedia media, double secs, double own_rate, std::optional<int64_t> boundary_frame,
                         const FcpStart& start);

}  // namespace tobrel::export_
