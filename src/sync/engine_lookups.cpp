/*
 * Turns the engine's placements into the per-file offsets of the result and supplies the lookups
 * and orderings used on the way. build_file_offsets settles refusals first, then passes a placed
 * file through lane_relative_offset, which follows audio anchors back to a file placed by timecode
 * and applies that file's lane_timecode_shift. Verdicts are found through lane_pair_key, so the
 * map must be filled with keys of the same form. Sorting, span building and the any-file test
 * share the usability check of start_tc_secs_if_usable. No state is kept between calls.
 */
#include "sync/engine_lookups.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "timebase/timebase.hpp"
#include "project/stp_project.hpp"

namespace tobrel::sync {

namespace {

// Byte order, then shorter first: std::string's own comparison.
bool text_less(const std::string& a, const std::string& b) { return a < b; }

// The reference is left out along with unknown, so build_file_offsets writes no offset_frames or
// offset_ms for either and those fields keep their defaults.
bool origin_is_placed(OffsetOrigin o) {
  return o == OffsetOrigin::tc_derived || o == OffsetOrigin::phat_placed || o == OffsetOrigin::manual ||
         o == OffsetOrigin::legacy_migrated;
}

}  // namespace

std::string lane_pair_key(const std::string& a, const std::string& b) {
  // Swaps only when b is strictly smaller: ("cam2", "cam1") and ("cam1", "cam2") both give
  // "cam1::cam2".
  return text_less(b, a) ? b + "::" + a : a + "::" + b;
}

std::optional<double> lane_timecode_shift(const std::string& lane, const LaneOffsets& lane_offsets,
                                          const LaneVerdicts& lane_verdicts, const std::string& reference_lane_id) {
  auto g = lane_offsets.find(lane);
  if (g == lane_offsets.end()) return std::nullopt;
  auto v = lane_verdicts.find(lane_pair_key(reference_lane_id, lane));
  // A missing verdict counts as a correction of 0, whereas a missing lane offset means no shift at
  // all.
  double r = v == lane_verdicts.end() ? 0.0 : v->second.measured_correction_secs;
  // With a correction of 0.5 s and a lane offset of 2.0 s the shift is -1.5 s: the lane offset
  // that went into the timecode placement comes out again and the measured correction takes its
  // place.
  return r - g->second;
}

double lane_relative_offset(const std::string& path, const Placements& placements, const LaneOffsets& lane_offsets,
                            const std::vector<FileMetadata>& files, const LaneVerdicts& lane_verdicts,
                            const std::string& reference_lane_id) {
  auto it = placements.find(path);
  if (it == placements.end()) return 0.0;
  const double o = it->second.offset_secs;
  if (it->second.origin == OffsetOrigin::unknown || it->second.origin == OffsetOrigin::reference) return o;

  std::optional<std::string> lane;
  std::set<std::string> visited;
  std::string at = path;
  // Follows phat_placed files from anchor to anchor until another origin turns up. insert().second
  // is false for a path already seen, so a ring of anchors ends the loop without a lane and the
  // stored offset is returned.
  while (visited.insert(at).second) {
    auto p = placements.find(at);
    if (p == placements.end()) break;
    if (p->second.origin == OffsetOrigin::phat_placed) {
      if (!p->second.anchor) break;
      at = *p->second.anchor;
      continue;
    }
    // The lane is that of the timecode file at the end of the chain, not of the file asked about.
    // If c is phat_placed at 12.0 s on b, and b is tc_derived on a lane whose shift is -1.5 s, c
    // comes out at 10.5 s. A chain that ends in a reference or manual file gets no shift.
    if (p->second.origin == OffsetOrigin::tc_derived) lane = lane_id_of_path(at, files);
    break;
  }
  if (!lane) return o;
  auto shift = lane_timecode_shift(*lane, lane_offsets, lane_verdicts, reference_lane_id);
  return shift ? o + *shift : o;
}

std::optional<double> start_tc_secs_if_usable(const FileMetadata& f, timebase::Rate label_rate) {
  // A label that is present but not usable counts as no timecode here; timecode_start_secs itself
  // does not make this check.
  if (!project::has_usable_timecode(f)) return std::nullopt;
  return timecode_start_secs(f, label_rate);
}

void sort_files_by_start_tc(std::vector<FileMetadata>& files, timebase::Rate label_rate) {
  // Start times are worked out once per file and paired with the index, so the sort moves small
  // keys instead of whole records.
  std::vector<std::pair<std::optional<double>, size_t>> keys;
  for (size_t i = 0; i < files.size(); ++i) keys.emplace_back(start_tc_secs_if_usable(files[i], label_rate), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
    if (x.first && y.first) return *x.first < *y.first;
    // Two files without a time compare as equal, which leaves them in input order: starts of none,
    // 20, none, 10 come out as 10, 20, none, none.
    return x.first.has_value() && !y.first.has_value();
  });
  std::vector<FileMetadata> sorted;
  sorted.reserve(files.size());
  // An index occurs once in keys, so no record is read after it was moved from. The vector takes
  // over new storage below: pointers into files taken before the call do not survive it.
  for (const auto& k : keys) sorted.push_back(std::move(files[k.second]));
  files = std::move(sorted);
}

void extend_path_set(std::set<std::string>& set, const std::vector<std::string>& paths) {
  set.insert(paths.begin(), paths.end());
}

std::vector<SyncFileOffset> build_file_offsets(const std::vector<FileMetadata>& files,
                                               const std::vector<SyncRefusal>& refusals,
                                               const Placements& placements, const LaneOffsets& lane_offsets,
                                               const LaneVerdicts& lane_verdicts, const std::string& reference_lane_id,
                                               const std::map<std::string, double>& drift) {
  std::vector<SyncFileOffset> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    SyncFileOffset e;
    e.file_path = f.path;
    // A refusal wins over a placement of the same file, and the entry is finished early, without
    // offset or drift. If a path was refused more than once, the first refusal supplies the
    // confidence.
    auto refusal = std::find_if(refusals.begin(), refusals.end(), [&](auto& r) { return r.file_path == f.path; });
    if (refusal != refusals.end()) {
      e.confidence = refusal->ncc;
      e.excluded = true;
      e.placement_method = PlacementMethod::manual_sync_required;
      e.offset_origin = OffsetOrigin::unknown;
      e.manual_sync_required = true;
      out.push_back(std::move(e));
      continue;
    }
    OffsetOrigin origin = OffsetOrigin::unknown;
    bool fallback = false;
    if (auto p = placements.find(f.path); p != placements.end()) {
      origin = p->second.origin;
      fallback = p->second.fallback;
      // This field takes the offset as the placement stores it; the lane shift goes only into
      // offset_frames and offset_ms below.
      e.lane_relative_offset_secs = p->second.offset_secs;
      e.confidence = p->second.ncc;
      if (origin_is_placed(origin)) {
        double t = lane_relative_offset(f.path, placements, lane_offsets, files, lane_verdicts, reference_lane_id);
        e.offset_frames = timebase::frames_at(t, rate_of(f));
        e.offset_ms = t * 1000.0;
      }
    }
    // Any known origin, the reference included, is reported as mst_root; a file with neither
    // refusal nor placement stays unknown.
    e.placement_method = origin == OffsetOrigin::unknown ? PlacementMethod::unknown : PlacementMethod::mst_root;
    e.offset_origin = origin;
    e.manual_sync_required = fallback;
    if (auto d = drift.find(f.path); d != drift.end()) e.placement_drift_secs = d->second;
    out.push_back(std::move(e));
  }
  return out;
}

double placement_confidence(const std::string& path, const Placements& placements) {
  std::string at = path;
  // Climbs from a timecode placement to what it was anchored on. Reaching the reference gives 100;
  // reaching another origin, or a file without an anchor, gives that file's ncc. The limit allows
  // 65 lookups, so anchors that form a ring end in 0.
  for (int step = 0; step <= 64; ++step) {
    auto p = placements.find(at);
    if (p == placements.end()) return 0.0;
    if (p->second.origin == OffsetOrigin::reference) return 100.0;
    if (p->second.origin != OffsetOrigin::tc_derived || !p->second.anchor) return p->second.ncc;
    at = *p->second.anchor;
  }
  return 0.0;
}

bool lane_pair_item_order(const LanePairItem& a, const LanePairItem& b, const std::vector<std::string>& names) {
  // Past this line both items are of the same kind, which is what allows b.positioned to be
  // dereferenced below.
  if (a.positioned.has_value() != b.positioned.has_value()) return a.positioned.has_value();
  if (a.positioned) {
    auto [ia, na] = *a.positioned;
    auto [ib, nb] = *b.positioned;
    if (na < nb) return true;
    if (nb < na) return false;
    // An index past the end of names reads as an empty text, so it sorts ahead of a non-empty name
    // with the same number.
    static const std::string none;
    const auto& x = ia < names.size() ? names[ia] : none;
    const auto& y = ib < names.size() ? names[ib] : none;
    return text_less(x, y);
  }
  if (a.first != b.first) return text_less(a.first, b.first);
  return text_less(a.second, b.second);
}

bool mst_endpoint_order(const MstEdge& x, const MstEdge& y) {
  // Puts the smaller endpoint first, so an edge stored as (z, c) is compared as (c, z) and comes
  // after (a, d). The two directions of one edge are equal.
  auto ordered = [](const MstEdge& e) { return text_less(e.b, e.a) ? std::pair{e.b, e.a} : std::pair{e.a, e.b}; };
  return ordered(x) < ordered(y);
}

std::optional<double> timecode_start_secs(const FileMetadata& f, timebase::Rate label_rate) {
  const auto start = timebase::media_start_of(media::start_facts(f), label_rate);
  if (!start) return std::nullopt;
  return start->day_secs();
}

bool any_file_has_timecode(const std::vector<FileMetadata>& files, timebase::Rate label_rate) {
  return std::any_of(files.begin(), files.end(),
                     [&](const auto& f) { return start_tc_secs_if_usable(f, label_rate).has_value(); });
}

std::vector<std::tuple<const FileMetadata*, double, double>> timecode_spans(const std::vector<FileMetadata>& files,
                                                                           timebase::Rate label_rate) {
  std::vector<std::tuple<const FileMetadata*, double, double>> out;
  for (const auto& f : files) {
    // The end is not wrapped at midnight: a start of 86390 s and 20 s of media end at 86410. The
    // pointers refer into files, so the spans hold only while that vector is left unchanged.
    if (auto s = start_tc_secs_if_usable(f, label_rate)) out.emplace_back(&f, *s, *s + f.duration_secs);
  }
  return out;
}

const FileMetadata* find_file_by_path(const std::string& path, const std::vector<FileMetadata>& files) {
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == path; });
  // The first match wins if a path occurs twice. The pointer refers into the caller's vector,
  // which must outlive it.
  return it == files.end() ? nullptr : &*it;
}

double duration_of_path(const std::string& path, const std::vector<FileMetadata>& files) {
  const auto* f = find_file_by_path(path, files);
  return f ? f->duration_secs : 0.0;
}

std::optional<std::string> lane_id_of_path(const std::string& path, const std::vector<FileMetadata>& files) {
  const auto* f = find_file_by_path(path, files);
  // An unknown path and a file without a lane give the same answer.
  return f ? f->lane_id : std::nullopt;
}

std::string lane_key_of(const FileMetadata& f) { return f.lane_id ? *f.lane_id : "file:" + f.path; }

double lane_offset_of(const FileMetadata& f, const LaneOffsets& lane_offsets) {
  auto it = lane_offsets.find(lane_key_of(f));
  return it == lane_offsets.end() ? 0.0 : it->second;
}

bool lane_pair_measured_by_timecode(const std::string& a, const std::string& b, const LaneVerdicts& verdicts) {
  auto it = verdicts.find(lane_pair_key(a, b));
  // tc_disagrees counts as measured too; phat_placed does not, and it is the one status that
  // lane_pair_trusted adds.
  return it != verdicts.end() &&
         (it->second.status == VerificationStatus::verified || it->second.status == VerificationStatus::tc_disagrees);
}

bool lane_pair_trusted(const std::string& a, const std::string& b, const LaneVerdicts& verdicts) {
  auto it = verdicts.find(lane_pair_key(a, b));
  if (it == verdicts.end()) return false;
  const auto st = it->second.status;
  return st == VerificationStatus::verified || st == VerificationStatus::tc_disagrees ||
         st == VerificationStatus::phat_placed;
}

bool same_parent_folder(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // Compares the paths as text without asking the disk, so two spellings of one folder differ. A
  // bare file name has an empty parent and matches nothing.
  auto pa = fs::path(a).parent_path(), pb = fs::path(b).parent_path();
  return !pa.empty() && !pb.empty() && pa == pb;
}

size_t common_prefix_chars(std::string_view a, std::string_view b) {
  // Bytes are compared first and characters counted afterwards. "é" (C3 A9) and "è" (C3 A8) share
  // the byte C3, but the next byte is a continuation byte, so the prefix backs off to 0.
  size_t bytes = 0;
  while (bytes < a.size() && bytes < b.size() && a[bytes] == b[bytes]) ++bytes;
  // Count whole characters only: back off a shared partial sequence.
  while (bytes > 0 && bytes < a.size() && (static_cast<unsigned char>(a[bytes]) & 0xC0) == 0x80) --bytes;
  size_t chars = 0;
  for (size_t i = 0; i < bytes; ++i) chars += (static_cast<unsigned char>(a[i]) & 0xC0) != 0x80;
  return chars;
}

bool look_like_one_recorder(const FileMetadata& a, const FileMetadata& b) {
  return same_parent_folder(a.path, b.path) || common_prefix_chars(a.filename, b.filename) >= 3;
}

std::vector<const FileMetadata*> remove_listed(const std::vector<const FileMetadata*>& list,
                                               const std::vector<const FileMetadata*>& other) {
  std::set<const FileMetadata*> drop(other.begin(), other.end());
  std::vector<const FileMetadata*> out;
  for (auto* f : list)
    if (!drop.count(f)) out.push_back(f);
  return out;
}

}  // namespace tobrel::sync
