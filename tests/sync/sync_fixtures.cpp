#include "sync/sync_fixtures.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

#include "commands/metadata/ffprobe_reader.hpp"
#include "commands/metadata/metadata_driver.hpp"
#include "common/test_support.hpp"

namespace tobrel::test {

namespace {

constexpr int k_rate = 48000;

void run(const std::string& cmd) {
  if (sh(cmd) != 0) throw std::runtime_error("fixture command failed: " + cmd);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Store {
  std::mutex mutex;
  std::unique_ptr<TempDir> root;
  fs::path room;
  double room_secs = 0.0;
  std::map<std::string, std::unique_ptr<SyncGroup>> groups;

  const fs::path& dir() {
    if (!root) root = std::make_unique<TempDir>();
    return root->path();
  }
};

Store& store() {
  static Store s;
  return s;
}

// Text that never repeats, so no stretch of the room sounds like another stretch.
std::string speech_text(size_t words) {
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
  constexpr size_t n = sizeof(k_words) / sizeof(k_words[0]);
  std::mt19937 gen(20261215);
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

// The construction timeline: at least secs long, made again longer when a group needs it.
const fs::path& room(Store& s, double secs) {
  if (s.room_secs >= secs) return s.room;
  double length = std::ceil(secs / 60.0) * 60.0;
  fs::path dir = s.dir() / fmt::format("room_{}", static_cast<int>(length));
  fs::create_directories(dir);
  write_text(dir / "speech.txt", speech_text(static_cast<size_t>(length * 3.5)));
  run(fmt::format("espeak-ng -v en -s 165 -f {} -w {}", q(dir / "speech.txt"), q(dir / "speech.wav")));
  fs::path out = dir / "room.wav";
  run(fmt::format(
      "ffmpeg -nostdin -v error -y -i {} -f lavfi -i anoisesrc=color=pink:seed=7:amplitude=0.04:sample_rate={} "
      "-filter_complex '[0:a]aresample={},apad[s];[s][1:a]amix=inputs=2:duration=shortest:normalize=0' "
      "-t {} -ac 1 -ar {} -c:a pcm_s16le {}",
      q(dir / "speech.wav"), k_rate, k_rate, length, k_rate, q(out)));
  s.room = out;
  s.room_secs = length;
  return s.room;
}

std::string clip_key(const SyncClip& c) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", c.name, c.lane, c.start, c.duration, c.video, c.timecode,
                     c.tc_error_frames, c.ltc, c.fps, c.noise_seed);
}

int64_t tc_frames(const SyncClip& c) {
  return std::llround((k_tc_origin_secs + c.start) * c.fps) + c.tc_error_frames;
}

// A local modification time on the timecode's time of day, as a camera's clock would leave it.
void set_mtime_to_timecode(const fs::path& file, int64_t frames, double fps) {
  auto secs = static_cast<int64_t>(std::floor(static_cast<double>(frames) / fps));
  run(fmt::format("touch -d '2026-01-05 {:02}:{:02}:{:02}' {}", (secs / 3600) % 24, (secs / 60) % 60, secs % 60,
                  q(file)));
}

fs::path make_clip(const fs::path& dir, const fs::path& room_wav, const SyncClip& c) {
  const int64_t a = std::llround(c.start * k_rate);
  const int64_t d = std::llround(c.duration * k_rate);
  std::string cut = a >= 0 ? fmt::format("atrim=start_sample={}:end_sample={}", a, a + d)
                           : fmt::format("adelay=delays={}S:all=1,atrim=end_sample={}", -a, d);
  std::string inputs = fmt::format(
      "-i {} -f lavfi -i anoisesrc=color=white:seed={}:amplitude=0.015:sample_rate={}:duration={}", q(room_wav),
      c.noise_seed, k_rate, c.duration);
  std::string graph = fmt::format("[0:a]{},asetpts=N/SR/TB[r];[r][1:a]amix=inputs=2:duration=first:normalize=0", cut);
  int next_input = 2;
  const int64_t frames = tc_frames(c);
  const std::string tc = media::timecode_text_from_secs(static_cast<double>(frames) / c.fps, c.fps).value();
  if (c.timecode && c.ltc) {
    fs::path ltc = dir / (c.name + ".ltc.wav");
    run(fmt::format("{} {} {} '{}' {} 1 noise ndf 2", q(fixture_program("ltc_encode")), q(ltc),
                    static_cast<int>(c.fps), tc, c.duration));
    inputs += " -i " + q(ltc);
    graph += fmt::format("[m];[{}:a]pan=mono|c0=c1[l];[m][l]amerge=inputs=2", next_input++);
  }
  graph += "[a]";
  fs::path out = dir / c.name;
  std::string cmd;
  if (c.video) {
    inputs += fmt::format(" -f lavfi -i color=c=gray:s=64x64:r={}:d={}", c.fps, c.duration);
    cmd = fmt::format("ffmpeg -nostdin -v error -y {} -filter_complex '{}' -map {}:v -map '[a]' -c:v mpeg4 -q:v 31 "
                      "-c:a pcm_s16le -ar {} -t {}{} {}",
                      inputs, graph, next_input, k_rate, c.duration, c.timecode ? " -timecode " + tc : "", q(out));
  } else {
    std::string bext;
    if (c.timecode)
      bext = fmt::format(" -write_bext 1 -metadata time_reference={} -metadata 'description=sSPEED={:07.3f}-ND'",
                         std::llround(static_cast<double>(frames) / c.fps * k_rate), c.fps);
    cmd = fmt::format("ffmpeg -nostdin -v error -y {} -filter_complex '{}' -map '[a]' -c:a pcm_s16le -ar {}{} {}",
                      inputs, graph, k_rate, bext, q(out));
  }
  run(cmd);
  if (c.timecode) set_mtime_to_timecode(out, frames, c.fps);
  return out;
}

}  // namespace

const media::FileMetadata& SyncGroup::file(const std::string& name) const {
  for (const auto& f : files)
    if (f.filename == name) return f;
  throw std::out_of_range("no file " + name + " in the group");
}

double SyncGroup::start_of(const std::string& path) const {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].path == path) return starts[i];
  throw std::out_of_range("no path " + path + " in the group");
}

const SyncGroup& sync_group(const std::string& name, const std::vector<SyncClip>& clips) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  std::string key = name;
  for (const auto& c : clips) key += "\n" + clip_key(c);
  if (auto it = s.groups.find(key); it != s.groups.end()) return *it->second;

  double end = 1.0;
  for (const auto& c : clips) end = std::max(end, c.start + c.duration + 1.0);
  const fs::path room_wav = room(s, end);
  auto group = std::make_unique<SyncGroup>();
  group->dir = s.dir() / fmt::format("{}_{}", name, s.groups.size());
  fs::create_directories(group->dir);
  for (const auto& c : clips) {
    fs::path path = make_clip(group->dir, room_wav, c);
    auto record = media::read_file_metadata(path.string());
    if (!record) throw std::runtime_error("metadata of " + path.string() + ": " + record.error());
    record->lane_id = c.lane.empty() ? std::nullopt : std::optional<std::string>(c.lane);
    group->files.push_back(std::move(*record));
    group->starts.push_back(c.start);
  }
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
  second.noise_seed = roll.noise_seed + 1000;
  return {first, second};
}

}  // namespace tobrel::test
