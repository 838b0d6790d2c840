// Lane identity. Every rule is worked out once per group (families, sequences, rolls and votes
// are connected groups, found by grouping rather than by re-scanning the list per file), so a
// group of thousands of files answers at once.
#include "camera_identity/lane_ids.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "records/file_metadata_json.hpp"
#include "records/file_start.hpp"
#include "common/text_parse.hpp"
#include "timebase/timebase.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "process/process.hpp"
#include "project/stp_project.hpp"

namespace tobrel::camera_identity {

namespace {

namespace fs = std::filesystem;

// A reel name that is blank after trimming counts as none, so such files fall through to the later
// rules instead of all landing in one empty reel.
std::optional<std::string> trimmed_reel(const FileMetadata& f) {
  if (!f.reel_name) return std::nullopt;
  auto t = trim_blank(*f.reel_name);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// UTF-8 continuation bytes have the top bits 10. 0xA9 & 0xC0 is 0x80, so it is one; 'A' is 0x41
// and gives 0x40, so it is not.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Cuts at the last dot, so "A001.take.mov" keeps "A001.take". A name whose only dot comes first
// leaves an empty stem.
std::string_view stem_of_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The shortest leading part of at least 3 bytes that ends on a character boundary: two tokens
// share a common prefix of 3 or more bytes exactly when both begin with it.
std::optional<std::string_view> family_key(std::string_view token) {
  // "abé" takes 4 bytes and its byte 3 is a continuation, so k moves on to 4 and the key is the
  // whole token, not half a character.
  size_t k = 3;
  while (k < token.size() && is_continuation(static_cast<unsigned char>(token[k]))) ++k;
  if (token.size() < k) return std::nullopt;
  return token.substr(0, k);
}

std::string parent_path_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// Keys of the camera files, rule by rule in order.
class CameraRules {
 public:
  // Scopes and folder members must be filled before the two build steps, which read scope_of_ by
  // index. The object keeps a reference to the caller's vector, so that vector must outlive it and
  // stay unchanged.
  CameraRules(const std::vector<const FileMetadata*>& cams) : cams_(cams) {
    std::set<std::string> folders;
    for (auto* f : cams_) folders.insert(parent_path_of(f->path));
    split_folders_ = folders.size() > 1;
    for (size_t i = 0; i < cams_.size(); ++i) {
      scope_of_.push_back(split_folders_ ? parent_path_of(cams_[i]->path) : std::string());
      // Members are collected under the folder's own name, not its full path: /a/CLIP and /b/CLIP
      // count as one folder here.
      if (auto d = parent_dir_name(cams_[i]->path)) dir_members_[*d].push_back(i);
    }
    build_families();
    build_sequences();
  }

  // The first rule that fits decides: reel, name family, folder, number sequence, and last the
  // file's own path, which leaves the file in a lane by itself. Changing the order changes the
  // lanes of files that fit more than one rule.
  std::string key(size_t i) const {
    const auto& f = *cams_[i];
    if (auto reel = trimmed_reel(f)) return "reel:" + *reel;
    if (auto it = family_of_.find(i); it != family_of_.end()) return "name:" + qualified(i, it->second);
    if (auto d = parent_dir_name(f.path)) {
      // The constructor entered this index under the same folder name, so at() finds it.
      const auto& members = dir_members_.at(*d);
      // The comparison is by path, so the same file listed twice does not count as company for
      // itself.
      bool other = std::any_of(members.begin(), members.end(), [&](size_t j) { return cams_[j]->path != f.path; });
      // A folder that holds all the camera files tells no cameras apart, so it is passed over and
      // the sequence rule gets its turn.
      if (other && members.size() < cams_.size()) return "dir:" + *d;
    }
    if (auto it = sequence_of_.find(i); it != sequence_of_.end()) return "name:" + qualified(i, it->second);
    return "file:" + f.path;
  }

 private:
  // Files of different folders never share a family or a sequence: two cameras whose cards
  // both count C0001, C0002, ... must stay two lanes.
  std::string qualified(size_t i, const std::string& name) const {
    // With a single folder the name stays bare. With several, the parent path goes in front, so
    // prefix "C" in /a and in /b gives two different keys.
    return split_folders_ ? scope_of_[i] + "/" + name : name;
  }

  // Groups the first name tokens of each scope by their leading key, then names each group by its
  // longest common prefix. A001_C001.mov and A002_C003.mov have the tokens "A001" and "A002", meet
  // under the key "A00", and both get the family "A00".
  void build_families() {
    // scope -> family key -> members (index, token)
    std::map<std::string, std::map<std::string, std::vector<std::pair<size_t, std::string>>>> groups;
    std::map<std::string, std::set<std::string>> distinct;
    std::map<std::string, size_t> entries;
    for (size_t i = 0; i < cams_.size(); ++i) {
      auto token = first_name_token(cams_[i]->filename);
      if (!token) continue;
      ++entries[scope_of_[i]];
      distinct[scope_of_[i]].insert(*token);
      if (auto k = family_key(*token)) groups[scope_of_[i]][std::string(*k)].emplace_back(i, *token);
    }
    for (const auto& [scope, by_key] : groups) {
      // When all tokens of a scope are equal, they say nothing about families, and its files are
      // left to the folder and sequence rules.
      if (entries[scope] < 2 || distinct[scope].size() < 2) continue;
      for (const auto& [k, members] : by_key) {
        std::set<std::string> tokens;
        for (const auto& m : members) tokens.insert(m.second);
        if (tokens.size() < 2) continue;  // equal tokens never link to each other
        // The prefix starts as the first token and only shrinks: "CAMA1", "CAMA2" and "CAMB1" go
        // from "CAMA1" to "CAMA" to "CAM".
        std::string prefix = members.front().second;
        for (const auto& m : members) prefix.resize(common_prefix_len(prefix, m.second));
        if (prefix.size() < 3) continue;
        // Members with equal tokens get the family too, once another token in the group has made
        // it valid.
        for (const auto& m : members) family_of_[m.first] = prefix;
      }
    }
  }

  // Sorts the files of one scope and prefix by their last number and cuts the list wherever the
  // step between neighbours exceeds 50. The numbers are non-negative, as only digits are parsed,
  // so the subtraction below cannot overflow.
  void build_sequences() {
    // scope + prefix -> (number, index), linked when numbers lie at most 50 apart.
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<int64_t, size_t>>> groups;
    for (size_t i = 0; i < cams_.size(); ++i)
      if (auto s = split_last_number(cams_[i]->filename)) groups[{scope_of_[i], s->first}].emplace_back(s->second, i);
    for (auto& [key, members] : groups) {
      std::stable_sort(members.begin(), members.end(), [](auto& x, auto& y) { return x.first < y.first; });
      for (size_t b = 0; b < members.size();) {
        // The gap is measured from the previous file, not from the start of the run: 1, 40 and 85
        // form one run, since the steps are 39 and 45.
        size_t e = b + 1;
        while (e < members.size() && members[e].first - members[e - 1].first <= 50) ++e;
        // A run of one file gets no sequence key. The run's first number is part of the name, so
        // C0001 to C0003 become "C#1" while C0900 and C0901 become "C#900".
        if (e - b >= 2)
          for (size_t k = b; k < e; ++k) sequence_of_[members[k].second] = key.second + "#" + std::to_string(members[b].first);
        b = e;
      }
    }
  }

  const std::vector<const FileMetadata*>& cams_;
  bool split_folders_ = false;
  std::vector<std::string> scope_of_;
  std::map<std::string, std::vector<size_t>> dir_members_;
  // Both maps go from an index in cams_ to a name. The constructor fills them and key() only reads
  // them; a missing index means the rule does not apply.
  std::unordered_map<size_t, std::string> family_of_, sequence_of_;
};

// Numbered parts of one recording roll that follow each other in time share the roll's name.
class RecorderRules {
 public:
  // Collects the time span of every numbered part per prefix, then accepts a prefix as a roll when
  // its spans, sorted by start, do not overlap. ZOOM_001 from second 36000 for 600 seconds and
  // ZOOM_002 from 36600 make "ZOOM" a roll.
  explicit RecorderRules(const std::vector<const FileMetadata*>& recs) {
    std::map<std::string, std::vector<std::pair<double, double>>> intervals;
    // One part without a known start rules out its whole prefix, because the order of the parts
    // can then not be checked.
    std::set<std::string> broken;
    for (auto* r : recs) {
      auto prefix = split_counter_suffix(file_stem_or_name(*r));
      if (!prefix) continue;
      std::optional<double> start;
      if (project::has_usable_timecode(*r))
        if (const auto media_start = timebase::media_start_of(media::start_facts(*r), timebase::k_default_rate))
          start = media_start->day_secs();
      if (!start) broken.insert(*prefix);
      else intervals[*prefix].emplace_back(*start, *start + r->duration_secs);
    }
    for (auto& [prefix, list] : intervals) {
      if (broken.count(prefix) || list.size() < 2) continue;
      std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first < b.first; });
      bool follows = true;
      // The microsecond of slack absorbs floating-point rounding where one part ends exactly as
      // the next begins. A gap of any length passes; only an overlap breaks the roll.
      for (size_t k = 1; k < list.size(); ++k) follows &= list[k].first >= list[k - 1].second - 0.000001;
      if (follows) rolls_.insert(prefix);
    }
  }

  // A file outside any accepted roll keeps its full stem, counter included. The folder is not part
  // of the key, so recorder files with equal stems in different folders share a lane.
  std::string key(const FileMetadata& f) const {
    if (auto reel = trimmed_reel(f)) return "audio:" + *reel;
    auto stem = file_stem_or_name(f);
    auto prefix = split_counter_suffix(stem);
    if (prefix && rolls_.count(*prefix)) return "audio:" + *prefix;
    return "audio:" + stem;
  }

 private:
  std::set<std::string> rolls_;
};

Result<ipc::Json> derive_lane_ids_command(const ipc::CommandCall& call) {
  auto files = TOBREL_TRY(ipc::arg<std::vector<FileMetadata>>(call, "files"));
  // Starting from an object makes an empty file list answer with {} and not null.
  ipc::Json out = ipc::Json::object();
  for (auto& [path, lane] : derive_lane_ids(files)) out[path] = std::move(lane);
  return out;
}

const ipc::CommandRow k_lane_id_rows[] = {
    {"derive_lane_ids", ipc::CommandKind::sync, &derive_lane_ids_command},
};

}  // namespace

// Only the listed extensions, in any ASCII case, make an audio file a recorder file. Other audio,
// such as an .mp3, is keyed by the camera rules.
bool is_sound_recorder_file(const FileMetadata& f) {
  if (f.file_type != "audio") return false;
  std::string p = f.path;
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The length test must come first: on a shorter path the subtraction would wrap around and
  // compare would throw.
  auto ends = [&](std::string_view e) { return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0; };
  return ends(".wav") || ends(".bwf") || ends(".aif") || ends(".aiff");
}

std::string file_stem_or_name(const FileMetadata& f) {
  auto stem = fs::path(f.path).stem().string();
  if (stem.empty()) return f.filename;
  // The stem ends up in keys and lanes that travel as JSON, so bytes that are not UTF-8 are
  // replaced here.
  return process::utf8_lossy(stem);
}

// Drops a purely numeric ending and its separator: "ZOOM_001" gives "ZOOM" and "take 12-3" gives
// "take 12". "take_1a", "take-" and "_001" give none, as the ending must be all digits and both
// sides non-empty.
std::optional<std::string> split_counter_suffix(std::string_view stem) {
  auto at = stem.find_last_of(" -_");
  if (at == std::string_view::npos || at == 0 || at + 1 == stem.size()) return std::nullopt;
  for (size_t i = at + 1; i < stem.size(); ++i)
    if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
  return std::string(stem.substr(0, at));
}

// "A001_C002.mov" gives "A001". Without an underscore the whole stem is the token; a leading
// underscore gives none.
std::optional<std::string> first_name_token(std::string_view filename) {
  auto stem = stem_of_name(filename);
  auto token = stem.substr(0, stem.find('_'));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

// A bare "clip.mov" has no parent, and the parent of "/clip.mov" is the root, which has no name;
// both give none. A name that is not valid UTF-8 is refused too, since it could not go into a key
// unchanged.
std::optional<std::string> parent_dir_name(std::string_view path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  auto name = parent.filename().string();
  if (name.empty() || name == ".." || process::utf8_lossy(name) != name) return std::nullopt;
  return name;
}

// Splits at the last run of digits and drops what follows it: "C0012_v.mov" gives "C" and 12.
// Leading zeros vanish in the number, so it cannot rebuild the file name.
std::optional<std::pair<std::string, int64_t>> split_last_number(std::string_view filename) {
  auto stem = stem_of_name(filename);
  size_t end = stem.size();
  while (end > 0 && !(stem[end - 1] >= '0' && stem[end - 1] <= '9')) --end;
  if (end == 0) return std::nullopt;
  size_t begin = end;
  while (begin > 0 && stem[begin - 1] >= '0' && stem[begin - 1] <= '9') --begin;
  int64_t number = 0;
  auto r = std::from_chars(stem.data() + begin, stem.data() + end, number);
  // A digit run too large for 64 bits fails to parse, and the file then has no sequence number.
  if (r.ec != std::errc{}) return std::nullopt;
  return std::pair{std::string(stem.substr(0, begin)), number};
}

// Counts equal bytes, then steps back to a character boundary. "Xé" and "Xè" share two bytes, but
// the second is half a character, so the result is 1.
size_t common_prefix_len(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  while (n > 0 && n < a.size() && is_continuation(static_cast<unsigned char>(a[n]))) --n;
  return n;
}

bool has_meaningful_lane_id(const FileMetadata& f) {
  if (!f.lane_id || trim_blank(*f.lane_id).empty()) return false;
  // A lane starting with "file:" is the last-resort key of key(), not a real camera, so it neither
  // votes nor sticks, unless the user's assignment is marked Explicit.
  return f.lane_assignment_origin == media::LaneAssignmentOrigin::Explicit || f.lane_id->rfind("file:", 0) != 0;
}

// Splits the files between the two rule sets and puts the keys back in input order. The rule
// objects hold or read pointers into files, which must not change meanwhile.
std::vector<std::string> identity_keys(const std::vector<FileMetadata>& files) {
  std::vector<const FileMetadata*> recs, cams;
  for (const auto& f : files) (is_sound_recorder_file(f) ? recs : cams).push_back(&f);
  RecorderRules recorder(recs);
  CameraRules camera(cams);
  // A camera file's index among the camera files is found by its path (the first match).
  std::unordered_map<std::string, size_t> first_cam;
  // emplace keeps the first index for a repeated path. Every camera path is entered, so at() below
  // cannot throw.
  for (size_t i = 0; i < cams.size(); ++i) first_cam.emplace(cams[i]->path, i);
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    keys.push_back(is_sound_recorder_file(files[i]) ? recorder.key(files[i]) : camera.key(first_cam.at(files[i].path)));
  return keys;
}

// Counts votes in a first pass and assigns lanes in a second, so a file can take a lane from one
// listed after it. If three files with the key "reel:A" carry cam1, cam2 and cam1, a fourth
// without a lane gets cam1 by 2 votes to 1. With no votes the key itself becomes the lane.
std::map<std::string, std::string> derive_lane_ids(const std::vector<FileMetadata>& files) {
  auto keys = identity_keys(files);
  // Votes of the files that carry a meaningful lane, by identity key: the most voted lane
  // wins, the first voted on a tie. A voter never votes for itself: it keeps its own lane.
  std::unordered_map<std::string, std::vector<std::pair<std::string, size_t>>> tallies;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!has_meaningful_lane_id(files[i])) continue;
    // A vector, not a map, keeps the lanes in the order they were first voted on, which the tie
    // rule needs.
    auto& tally = tallies[keys[i]];
    auto it = std::find_if(tally.begin(), tally.end(), [&](auto& t) { return t.first == *files[i].lane_id; });
    if (it == tally.end()) tally.emplace_back(*files[i].lane_id, 1);
    else ++it->second;
  }
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string lane;
    if (has_meaningful_lane_id(files[i])) {
      lane = *files[i].lane_id;
    } else if (auto t = tallies.find(keys[i]); t != tallies.end()) {
      // A tally exists only once a vote was added, so front() is valid. The strict comparison
      // leaves the earlier lane in place on a tie.
      const auto* best = &t->second.front();
      for (const auto& c : t->second)
        if (c.second > best->second) best = &c;
      lane = best->first;
    } else {
      lane = keys[i];
    }
    out[files[i].path] = std::move(lane);
  }
  return out;
}

std::span<const ipc::CommandRow> camera_identity_commands() { return k_lane_id_rows; }

}  // namespace tobrel::camera_identity
