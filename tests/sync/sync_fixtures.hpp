#pragma once
// Synthetic interview groups for sync tests, made at test time: one "room" recording (espeak-ng
// speech over pink ambience, 48 kHz mono) is the construction timeline; every clip is a cut of
// it at a known start (sample-exact atrim, adelay for starts before the room begins) with its
// own microphone noise, as a MOV with a small picture track or as a WAV. Clips may carry start
// timecode (container timecode for MOV, a BWF time reference and speed for WAV), with an error
// of whole frames, and LTC of that timecode on a second channel. Records come from the real
// metadata reader, with the lane ids the test gives. Groups are built once per test run and
// kept in one temporary folder removed at exit; with TOBREL_SYNC_CACHE set they are built once
// into that folder and kept there for later runs (long shoots take minutes to make).
//
// Harder clips for the truth kit: a camera clock running fast or slow (drift_ppm, resampled so
// the clip's first sample is the room at `start`), room reverb, microphone noise at a given
// signal-to-noise ratio, AAC sound, and clips whose sound is unrelated to the room or silent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/file_metadata.hpp"

namespace tobrel::test {

// Start timecode of the construction timeline's 0 s (10:00:00:00).
inline constexpr double k_tc_origin_secs = 36000.0;

enum class ClipSound { room, unrelated, silence };

struct SyncClip {
  std::string name;            // file name, "A001.mov" or "REC01.wav"
  std::string lane;            // lane_id of the record; empty: none
  double start = 0.0;          // seconds on the construction timeline (the truth)
  double duration = 30.0;
  bool video = true;           // MOV with picture; false: sound-only WAV
  bool timecode = false;       // start timecode = origin + start + tc_error_frames
  int tc_error_frames = 0;
  bool ltc = false;            // LTC of that timecode on a second channel (with timecode)
  double fps = 25.0;           // integer rates only
  uint32_t noise_seed = 1;     // the clip's own microphone noise
  double drift_ppm = 0.0;      // the clip's clock against the room's: +35 counts 35 ppm fast
  std::optional<double> snr_db;  // microphone noise at this ratio to the room; none: a small fixed noise
  bool reverb = false;         // a far microphone in a live room
  bool aac = false;            // AAC sound in place of PCM (MOV, MP4)
  ClipSound sound = ClipSound::room;
};

struct SyncGroup {
  std::filesystem::path dir;
  std::vector<media::FileMetadata> files;  // in clip order
  std::vector<double> starts;              // construction start of each file

  const media::FileMetadata& file(const std::string& name) const;
  // Construction start of the file at path; throws for a path not in the group.
  double start_of(const std::string& path) const;
  // Where the file at path sits relative to the file at reference_path.
  double truth(const std::string& path, const std::string& reference_path) const {
    return start_of(path) - start_of(reference_path);
  }
};

// The group of these clips, built on first request in this run (the name keeps groups apart;
// the same name with other clips is another group). Throws when a tool fails.
const SyncGroup& sync_group(const std::string& name, const std::vector<SyncClip>& clips);

// The two files of one roll split at first_duration, the second starting gap seconds after the
// first ends (timecode follows the same clock); names "{stem}_1.mov" and "{stem}_2.mov".
std::vector<SyncClip> split_roll(const SyncClip& roll, const std::string& stem, double first_duration, double gap,
                                 double second_duration);

}  // namespace tobrel::test
