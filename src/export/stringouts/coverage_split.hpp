#pragma once
// A resolved clip cut into what it really ships as: pieces across files when no single file
// covers it, or sub-clips around the pauses and interjections removed from inside it, with the
// handles on the outer ends only. Crew talk that ships inside a clip becomes a to-do marker.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "export/records/export_records.hpp"
#include "export/passes/export_state.hpp"
#include "export/records/stringout.hpp"

namespace tobrel::export_ {

// The clip's in point down and its out point up onto the timeline's frames, so that rounding
// cuts no word, yet never outside its media; unchanged when its asset is unknown.
void snap_clip_to_frames(StringoutClip& clip, const ExportTimelineState& state);

// The clip's pieces, or the clip alone when nothing of it changes; empty when nothing ships.
// Every piece is snapped to the timeline's frames.
std::vector<StringoutClip> split_by_coverage(const StringoutClip& clip, const std::vector<ExportGroup>& groups,
                                             const ExportTimelineState& state, int64_t handle_frames, bool hero);

// The group's production-talk regions that nothing removes.
std::vector<AnnotatedRegion> kept_production_talk(const ExportGroup& group);

using TimedKey = std::pair<std::string, int64_t>;  // (group id, milliseconds)
TimedKey timed_key(const std::string& group_id, double secs);

struct CrewTalkNote {
  TimedKey key;
  std::string text;
  int64_t start = 0;  // frames on the string-out
  int64_t duration = 0;
  bool operator==(const CrewTalkNote&) const = default;
};

// The crew talk shipping inside `piece`, placed from `position` (frames) on.
std::vector<CrewTalkNote> crew_talk_notes(const StringoutClip& piece, const std::vector<ExportGroup>& groups,
                                          const ExportTimelineState& state, int64_t position);
// The piece's notes added to `notes`; a note of a region already listed that it touches grows.
void merge_crew_talk_notes(std::vector<CrewTalkNote>& notes, const StringoutClip& piece,
                           const std::vector<ExportGroup>& groups, const ExportTimelineState& state, int64_t position);

StringoutMarker crew_talk_marker(const CrewTalkNote& note, double rate);

}  // namespace tobrel::export_
