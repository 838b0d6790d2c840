/*
 * Builds shoots whose clips have known start times on one shared room clock, then scores a sync
 * result against those times. The kit tables are made of recorder and camera clips, and a caller
 * picks one table, has a SyncGroup generated from a case's clips and runs the engine on its files.
 * judge then takes the same case, group and result together: it asks matchable what could have
 * been placed, and compares that with what was. Clips and group files are paired by index, so
 * their order must stay the same from table to score.
 */
#include "sync/sync_truth_kit.hpp"

#include <algorithm>
#include <cmath>

namespace tobrel::test {

namespace {

// Recorder takes all share one lane, so matchable never counts one take as a partner for another.
SyncClip rec(const std::string& name, double start, double duration, uint32_t seed) {
  return {.name = name, .lane = "audio:rec", .start = start, .duration = duration, .video = false,
          .noise_seed = seed, .snr_db = 20.0};
}

// Defaults for a camera's sound, so a table entry names only what differs from them.
struct Mic {
  double snr_db = 10.0;
  bool reverb = false;
  bool aac = false;
  double drift_ppm = 0.0;
  ClipSound sound = ClipSound::room;
};

SyncClip cam(const std::string& name, const std::string& lane, double start, double duration, uint32_t seed,
             Mic mic) {
  return {.name = name, .lane = lane, .start = start, .duration = duration, .noise_seed = seed,
          .drift_ppm = mic.drift_ppm, .snr_db = mic.snr_db, .reverb = mic.reverb, .aac = mic.aac,
          .sound = mic.sound};
}

// Starts are seconds on the room clock, and a negative one means the camera rolled before 0. In
// three_takes the camera runs from -18.6 to 721.4 s and so reaches into all three recorder takes,
// the last of which starts at 545 s.
std::vector<TruthCase> long_kit() {
  return {
      {"long_take",
       {rec("REC01.wav", 0.0, 1800.0, 11),
        cam("A001.mov", "cam-a", -2.48, 1800.0, 21, {.snr_db = 9, .reverb = true, .aac = true})}},
      {"drift",
       {rec("REC01.wav", 0.0, 1500.0, 11),
        cam("A001.mov", "cam-a", 62.3, 660.0, 21, {.snr_db = 12, .reverb = true, .drift_ppm = 35}),
        cam("B001.mp4", "cam-b", 705.1, 600.0, 31, {.snr_db = 8, .aac = true, .drift_ppm = -100}),
        cam("C001.mov", "cam-c", 131.7, 600.0, 41, {.snr_db = 6, .reverb = true, .drift_ppm = 100}),
        cam("D001.mov", "cam-d", 820.4, 630.0, 51, {.snr_db = 15, .drift_ppm = -35})}},
      {"three_takes",
       {rec("REC01.wav", 0.0, 215.0, 11), rec("REC02.wav", 275.0, 215.0, 12), rec("REC03.wav", 545.0, 180.0, 13),
        cam("A001.mov", "cam-a", -18.6, 740.0, 21, {.snr_db = 6, .reverb = true})}},
      {"many_short",
       {rec("REC01.wav", 0.0, 780.0, 11),
        cam("A001.mp4", "cam-a", 37.2, 32.0, 21, {.snr_db = 12, .aac = true}),
        cam("A002.mp4", "cam-a", 201.5, 40.0, 22, {.snr_db = 3, .aac = true}),
        cam("A003.mp4", "cam-a", 333.3, 30.0, 23, {.snr_db = 8, .reverb = true, .aac = true}),
        cam("A004.mp4", "cam-a", 512.8, 36.0, 24, {.snr_db = 5, .aac = true}),
        cam("A005.mp4", "cam-a", 702.4, 38.0, 25, {.snr_db = 10, .reverb = true, .aac = true})}},
      {"far_offsets",
       {rec("REC01.wav", 0.0, 1200.0, 11), cam("A001.mov", "cam-a", 600.4, 420.0, 21, {.snr_db = 10}),
        cam("B001.mov", "cam-b", -47.3, 300.0, 31, {.snr_db = 7, .reverb = true}),
        cam("X001.mov", "cam-x", 100.0, 240.0, 61, {.sound = ClipSound::unrelated}),
        cam("S001.mov", "cam-s", 300.0, 120.0, 71, {.sound = ClipSound::silence})}},
  };
}

// The same shapes at lengths a test run can afford, still past the first five minutes where a
// whole-file measurement stops listening.
std::vector<TruthCase> short_kit() {
  // The drift lengths matter to the test: 100 ppm over 430 s is 43 ms, just over a 40 ms frame at
  // 25 fps, while 35 ppm over 400 s is 14 ms and must bring no report. Under 400 s the first clip
  // would also stay within a frame.
  return {
      {"long_take",
       {rec("REC01.wav", 0.0, 420.0, 11),
        cam("A001.mov", "cam-a", -2.48, 420.0, 21, {.snr_db = 9, .reverb = true, .aac = true})}},
      {"drift",
       {rec("REC01.wav", 0.0, 560.0, 11),
        cam("A001.mov", "cam-a", 70.3, 430.0, 21, {.snr_db = 8, .reverb = true, .drift_ppm = 100}),
        cam("B001.mp4", "cam-b", 140.1, 400.0, 31, {.snr_db = 10, .aac = true, .drift_ppm = -35})}},
      {"three_takes",
       {rec("REC01.wav", 0.0, 110.0, 11), rec("REC02.wav", 140.0, 110.0, 12), rec("REC03.wav", 285.0, 105.0, 13),
        cam("A001.mov", "cam-a", -8.6, 400.0, 21, {.snr_db = 6, .reverb = true})}},
      {"many_short",
       {rec("REC01.wav", 0.0, 420.0, 11),
        cam("A001.mp4", "cam-a", 20.2, 25.0, 21, {.snr_db = 10, .aac = true}),
        cam("A002.mp4", "cam-a", 131.5, 30.0, 22, {.snr_db = 4, .aac = true}),
        cam("A003.mp4", "cam-a", 330.3, 28.0, 23, {.snr_db = 8, .reverb = true, .aac = true}),
        cam("A004.mp4", "cam-a", 381.8, 32.0, 24, {.snr_db = 6, .aac = true})}},
      {"far_offsets",
       {rec("REC01.wav", 0.0, 480.0, 11), cam("A001.mov", "cam-a", 330.4, 140.0, 21, {.snr_db = 10}),
        cam("B001.mov", "cam-b", -47.3, 120.0, 31, {.snr_db = 7, .reverb = true}),
        cam("X001.mov", "cam-x", 100.0, 60.0, 61, {.sound = ClipSound::unrelated}),
        cam("S001.mov", "cam-s", 300.0, 40.0, 71, {.sound = ClipSound::silence})}},
  };
}

// Negative when the clips don't meet: 0 to 110 s against 140 to 250 s gives -30. Time before 0 is
// not counted, so -47.3 to 72.7 s against 0 to 480 s gives 72.7.
double shared_room_secs(const SyncClip& a, const SyncClip& b) {
  return std::min(a.start + a.duration, b.start + b.duration) - std::max({a.start, b.start, 0.0});
}

}  // namespace

// Returns a new list by value, so references to its cases last only as long as the caller keeps
// that list.
std::vector<TruthCase> truth_kit(TruthScale scale) {
  return scale == TruthScale::long_takes ? long_kit() : short_kit();
}

bool matchable(const TruthCase& c, const SyncClip& clip) {
  if (clip.sound != ClipSound::room) return false;
  return std::any_of(c.clips.begin(), c.clips.end(), [&](const SyncClip& other) {
    // The lane test also keeps a clip from matching itself. The 10 s must come from one other
    // file; shorter overlaps with several files are not added up.
    return other.lane != clip.lane && other.sound == ClipSound::room && shared_room_secs(clip, other) >= 10.0;
  });
}

// Needs g made from c.clips in the same order, with a file for each clip.
std::vector<TruthRow> judge(const TruthCase& c, const SyncGroup& g, const sync::SyncResult& r) {
  std::vector<TruthRow> rows;
  for (size_t i = 0; i < c.clips.size(); ++i) {
    const auto& clip = c.clips[i];
    const auto& path = g.files[i].path;
    TruthRow row{.file = clip.name, .matchable = matchable(c, clip)};
    row.truth = g.truth(path, r.reference_file);
    const auto e = std::find_if(r.file_offsets.begin(), r.file_offsets.end(),
                                [&](const auto& o) { return o.file_path == path; });
    // A refusal outweighs an offset entry for the same file.
    const bool refused = std::any_of(r.refusals.begin(), r.refusals.end(), [&](auto& f) { return f.file_path == path; });
    // A file laid after the timeline by the sequential fallback carries no evidence (confidence
    // 0): the editor sees it as unsynced, as a manual-sync one.
    row.placed = e != r.file_offsets.end() && !e->manual_sync_required && !e->excluded && !refused &&
                 (e->confidence > 0.0 || path == r.reference_file);
    // Only a placed row has a known entry to read; the others keep zero for position and error.
    if (row.placed) {
      row.placed_at = e->offset_ms / 1000.0;
      // Signed, positive when placed late: 6.08 s against a truth of 6.0 s at 25 fps is +2 frames,
      // which is wrong.
      row.error_frames = (row.placed_at - row.truth) * clip.fps;
    }
    // Tested first, so the reference is never scored as a placement, even when no other lane
    // shares enough sound with it.
    if (path == r.reference_file)
      row.verdict = TruthVerdict::reference;
    else if (row.placed)
      row.verdict = row.matchable && std::fabs(row.error_frames) <= 1.0 ? TruthVerdict::within_frame : TruthVerdict::wrong;
    else
      row.verdict = row.matchable ? TruthVerdict::missed : TruthVerdict::correct_refusal;
    rows.push_back(row);
  }
  return rows;
}

const char* verdict_text(TruthVerdict v) {
  switch (v) {
    case TruthVerdict::within_frame: return "within 1 frame";
    case TruthVerdict::wrong: return "WRONG";
    case TruthVerdict::correct_refusal: return "correct refusal";
    case TruthVerdict::missed: return "missed (manual sync)";
    case TruthVerdict::reference: return "reference";
  }
  // Reached only by a value outside the enum; with no default case, compilers can warn when a new
  // verdict lacks its text.
  return "?";
}

}  // namespace tobrel::test
