// Lane-pair measurement: every lane against the reference lane, by a short window on the
// timecode clock when both lanes carry distinct timecode, otherwise by whole-file audio.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "commands/metadata/ffprobe_reader.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/score_ties.hpp"
#include "project/stp_project.hpp"
#include "sync/engine_state.hpp"
#include "sync/sync_audio.hpp"

namespace tobrel::sync {

namespace {

// Measures one offset and one verification per non-reference lane and leaves both in the shared
// SyncEngineState. measure_lane_pairs is the entry: it loads the whole-file audio the first
// measurements need, then hands each lane to measure_tc_verified or measure_phat_unbounded. Both
// start from a cautious verdict (ambiguous or manual_sync) and raise it only when the correlation
// peak reaches k_floor_sync. Failed reads, empty lanes and weak peaks therefore still give a
// stored result, whose status says how far its offset counts.
LanePairMeasurement verdict(double offset, VerificationStatus status, bool tc_present) {
  LanePairMeasurement m;
  m.lane_offset_secs = offset;
  m.verification.status = status;
  m.verification.tc_present = tc_present;
  return m;
}

const FileMetadata* first_with_usable_tc(const SyncLane& lane) {
  for (const auto& f : lane.files)
    if (project::has_usable_timecode(f)) return &f;
  return nullptr;
}

// A stretch of one file's sound at 8 kHz, through a file of its own in the process's private
// temporary folder: two groups measured at the same time never share a name.
// A failure to read it is noted against the file.
Result<std::vector<double>> window_samples(SyncEngineState& s, const FileMetadata& f, double start, double dur) {
  // With audio reading switched off this fails without a note in unread_audio, because nothing is
  // wrong with the file itself.
  if (!s.options.read_audio) return fail("audio not read");
  auto out = files::unique_temp_file("v2_tc_", ".raw");
  if (!out) {
    s.unread_audio.note(f.path, out.error());
    return fail(std::move(out).error());
  }
  auto made = extract_sync_pcm(f.path, out->string(), start, dur);
  // A starting value only: the read result replaces it when extraction worked, the extraction
  // error when it did not.
  Result<std::vector<double>> pcm = fail("not extracted");
  if (made) pcm = read_pcm_file(out->string());
  std::error_code ec;
  // Removed before the errors are sorted out, so a failed extraction or read leaves no raw file
  // behind. The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove(*out, ec);
  if (!made) pcm = fail(std::move(made).error());
  if (!pcm) s.unread_audio.note(f.path, pcm.error());
  return pcm;
}

// None for a run that was read, so the failure log shows which of the two sides broke.
std::optional<std::string> error_of(const Result<std::vector<double>>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

}  // namespace

// Cuts the same two seconds of timecode out of one file per lane and correlates them: a peak near
// zero lag confirms the timecode, a distant one corrects it. Only the first file with usable
// timecode in each lane is tried. Without a long enough overlap between those two the answer is
// ambiguous at offset 0.
LanePairMeasurement measure_tc_verified(SyncEngineState& s, const SyncLane& ref_lane, const SyncLane& lane) {
  const auto* r = first_with_usable_tc(ref_lane);
  const auto* l = first_with_usable_tc(lane);
  const auto ambiguous = [](double offset) { return verdict(offset, VerificationStatus::ambiguous, true); };
  if (!r || !l) return ambiguous(0.0);
  auto tc_r = timecode_start_secs(*r, s.label_rate), tc_l = timecode_start_secs(*l, s.label_rate);
  if (!tc_r || !tc_l) return ambiguous(0.0);
  const double tc_implied = *tc_r - *tc_l;
  const double start = std::max(*tc_r, *tc_l);
  const double end = std::min(*tc_r + r->duration_secs, *tc_l + l->duration_secs);
  // The overlap must last at least 4 s. That keeps the 2 s window, centred in it, at least 1 s
  // away from either end of the overlap, so both seeks below are positive.
  if (end - start - 2.0 < 2.0) return ambiguous(0.0);

  // Example: the reference starts at 100 s and runs 60 s, the lane starts at 130 s and runs 100 s.
  // The overlap is 130 to 160, w0 is 144, and the reads begin 44 s into the reference and 14 s
  // into the lane.
  const double w0 = (start + end) / 2.0 - 1.0;
  auto a = window_samples(s, *r, w0 - *tc_r, 2.0);
  auto b = window_samples(s, *l, w0 - *tc_l, 2.0);
  if (!a || !b) {
    logf("[V2 LANE-PAIR]", "TC-verify extraction failed: ref={} other={} — returning Ambiguous with tc_implied={:.3f}s",
         media::debug_text(error_of(a)), media::debug_text(error_of(b)), tc_implied);
    return ambiguous(tc_implied);
  }
  // An extraction that succeeds but yields no samples has nothing to correlate; the timecode
  // offset is kept, unconfirmed.
  if (a->empty() || b->empty()) return ambiguous(tc_implied);

  auto peak = phat_measure(*a, *b, k_sync_rate, LagWindow{-1.0, 1.0});
  const double peak_secs = peak.lag_samples / k_sync_rate;
  // The higher of the two rates gives the shorter frame and so the stricter tolerance.
  const double fps = std::max(rate_of(*r), rate_of(*l));
  const double frame = fps > 0 ? 1.0 / fps : 1.0 / timebase::k_default_rate_figure;
  const double frames = std::fabs(peak_secs) / std::max(frame, 1e-9);
  logf("[V2 LANE-PAIR]", "TC-verify {} ↔ {} | tc_implied={:.3f}s peak_secs={:.4f}s ({:.2f}f) ncc={:.4f}", ref_lane.id,
       lane.id, tc_implied, peak_secs, frames, peak.ncc);

  // Below the floor this goes back as ambiguous, still carrying the peak height and the frame
  // distance for whoever inspects it.
  LanePairMeasurement m = ambiguous(tc_implied);
  m.verification.ncc = peak.ncc;
  m.verification.tc_phat_disagreement_frames = frames;
  if (peak.ncc < k_floor_sync) return m;
  // At 25 fps a frame is 0.04 s and the limit 0.06 s: a peak at 0.05 s is verified and the offset
  // stays exactly tc_implied, while one at 0.08 s (2 frames) is a disagreement and moves the
  // offset.
  if (std::fabs(peak_secs) < 1.5 * frame) {
    m.verification.status = VerificationStatus::verified;
  } else {
    m.verification.status = VerificationStatus::tc_disagrees;
    m.lane_offset_secs = tc_implied + peak_secs;
    m.verification.measured_correction_secs = -peak_secs;
  }
  return m;
}

// Tries the two first files, then every other pairing of the lanes' files if that peak is too
// weak. A lane without files, or a best peak under the floor, gives manual_sync at offset 0.
LanePairMeasurement measure_phat_unbounded(SyncEngineState& s, const SyncLane& ref_lane, const SyncLane& lane) {
  const auto manual = verdict(0.0, VerificationStatus::manual_sync, false);
  if (ref_lane.files.empty() || lane.files.empty()) return manual;
  const auto& rf = ref_lane.files.front();
  const auto& of = lane.files.front();
  // Both are asked before the test, so the log can name the state of each side.
  const bool rf_ok = s.audio(rf), of_ok = s.audio(of);

  const FileMetadata* pr = &rf;
  const FileMetadata* pl = &of;
  PhatPeak peak;
  // Marks that nothing has been measured yet. Real peak heights are clamped to 0 to 1, so a
  // negative value cannot come from a correlation.
  peak.ncc = -1.0;
  if (rf_ok && of_ok) {
    peak = s.measure_whole(rf.path, of.path, std::nullopt);
  } else {
    logf("[V2 LANE-PAIR]", "PHAT-unbounded no usable audio: ref={} ({}) other={} ({})", rf.path,
         rf_ok ? "ok" : "extract failed or empty", of.path, of_ok ? "ok" : "extract failed or empty");
  }
  // The first files of two lanes need not share any sound (a camera that starts rolling during
  // the recorder's second file). Judge the lanes on the best pair of their files instead, so a
  // group whose files all overlap somewhere is not declared unsyncable.
  if (peak.ncc < k_floor_sync) {
    const double first_ncc = peak.ncc;
    std::vector<const FileMetadata*> wanted;
    for (const auto* l : {&ref_lane, &lane})
      for (const auto& f : l->files) wanted.push_back(&f);
    s.prefetch_audio(wanted);
    for (const auto& r : ref_lane.files) {
      if (!s.audio(r)) continue;
      for (const auto& l : lane.files) {
        // The first pair was already tried above; files are compared by address, which works
        // because all references point into the lanes' own lists.
        if ((&r == &rf && &l == &of) || !s.audio(l)) continue;
        auto p = s.measure_whole(r.path, l.path, std::nullopt);
        if (scores::clearly_above(p.ncc, peak.ncc, scores::k_correlation_tolerance)) {
          peak = p;
          // pr and pl follow the winning peak, so the timecodes read further down belong to the
          // files that gave the lag.
          pr = &r;
          pl = &l;
        }
      }
    }
    if (pr != &rf || pl != &of)
      logf("[V2 LANE-PAIR]", "PHAT-unbounded {} ↔ {} | first files share no usable sound (ncc={:.4f}); judged on rf={} of={} ncc={:.4f}",
           ref_lane.id, lane.id, std::max(first_ncc, 0.0), pr->path, pl->path, peak.ncc);
  }
  // Still negative means no pair had audio on both sides. A weak but real peak passes this point
  // so that it is logged before the floor rejects it.
  if (peak.ncc < 0.0) return manual;

  // Whole-file lags count samples at k_mst_rate, not at the k_sync_rate used for the timecode
  // windows.
  const double peak_secs = peak.lag_samples / k_mst_rate;
  const double lane_offset = -peak_secs;
  auto tc_r = timecode_start_secs(*pr, s.label_rate), tc_l = timecode_start_secs(*pl, s.label_rate);
  logf("[V2 LANE-PAIR]", "PHAT-unbounded {} ↔ {} | picked rf={} of={} | tc_aware={} | peak_secs={:.4f}s lane_offset={:.4f}s ncc={:.4f}",
       ref_lane.id, lane.id, pr->path, pl->path, false, peak_secs, lane_offset, peak.ncc);
  if (peak.ncc < k_floor_sync) return manual;
  LanePairMeasurement m = verdict(lane_offset, VerificationStatus::phat_placed, false);
  m.verification.ncc = peak.ncc;
  if (tc_r && tc_l) m.verification.measured_correction_secs = *tc_r - *tc_l - peak_secs;
  return m;
}

// A reference lane must have been chosen before this runs, since it is dereferenced at once.
void measure_lane_pairs(SyncEngineState& s) {
  const auto& ref = *s.reference_lane();
  const bool ref_distinct = lane_has_distinct_tc(ref.files, s.label_rate);
  std::vector<const FileMetadata*> wanted;
  for (const auto& lane : s.lanes) {
    if (lane.id == s.reference_lane_id || lane.files.empty() || ref.files.empty()) continue;
    // The same test as in the measuring loop below; keep the two in step. Lanes on the timecode
    // path read only short windows, so loading their whole files here would be wasted work.
    if (ref_distinct && lane_has_distinct_tc(lane.files, s.label_rate)) continue;
    wanted.push_back(&ref.files.front());
    wanted.push_back(&lane.files.front());
  }
  s.prefetch_audio(wanted);
  for (const auto& lane : s.lanes) {
    if (lane.id == s.reference_lane_id) continue;
    LanePairMeasurement m;
    if (ref_distinct && lane_has_distinct_tc(lane.files, s.label_rate)) {
      s.note(fmt::format("[V2 SYNC] {} ↔ {}: TC-verifiable, calling measure_tc_verified", ref.id, lane.id));
      m = measure_tc_verified(s, ref, lane);
    } else {
      s.note(fmt::format("[V2 SYNC] {} ↔ {}: TC missing/non-distinct, calling measure_phat_unbounded", ref.id, lane.id));
      m = measure_phat_unbounded(s, ref, lane);
    }
    logf("[V2 SYNC]", "  pair {}::{} → offset={:.3f}s ncc={:.4f} status={}", ref.id, lane.id, m.lane_offset_secs,
         m.verification.ncc, verdict_name(m.verification.status));
    // Stored whatever the status, so an offset of 0 may mean "not measured"; the verdict under the
    // pair key, reference id first, tells the two apart.
    s.lane_offsets[lane.id] = m.lane_offset_secs;
    s.lane_verdicts[lane_pair_key(ref.id, lane.id)] = m.verification;
  }
}

}  // namespace tobrel::sync
