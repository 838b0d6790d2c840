/*
 * Builds one timeline for a group of files by handing a single SyncEngineState through a fixed
 * order of stages. Files are grouped into lanes, one lane becomes the reference at offset 0, and
 * lane pairs are measured before the passes run; roll refinement and the drift checks come after
 * them. The state's methods serve these stages: they load sound into a shared cache, measure pairs
 * of files from it and turn timecode into offsets. Sound has to be loaded before it is measured,
 * since a missing entry reads as empty.
 */
#include "sync/unified_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "commands/metadata/ffprobe_reader.hpp"
#include "common/log.hpp"
#include "ltc/media_links.hpp"
#include "project/stp_project.hpp"
#include "sync/sync_audio.hpp"
#include "sync/engine_state.hpp"
#include "sync/roll_refine.hpp"

namespace tobrel::sync {

void SyncEngineState::note(const std::string& line) {
  debug_log += line;
  debug_log += '\n';
}

// The pointer leads into the lanes vector, so it holds only until a lane is added or removed.
const SyncLane* SyncEngineState::lane(const std::string& id) const {
  for (const auto& l : lanes)
    if (l.id == id) return &l;
  return nullptr;
}

// The front file is the first after form_lanes has sorted the lane by start timecode. Null when
// the lane is missing or empty.
const FileMetadata* SyncEngineState::reference_file() const {
  const auto* l = reference_lane();
  return l && !l->files.empty() ? &l->files.front() : nullptr;
}

// Loads one file's sound into mst_audio, where samples() finds it. A reason handed back by the
// reader is noted for the result whatever the return value.
bool SyncEngineState::audio(const FileMetadata& f) {
  if (!options.read_audio) return false;
  std::string why;
  const bool ok = extract_mst_audio(f, mst_audio, k_whole_take_cap_secs, &why);
  if (!why.empty()) unread_audio.note(f.path, why);
  return ok;
}

// Runs job once for each index below count and returns when all are done. The calling thread works
// too, so a count of 3 with 8 threads allowed starts two more. Jobs run at the same time and must
// guard what they share; one that throws on a pool thread ends the program.
void few_at_a_time(size_t count, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The shared counter gives each index to one worker, and a worker held up by a slow job does
    // not delay the rest.
    for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < std::min(count, threads); ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
}

void SyncEngineState::prefetch_audio(const std::vector<const FileMetadata*>& wanted) {
  if (!options.read_audio) return;
  std::vector<const FileMetadata*> todo;
  std::set<std::string> seen;
  // Skips sound already loaded and paths named twice, so no file is decoded by two threads at
  // once.
  for (const auto* f : wanted)
    if (!mst_audio.count(f->path) && seen.insert(f->path).second) todo.push_back(f);
  // A single file is not loaded here at all, so callers still have to go through audio() before
  // measuring.
  if (todo.size() < 2) return;
  std::mutex merge;
  few_at_a_time(todo.size(), k_prefetch_threads, [&](size_t i) {
    // Each job decodes into a cache of its own and takes the lock only to move the result over, so
    // decoding runs in parallel while the shared map is changed by one thread at a time.
    MstAudioCache one;
    std::string why;
    extract_mst_audio(*todo[i], one, k_whole_take_cap_secs, &why);
    if (!why.empty()) unread_audio.note(todo[i]->path, why);
    std::lock_guard g(merge);
    for (auto& [path, pcm] : one) mst_audio[path] = std::move(pcm);
  });
}

// Asks for the stream lists ahead of the measurements, several files at a time. Raw kinds are left
// out because their extraction does not use a stream list.
void SyncEngineState::warm_stream_probes() {
  if (!options.read_audio) return;
  few_at_a_time(files.size(), k_prefetch_threads, [&](size_t i) {
    if (!ltc::raw_kind_of(files[i].path)) cached_audio_streams(files[i].path);
  });
}

// A view into the cache, not a copy: it holds only while the entry stays unchanged. A file that
// was not loaded gives an empty span.
std::span<const double> SyncEngineState::samples(const std::string& path) const {
  auto it = mst_audio.find(path);
  if (it == mst_audio.end()) return {};
  return it->second;
}

// Short pairs are measured directly, in the order asked. Long pairs are put in path order,
// measured once per window, logged and kept in long_pairs, so a repeated question costs a lookup
// and adds no second log line.
PhatPeak SyncEngineState::measure_whole(const std::string& a, const std::string& b, std::optional<LagWindow> window) {
  const auto sa = samples(a), sb = samples(b);
  if (short_pair(sa.size(), sb.size(), k_mst_rate)) return phat_measure(sa, sb, k_mst_rate, window, spectra, a, b);
  // One measurement per pair, whichever order a pass asks in.
  if (b < a) {
    std::optional<LagWindow> flipped;
    // Swapping the files turns the sign of every lag, so the window's ends change sign and places:
    // 100 to 300 becomes -300 to -100. The peak's lag is turned back below.
    if (window) flipped = LagWindow{-window->second, -window->first};
    auto peak = measure_whole(b, a, flipped);
    peak.lag_samples = -peak.lag_samples;
    return peak;
  }
  // The window is part of the key, so the same pair searched over another window is measured anew.
  const std::string key = fmt::format("{}\n{}\n{}", a, b,
                                      window ? fmt::format("{}:{}", window->first, window->second) : "-");
  if (auto it = long_pairs.find(key); it != long_pairs.end()) return it->second.m.peak;
  auto on_reference_lane = [&](const std::string& path) {
    const auto* f = file(path);
    return f && lane_key_of(*f) == reference_lane_id;
  };
  const bool ref_a = on_reference_lane(a), ref_b = on_reference_lane(b);
  // The shorter file is the head, a tie going to a. When exactly one of the two is on the
  // reference lane, the next line makes the other one the head whatever their lengths.
  PairHead head = sa.size() <= sb.size() ? PairHead::a : PairHead::b;
  if (ref_a != ref_b) head = ref_a ? PairHead::b : PairHead::a;
  auto m = measure_long_pair(sa, sb, k_mst_rate, window, head, spectra, a, b);
  const auto line = long_pair_text(m, a, b);
  log_line("", line);
  note(line);
  // Copied out first, because m is moved into the cache on the next line.
  auto peak = m.peak;
  long_pairs.emplace(key, LongPair{a, b, head == PairHead::a ? a : b, std::move(m)});
  return peak;
}

// Distance from the group's anchor plus the lane's offset: a start at 36090 s, an anchor at 36000
// s and a lane offset of 1.5 s give 91.5 s. Without an anchor or usable timecode there is no
// answer.
std::optional<double> SyncEngineState::tc_derived_offset(const FileMetadata& f) const {
  if (!group_tc_anchor) return std::nullopt;
  auto tc = start_tc_secs_if_usable(f, label_rate);
  if (!tc) return std::nullopt;
  return *tc - *group_tc_anchor + lane_offset_of(f, lane_offsets);
}

// True only when timecode places this file and at least one audio file, and none of the audio
// files so placed overlaps it. Whatever cannot be decided answers false.
bool SyncEngineState::outside_sound_span(const FileMetadata& f) const {
  if (f.file_type == "audio") return false;
  const auto start = tc_derived_offset(f);
  if (!start) return false;
  const double end = *start + f.duration_secs;
  bool any_sound = false;
  for (const auto& a : files) {
    if (a.file_type != "audio") continue;
    const auto a_start = tc_derived_offset(a);
    if (!a_start) continue;
    any_sound = true;
    // Spans that merely touch do not overlap: a file from 0 to 60 s and sound starting at 60 s are
    // apart.
    if (*start < *a_start + a.duration_secs && *a_start < end) return false;
  }
  return any_sound;
}

const char* origin_name(OffsetOrigin o) {
  switch (o) {
    case OffsetOrigin::unknown: return "Unknown";
    case OffsetOrigin::tc_derived: return "TcDerived";
    case OffsetOrigin::phat_placed: return "PhatPlaced";
    case OffsetOrigin::manual: return "Manual";
    case OffsetOrigin::reference: return "Reference";
    case OffsetOrigin::legacy_migrated: return "LegacyMigrated";
  }
  return "Unknown";
}

// A value outside the enum reads as ambiguous, so it cannot pass for a verified one.
const char* verdict_name(VerificationStatus v) {
  switch (v) {
    case VerificationStatus::verified: return "Verified";
    case VerificationStatus::tc_disagrees: return "TcDisagrees";
    case VerificationStatus::phat_placed: return "PhatPlaced";
    case VerificationStatus::ambiguous: return "Ambiguous";
    case VerificationStatus::manual_sync: return "ManualSync";
  }
  return "Ambiguous";
}

std::string choose_reference_lane(const std::vector<SyncLane>& lanes) {
  std::vector<const SyncLane*> candidates;
  for (const auto& l : lanes)
    if (l.id.starts_with("audio:")) candidates.push_back(&l);
  if (candidates.empty())
    for (const auto& l : lanes) candidates.push_back(&l);
  const SyncLane* best = nullptr;
  double best_weight = 0.0;
  for (const auto* l : candidates) {
    double w = 0.0;
    for (const auto& f : l->files) w += f.duration_secs;
    // Sums closer than 1e-9 s count as equal, so rounding in the additions does not decide; then
    // the smaller id wins, whichever lane came first.
    if (!best || w > best_weight + 1e-9 || (std::fabs(w - best_weight) < 1e-9 && l->id < best->id)) {
      best = l;
      best_weight = w;
    }
  }
  return best ? best->id : std::string();
}

bool lane_has_distinct_tc(const std::vector<media::FileMetadata>& files, timebase::Rate label_rate) {
  if (files.empty()) return false;
  std::set<long long> starts;
  for (const auto& f : files) {
    auto start = start_tc_secs_if_usable(f, label_rate);
    if (!start) return false;
    // Whole milliseconds compare exactly: 10.0001 s and 10.0004 s both become 10000 and count as
    // the same start.
    if (!starts.insert(std::llround(*start * 1000.0)).second) return false;
  }
  return true;
}

namespace {

// Also answers an empty group, with the reference fields left unset. The status of the confidence
// is unknown because nothing was measured.
SyncResult single_file_result(const std::vector<media::FileMetadata>& files) {
  SyncResult r;
  r.status = "confirmed";
  r.confidence = 100.0;
  r.confidence_status = ConfidenceStatus::unknown;
  if (!files.empty()) {
    r.reference_file = files.front().path;
    r.reference_lane_id = files.front().lane_id.value_or("");
  }
  r.debug_log = "[V2] single file — no sync needed";
  return r;
}

// Lanes stand in the order their first file appears, and hold copies of the records. Changes made
// to s.files afterwards do not reach them.
void form_lanes(SyncEngineState& s) {
  for (const auto& f : s.files) {
    auto key = lane_key_of(f);
    auto it = std::find_if(s.lanes.begin(), s.lanes.end(), [&](const SyncLane& l) { return l.id == key; });
    if (it == s.lanes.end()) {
      s.lanes.push_back({key, {}});
      // push_back may move the vector's storage, which would leave the old iterator dangling.
      it = std::prev(s.lanes.end());
    }
    it->files.push_back(f);
  }
  for (auto& l : s.lanes)
    if (l.files.size() >= 2) sort_files_by_start_tc(l.files, s.label_rate);
  s.note(fmt::format("[V2 SYNC] {} lanes", s.lanes.size()));
  for (const auto& l : s.lanes)
    logf("[V2 SYNC]", "  lane {} ({} file{})", l.id, l.files.size(), l.files.size() == 1 ? "" : "s");
}

// The group's timecode anchor and the half width of the Rule 2 search around timecode.
void anchor_and_rule_2_window(SyncEngineState& s) {
  if (const auto* ref = s.reference_lane()) {
    // The first file in lane order with usable timecode sets the anchor. If none has it the anchor
    // stays empty and tc_derived_offset answers nothing for the whole group.
    for (const auto& f : ref->files) {
      if (!project::has_usable_timecode(f) || !f.timecode_start) continue;
      s.group_tc_anchor = timecode_start_secs(f, s.label_rate);
      break;
    }
  }
  std::vector<double> lane_starts;
  for (const auto& l : s.lanes) {
    std::optional<double> earliest;
    for (const auto& f : l.files)
      if (auto t = start_tc_secs_if_usable(f, s.label_rate); t && (!earliest || *t < *earliest)) earliest = t;
    if (earliest) lane_starts.push_back(*earliest);
  }
  double skew = 0.0;
  for (size_t i = 0; i < lane_starts.size(); ++i)
    for (size_t j = i + 1; j < lane_starts.size(); ++j) skew = std::max(skew, std::fabs(lane_starts[i] - lane_starts[j]));
  // Twice the largest gap between the lanes' earliest starts, but at least 300 s. Starts at 0, 40
  // and 200 s give a skew of 200 and a half window of 400; a skew of 100 would give 200 and is
  // raised to 300.
  s.rule_2_half_window = std::max(2.0 * skew, 300.0);
  s.note(fmt::format("[V2 SYNC] max_lane_tc_skew={:.1f}s, rule_2_half_window={:.1f}s", skew, s.rule_2_half_window));
}

}  // namespace

Result<SyncResult> run_unified_sync(const std::vector<media::FileMetadata>& files,
                                    const std::optional<std::string>& reference_path, const SyncOptions& options) {
  logf("[V2 SYNC]", "run_unified_sync called | files.len()={} | reference_path={}", files.size(),
       media::debug_text(reference_path));
  for (const auto& f : files)
    logf("[V2 SYNC]", "  {} | lane_id={} | file_type={} | dur={:.2f}s | tc_status={} | has_valid_tc={}", f.path,
         media::debug_text(f.lane_id), f.file_type, f.duration_secs, f.timecode_status, f.has_valid_tc);
  if (files.size() < 2) {
    logf("[V2 SYNC]", "single file → confirmed 100%");
    return single_file_result(files);
  }

  SyncEngineState s;
  s.files = files;
  // A clip that comes without a lane is a lane of its own, as the lanes are formed: every stage
  // then sees the same lanes (pairs of such clips were taken for one lane and never listened to).
  for (auto& f : s.files)
    if (!f.lane_id) f.lane_id = lane_key_of(f);
  // Needed before form_lanes, which sorts each lane by timecode read at this rate.
  s.label_rate = media::group_label_rate(files);
  s.options = options;
  s.note(fmt::format("[V2 SYNC] {} files", files.size()));
  if (!options.read_audio) s.note("[V2 SYNC] audio not read: placement by timecode and the fall-back rules only");
  form_lanes(s);
  s.reference_lane_id = choose_reference_lane(s.lanes);
  s.note(fmt::format("[V2 SYNC] reference_lane_id = {}", s.reference_lane_id));
  logf("[V2 SYNC]", "reference_lane_id = {}", s.reference_lane_id);
  if (!s.reference_lane()) return fail(fmt::format("[V2 SYNC] reference lane '{}' not in lanes", s.reference_lane_id));
  s.lane_offsets[s.reference_lane_id] = 0.0;

  s.warm_stream_probes();
  measure_lane_pairs(s);
  anchor_and_rule_2_window(s);
  run_pass1(s);
  auto components = run_pass2(s);
  run_component_passes(s, components);
  if (options.read_audio) {
    // Holds references into s, so the refinement moves s.placements and fills s.roll_refinements
    // directly, and the stages below work on the moved offsets.
    RefineState refine{s.placements,        s.files,      s.lanes,           s.lane_offsets, s.lane_verdicts,
                       s.reference_lane_id, s.sequential_files, s.roll_refinements, &s.unread_audio};
    run_refine_phases(refine);
  }
  check_same_recorder_drift(s);
  if (options.read_audio) report_measured_drift(s);
  run_tcx(s);
  run_cor(s);
  if (!s.refusals.empty())
    s.note(fmt::format("[V2 SYNC] SPEC-SYNC-FLOOR: {} placement(s) refused below the {:.2f} floor", s.refusals.size(),
                       k_floor_sync));
  return assemble_result(s);
}

}  // namespace tobrel::sync
