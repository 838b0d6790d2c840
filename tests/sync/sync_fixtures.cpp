/*
 * Builds the groups by running espeak-ng, ffmpeg and sox through the shell. sync_group looks a
 * group up by a key made of all its clip settings; on a miss it makes the room long enough, cuts
 * each clip from it, reads the clip's metadata back and stores the group. One Store holds the
 * rooms, groups and output folder, and sync_group keeps its mutex locked throughout, so the
 * helpers take no lock. Room folders, and group folders in the kept cache, get a file named
 * complete as their last step, so an interrupted build is made again.
 */
#include "sync/sync_fixtures.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "commands/metadata/ffprobe_reader.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "common/test_support.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::test {

namespace {

// Cut points are counted in samples at this rate, so the room and the clips must share it: 2.4 s
// is sample 115200.
constexpr int k_rate = 48000;

// Throwing ends the build before the group is stored or its folder marked complete, so a later
// request starts over.
void run(const std::string& cmd) {
  if (sh(cmd) != 0) throw std::runtime_error("fixture command failed: " + cmd);
}

// Keeps spaces in a path from splitting the shell command. The path itself must not contain a
// single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A length of 0 means not made yet. sync_group asks for at least 1 s, so the first request makes
// the room.
struct Room {
  fs::path wav;
  double secs = 0.0;
  double rms = 0.0;  // linear, of the whole room
};

// Lives until the program exits, when root removes the temporary folder. Callers keep references
// to the groups, so entries are added but not erased or replaced.
struct Store {
  std::mutex mutex;
  std::unique_ptr<TempDir> root;
  fs::path cache;  // TOBREL_SYNC_CACHE: kept between runs
  bool cache_read = false;
  Room room, unrelated;
  std::map<std::string, std::unique_ptr<SyncGroup>> groups;

  // The environment is read once, at the first call, and an empty variable counts as unset. The
  // temporary folder is created only if there is no cache folder.
  const fs::path& dir() {
    if (!cache_read) {
      cache_read = true;
      if (const char* c = std::getenv("TOBREL_SYNC_CACHE"); c && *c) {
        cache = c;
        fs::create_directories(cache);
      }
    }
    if (!cache.empty()) return cache;
    if (!root) root = std::make_unique<TempDir>();
    return root->path();
  }
};

Store& store() {
  static Store s;
  return s;
}

// Text that never repeats, so no stretch of the room sounds like another stretch.
std::string speech_text(size_t words, uint32_t seed) {
  static const char* k_words[] = {
      "we",      "drove",    "north",   "before",  "sunrise", "because", "the",     "river",   "was",     "rising",
      "my",      "father",   "kept",    "a",       "ledger",  "of",      "every",   "storm",   "since",   "nineteen",
      "sixty",   "nobody",   "believed", "him",    "until",   "harbour", "flooded", "twice",   "in",      "one",
      "summer",  "fishermen", "argued", "about",   "nets",    "prices",  "and",     "weather", "while",   "children",
      "painted", "boats",    "orange",  "green",   "blue",    "later",   "council", "built",   "walls",   "too",
      "low",     "honestly", "think",   "people",  "forgot",  "how",     "quickly", "water",   "moves",   "listen",
      "grandmother", "sang", "songs",   "kitchen", "windows", "rattled", "winter",  "wind",    "carried", "salt",
      "inland",  "farmers",  "noticed", "wheat",   "turned",  "grey",    "seven",   "eleven",  "forty",   "market",
      "closed",  "tuesday",  "opened",  "again",   "autumn",  "teacher", "explained", "tides", "moon",    "gravity"};
  // Changing the word list changes what each seed picks, and so the sound of newly made rooms.
  // Rooms already in a kept cache stay as they are.
  constexpr size_t n = sizeof(k_words) / sizeof(k_words[0]);
  std::mt19937 gen(seed);
  // Sentences run from 5 to 13 words. Words and lengths are drawn from the same generator, so the
  // order of the draws decides the text. A longer text from the same seed begins with the same
  // words.
  std::uniform_int_distribution<size_t> pick(0, n - 1), len(5, 13);
  std::string text;
  size_t in_sentence = 0, sentence_len = len(gen);
  for (size_t i = 0; i < words; ++i) {
    text += k_words[pick(gen)];
    if (++in_sentence == sentence_len) {
      text += ". ";
      in_sentence = 0;
      sentence_len = len(gen);
    } else {
      text += ' ';
    }
  }
  return text;
}

// The linear RMS level of a whole file, from ffmpeg's astats.
double rms_of(const fs::path& wav) {
  const fs::path report = wav.string() + ".rms";
  // The level is printed as an info message on stderr, hence -v info and the redirect into a file.
  run(fmt::format("ffmpeg -nostdin -v info -i {} -af astats=measure_perchannel=none:measure_overall=RMS_level "
                  "-f null - 2> {}",
                  q(wav), q(report)));
  const std::string text = read_text(report);
  // Takes the last match, and 13 is the length of the label itself.
  const auto at = text.rfind("RMS level dB:");
  if (at == std::string::npos) throw std::runtime_error("no RMS level for " + wav.string());
  // From decibels to linear: -20 dB becomes 0.1.
  return std::pow(10.0, std::stod(text.substr(at + 13)) / 20.0);
}

// A room: espeak-ng speech of text that never repeats over pink ambience, at least secs long,
// made again longer when a group needs it. The unrelated room says other words over other air.
const Room& room(Store& s, double secs, bool unrelated) {
  Room& r = unrelated ? s.unrelated : s.room;
  if (r.secs >= secs) return r;
  // Whole minutes let groups of similar length share a room: 53.4 s and 58 s both use the 60 s
  // one.
  double length = std::ceil(secs / 60.0) * 60.0;
  fs::path dir = s.dir() / fmt::format("{}_{}", unrelated ? "other_room" : "room", static_cast<int>(length));
  fs::path out = dir / "room.wav";
  if (!fs::exists(dir / "complete")) {
    fs::create_directories(dir);
    // A minute gets 210 words, more than the 165 espeak-ng is told to speak in that time, so the
    // speech should outlast the room.
    write_text(dir / "speech.txt", speech_text(static_cast<size_t>(length * 3.5), unrelated ? 7130417 : 20261215));
    run(fmt::format("espeak-ng -v {} -s 165 -f {} -w {}", unrelated ? "en-us" : "en", q(dir / "speech.txt"),
                    q(dir / "speech.wav")));
    // Both inputs of the mix are endless, the speech through apad and the noise by itself, so -t
    // sets the length. normalize=0 adds them at their own levels, where amix would otherwise scale
    // each one down.
    run(fmt::format(
        "ffmpeg -nostdin -v error -y -i {} -f lavfi -i anoisesrc=color=pink:seed={}:amplitude=0.04:sample_rate={} "
        "-filter_complex '[0:a]aresample={},apad[s];[s][1:a]amix=inputs=2:duration=shortest:normalize=0' "
        "-t {} -ac 1 -ar {} -c:a pcm_s16le {}",
        q(dir / "speech.wav"), unrelated ? 8 : 7, k_rate, k_rate, length, k_rate, q(out)));
    fs::remove(dir / "speech.wav");
    // Measuring takes a pass over the whole file, so the result is saved for later runs. It is
    // read back below whether or not the room was just made.
    write_text(dir / "rms.txt", fmt::format("{}", rms_of(out)));
    write_text(dir / "complete", "");
  }
  r = {out, length, std::stod(read_text(dir / "rms.txt"))};
  return r;
}

// Every field of SyncClip has to appear here. If one were left out, two clips differing only in it
// would share a group, and in a kept cache also a folder. A missing ratio is written as a dash to
// keep it apart from 0 dB.
std::string clip_key(const SyncClip& c) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", c.name, c.lane, c.start, c.duration, c.video,
                     c.timecode, c.tc_error_frames, c.ltc, c.fps, c.noise_seed, c.drift_ppm,
                     c.snr_db ? fmt::format("{}", *c.snr_db) : "-", c.reverb, c.aac, static_cast<int>(c.sound));
}

// Such a clip needs only a cut and noise, which make_clip does in one ffmpeg run without
// intermediate files.
bool plain(const SyncClip& c) {
  return c.drift_ppm == 0.0 && !c.snr_db && !c.reverb && !c.aac && c.sound == ClipSound::room;
}

// The clip's sound before its own microphone noise, as a 48 kHz WAV whose first sample is the
// room at the clip's start: cut, run at the clip's clock and put in a live room.
fs::path shaped_sound(const fs::path& dir, const Room& source, const SyncClip& c) {
  const fs::path cut = dir / (c.name + ".cut.wav"), shaped = dir / (c.name + ".shaped.wav");
  // Room seconds the clip's samples cover, and a little more for the resampler's edge.
  const double room_secs = c.duration / (1.0 + c.drift_ppm * 1e-6) + 0.5;
  // Silence has nothing to cut, stretch or reverberate, so it is made at the clip's own length.
  if (c.sound == ClipSound::silence) {
    run(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r={}:cl=mono -t {} -c:a pcm_s16le {}", k_rate,
                    c.duration, q(shaped)));
    return shaped;
  }
  const int64_t a = std::llround(c.start * k_rate);
  // A fast clock covers less of the room: 600 s at +35 ppm needs 599.979 s, and with the extra
  // half second 600.479 s are cut.
  const int64_t d = std::llround(room_secs * k_rate);
  // A start before the room is filled with silence: -1 s gives a = -48000, so 48000 silent samples
  // come first and the total is still d. Resetting the timestamps makes the cut begin at zero.
  std::string cut_filter = a >= 0 ? fmt::format("atrim=start_sample={}:end_sample={}", a, a + d)
                                  : fmt::format("adelay=delays={}S:all=1,atrim=end_sample={}", -a, d);
  run(fmt::format("ffmpeg -nostdin -v error -y -i {} -af '{},asetpts=N/SR/TB' -c:a pcm_f32le {}", q(source.wav),
                  cut_filter, q(cut)));
  std::string effects;
  // A fast clock counts more samples for the same sound, so the cut is stretched: +35 ppm gives a
  // speed of 0.999965001. The rate step then brings the result back to 48 kHz.
  if (c.drift_ppm != 0.0) effects += fmt::format(" speed {:.9f} rate -v {}", 1.0 / (1.0 + c.drift_ppm * 1e-6), k_rate);
  if (c.reverb) effects += " reverb 45 50 80 100 0";
  // With only a noise ratio or unrelated sound the cut is already the result, so the returned file
  // can have either name.
  if (effects.empty()) return cut;
  run(fmt::format("sox -q {} -e floating-point -b 32 {}{}", q(cut), q(shaped), effects));
  fs::remove(cut);
  return shaped;
}

// The start is rounded to a frame before the error is added, so the error stays a whole number of
// frames. A start of 32.4 s at 25 fps gives 900810.
int64_t tc_frames(const SyncClip& c) {
  return std::llround((k_tc_origin_secs + c.start) * c.fps) + c.tc_error_frames;
}

// A local modification time on the timecode's time of day, as a camera's clock would leave it.
void set_mtime_to_timecode(const fs::path& file, int64_t frames, double fps) {
  // Part seconds are dropped: frame 900810 at 25 fps is 36032.4 s, which sets 10:00:32.
  auto secs = static_cast<int64_t>(std::floor(static_cast<double>(frames) / fps));
  run(fmt::format("touch -d '2026-01-05 {:02}:{:02}:{:02}' {}", (secs / 3600) % 24, (secs / 60) % 60, secs % 60,
                  q(file)));
}

// The rooms the clip draws on must have been made by room() first. The filter graph grows as text,
// from the sound with its noise to the optional LTC channel, while the inputs string must list
// files in the order the graph numbers them.
fs::path make_clip(const fs::path& dir, Store& s, const SyncClip& c) {
  const int64_t d = std::llround(c.duration * k_rate);
  std::string inputs, graph;
  if (plain(c)) {
    const int64_t a = std::llround(c.start * k_rate);
    std::string cut = a >= 0 ? fmt::format("atrim=start_sample={}:end_sample={}", a, a + d)
                             : fmt::format("adelay=delays={}S:all=1,atrim=end_sample={}", -a, d);
    inputs = fmt::format("-i {} -f lavfi -i anoisesrc=color=white:seed={}:amplitude=0.015:sample_rate={}:duration={}",
                         q(s.room.wav), c.noise_seed, k_rate, c.duration);
    graph = fmt::format("[0:a]{},asetpts=N/SR/TB[r];[r][1:a]amix=inputs=2:duration=first:normalize=0", cut);
  } else {
    const Room& source = c.sound == ClipSound::unrelated ? s.unrelated : s.room;
    const fs::path sound = shaped_sound(dir, source, c);
    // White noise of amplitude A has an RMS of A / sqrt(3).
    const double noise = c.sound == ClipSound::silence ? 0.0
                         : c.snr_db ? source.rms * std::pow(10.0, -*c.snr_db / 20.0) * std::sqrt(3.0)
                                    : 0.015;
    // For 20 dB below a room of RMS 0.1 the noise needs an RMS of 0.01, so its amplitude is
    // 0.01732. The level is that of the whole room, so a quiet passage has a lower ratio than the
    // one asked for.
    inputs = fmt::format("-i {} -f lavfi -i anoisesrc=color=white:seed={}:amplitude={:.6f}:sample_rate={}:duration={}",
                         q(sound), c.noise_seed, noise, k_rate, c.duration);
    // Cuts off the spare sound from shaped_sound, leaving exactly d samples.
    graph = fmt::format("[0:a]atrim=end_sample={},asetpts=N/SR/TB[r];[r][1:a]amix=inputs=2:duration=first:normalize=0",
                        d);
  }
  // Inputs 0 and 1 are the sound and the noise. LTC takes 2 if present, which moves the picture to
  // 3.
  int next_input = 2;
  const int64_t frames = tc_frames(c);
  const std::string tc = timebase::timecode_at(frames, timebase::rate_of(c.fps).value(), false).text();
  // LTC without timecode is ignored.
  if (c.timecode && c.ltc) {
    fs::path ltc = dir / (c.name + ".ltc.wav");
    run(fmt::format("{} {} {} '{}' {} 1 noise ndf 2", q(fixture_program("ltc_encode")), q(ltc),
                    static_cast<int>(c.fps), tc, c.duration));
    inputs += " -i " + q(ltc);
    // The order in amerge puts the microphone on channel 0 and the LTC on channel 1.
    graph += fmt::format("[m];[{}:a]pan=mono|c0=c1[l];[m][l]amerge=inputs=2", next_input++);
  }
  // Both ways above leave the last filter without a label, so this names the output that -map asks
  // for.
  graph += "[a]";
  fs::path out = dir / c.name;
  std::string cmd;
  if (c.video) {
    inputs += fmt::format(" -f lavfi -i color=c=gray:s=64x64:r={}:d={}", c.fps, c.duration);
    cmd = fmt::format("ffmpeg -nostdin -v error -y {} -filter_complex '{}' -map {}:v -map '[a]' -c:v mpeg4 -q:v 31 "
                      "-c:a {} -ar {} -t {}{} {}",
                      inputs, graph, next_input, c.aac ? "aac -b:a 160k" : "pcm_s16le", k_rate, c.duration,
                      c.timecode ? " -timecode " + tc : "", q(out));
  } else {
    std::string bext;
    // The time reference counts samples since midnight: frame 900060 at 25 fps is 36002.4 s, or
    // 1728115200 samples. The speed is padded to seven characters, 025.000 for 25 fps.
    if (c.timecode)
      bext = fmt::format(" -write_bext 1 -metadata time_reference={} -metadata 'description=sSPEED={:07.3f}-ND'",
                         std::llround(static_cast<double>(frames) / c.fps * k_rate), c.fps);
    cmd = fmt::format("ffmpeg -nostdin -v error -y {} -filter_complex '{}' -map '[a]' -c:a pcm_s16le -ar {}{} {}",
                      inputs, graph, k_rate, bext, q(out));
  }
  run(cmd);
  // Removing a file that is not there is no error, so this also serves plain clips.
  for (const char* stage : {".cut.wav", ".shaped.wav"}) fs::remove(dir / (c.name + stage));
  // Has to come after ffmpeg, since writing the file sets its time to now.
  if (c.timecode) set_mtime_to_timecode(out, frames, c.fps);
  return out;
}

}  // namespace

const media::FileMetadata& SyncGroup::file(const std::string& name) const {
  for (const auto& f : files)
    if (f.filename == name) return f;
  throw std::out_of_range("no file " + name + " in the group");
}

// Relies on files and starts having the same order; sync_group adds to both in the same step.
double SyncGroup::start_of(const std::string& path) const {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].path == path) return starts[i];
  throw std::out_of_range("no path " + path + " in the group");
}

const SyncGroup& sync_group(const std::string& name, const std::vector<SyncClip>& clips) {
  auto& s = store();
  // Held for the whole build, so a second thread asking for the same group waits and then finds it
  // finished.
  std::lock_guard lock(s.mutex);
  std::string key = name;
  for (const auto& c : clips) key += "\n" + clip_key(c);
  if (auto it = s.groups.find(key); it != s.groups.end()) return *it->second;

  double end = 1.0;
  bool unrelated = false;
  for (const auto& c : clips) {
    // One spare second covers the extra half second a shaped clip cuts. A clip at 32.4 s lasting
    // 20 s needs 53.4 s.
    end = std::max(end, c.start + c.duration + 1.0);
    unrelated = unrelated || c.sound == ClipSound::unrelated;
  }
  room(s, end, false);
  if (unrelated) room(s, end, true);
  auto group = std::make_unique<SyncGroup>();
  // In the kept cache a group's folder is named by what it holds, and made only once.
  const bool kept = !s.cache.empty();  // room() has read the setting
  // The hash lets a later run find the same clips again. In the temporary folder the number of
  // groups so far is enough to keep equal names apart.
  group->dir = kept ? s.dir() / fmt::format("{}_{:016x}", name, std::hash<std::string>{}(key))
                    : s.dir() / fmt::format("{}_{}", name, s.groups.size());
  const bool made = kept && fs::exists(group->dir / "complete");
  fs::create_directories(group->dir);
  for (const auto& c : clips) {
    // Only the media is reused from a kept folder. The records are read afresh in each run, and
    // the lane is set here because it comes from the test, not from the file.
    fs::path path = made ? group->dir / c.name : make_clip(group->dir, s, c);
    auto record = media::read_file_metadata(path.string());
    if (!record) throw std::runtime_error("metadata of " + path.string() + ": " + record.error());
    record->lane_id = c.lane.empty() ? std::nullopt : std::optional<std::string>(c.lane);
    group->files.push_back(std::move(*record));
    group->starts.push_back(c.start);
  }
  if (kept && !made) write_text(group->dir / "complete", "");
  // The key was not found above and the lock is still held, so this always inserts.
  return *s.groups.emplace(key, std::move(group)).first->second;
}

std::vector<SyncClip> split_roll(const SyncClip& roll, const std::string& stem, double first_duration, double gap,
                                 double second_duration) {
  SyncClip first = roll, second = roll;
  first.name = stem + "_1.mov";
  first.duration = first_duration;
  second.name = stem + "_2.mov";
  second.start = roll.start + first_duration + gap;
  second.duration = second_duration;
  // Another seed keeps the two files from sharing the same microphone noise, which sound matching
  // could pick up. A roll with seed 2 gets 1002 for its second file.
  second.noise_seed = roll.noise_seed + 1000;
  return {first, second};
}

}  // namespace tobrel::test
