// The Performance and Lines tiers of a script read from a document: every read the performance
// document heard on the rolls of the groups that refer to it, cut at its resets and named
// ("read 3", "full read", "pickup L4–L9", "false start L2").
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "export/stringouts/scripted_stringouts.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Converted to seconds by dividing by the frame rate: at 25 fps the 12 frames become 0.48 s on
// either side of a span.
constexpr double k_pad_frames = 12.0;

// Seconds on sync's clock, already padded and held inside the asset. A window may still come out
// empty, so each user checks its length in frames before cutting.
struct ClipWindow {
  double in = 0;
  double out = 0;
};

// The state of one script's build. `read_counter` and `lines_read` run on across rolls and groups,
// so one instance has to serve the whole build or the read numbers would start again at 1. It is
// initialised by position, so the order of the fields matters.
struct DocumentRoad {
  ScriptStringouts& out;
  const ScriptRecord& script;
  std::vector<std::string>& notes;
  double fps = 25;
  double pad = k_pad_frames / 25;
  size_t read_counter = 0;
  std::set<uint32_t> lines_read;

  int64_t frames_of(const ClipWindow& w) const { return timebase::frame_range(w.in, w.out, fps).length(); }

  // Holds only when each paired line is listed as a false start; one line that isn't makes the
  // whole performance a read. The lookup key is the line number with the span's own start, so the
  // unpadded transcript time must be used here. Without pairs the answer is false.
  static bool is_false_start(const ScriptPerformance& p, const DocumentTakeResult& entry) {
    const size_t pairs = std::min(p.line_numbers.size(), p.read_spans.size());
    if (pairs == 0) return false;
    for (size_t i = 0; i < pairs; ++i)
      if (!entry.false_starts.count({p.line_numbers[i], p.read_spans[i].first})) return false;
    return true;
  }

  std::string read_label(const ScriptPerformance& p, bool false_start) const {
    if (p.line_numbers.empty()) return {};
    const uint32_t first = p.line_numbers.front(), last = p.line_numbers.back();
    if (false_start) return fmt::format("false start L{}", first);
    if (p.line_numbers.size() >= script.lines.size()) return "full read";
    std::string text = first == last ? fmt::format("L{}", first) : fmt::format("L{}–L{}", first, last);
    return first == 1 ? text : fmt::format("pickup {}", text);
  }

  // Turns one roll's performances into pieces, read entries and line clips, all appended to the
  // group's `record`. `heard_roll` is set here but never cleared, so a single heard roll marks the
  // whole group.
  void roll(const ExportGroup& group, const ExportFile& file, size_t roll_index, const ExportAssetEntry& asset,
            const DocumentTakeResult& entry, const ExportTimelineState& media, FindAllResult& record, bool& heard_roll) {
    // The reads are on the transcript's clock; the clips are cut on sync's.
    const timebase::FileClocks clocks =
        placed_file_clocks(group, media, asset, lookup_named_value(group.tc_corrections, file.path));
    auto on_clip = [&](double t) { return timebase::rec_of(clocks, timebase::DaySecs{t}).secs; };
    // Pads after the change of clock, then clamps to the asset so the pad can't reach past the
    // media. At 25 fps, with an asset starting at 100 s, a span mapped to 100.2 s would begin at
    // 99.72 s and is held at 100 s.
    auto window = [&](double s, double e) {
      return ClipWindow{std::max(on_clip(s) - pad, asset.start_secs),
                        std::min(on_clip(e) + pad, asset.start_secs + asset.duration_secs)};
    };
    const StringoutClip base = clip_for_media(group, asset);
    auto cut = [&](const ClipWindow& w) {
      StringoutClip c = base;
      c.in_secs = c.window_start_secs = w.in;
      c.out_secs = c.window_end_secs = w.out;
      c.kind = k_kind_plain;
      return c;
    };
    for (const ScriptPerformance& p : entry.performances) {
      const bool false_start = is_false_start(p, entry);
      std::vector<TimeSpan> spans(p.read_spans.begin(), p.read_spans.end());
      // Merged with the same pad the windows use; the removed time below counts on that pad too,
      // so the two must change together.
      const std::vector<TimeSpan> merged = merge_read_spans(spans, pad);
      std::vector<ClipWindow> windows;
      for (const auto& [s, e] : merged)
        if (ClipWindow w = window(s, e); frames_of(w) >= 1) windows.push_back(w);
      // Leaves before the counter moves, so a performance with nothing to place uses up no read
      // number.
      if (windows.empty()) continue;

      // False starts draw from the same counter as reads, so the numbers follow the order of
      // placing.
      const size_t n = ++read_counter;
      const std::string read_name = fmt::format("read {}", n);
      const std::string sequence_label = fmt::format("{} · read {}", script.title, n);
      if (false_start) {
        ++out.document_counts.false_starts;
      } else {
        ++out.document_counts.reads;
        const size_t pairs = std::min(p.line_numbers.size(), p.read_spans.size());
        for (size_t i = 0; i < pairs; ++i)
          if (entry.recovered_reads.count({p.line_numbers[i], p.read_spans[i].first}))
            ++out.document_counts.confirmed_line_reads;
      }
      // What is cut out between two spans is their gap less the pad kept on each side. At 25 fps,
      // a span ending at 10 s and the next starting at 13 s remove 3 - 0.96 = 2.04 s.
      double removed = 0;
      for (size_t i = 1; i < merged.size(); ++i) removed += merged[i].first - merged[i - 1].second - 2 * pad;
      record.counts.pieces_placed += windows.size();
      // Can't wrap below zero: a performance without windows has already been skipped.
      record.counts.resets_removed += windows.size() - 1;
      record.interior_secs += removed;

      std::string label = read_label(p, false_start);
      if (windows.size() > 1)
        label = join_with_dot(label, fmt::format("{} removed ({} s)", windows.size() == 2 ? "reset" : "resets",
                                                 format_tenths(removed)));
      for (size_t i = 0; i < windows.size(); ++i) {
        PerformancePiece piece;
        piece.clip = cut(windows[i]);
        piece.clip.display_name = sequence_label;
        piece.length_frames = frames_of(windows[i]);
        // Only the first piece of a read carries the gap and the marker; the pieces after a reset
        // continue the same read.
        piece.gap = i == 0;
        if (i == 0) piece.markers.push_back({read_name, label, 0, k_kind_plain});
        record.pieces.push_back(std::move(piece));
      }
      PassRead read;
      read.label = sequence_label;
      read.note = label;
      read.roll_path = file.path;
      read.line_numbers = p.line_numbers;
      read.kind = false_start ? "false_start" : "read";
      // The read entry keeps the transcript's times, unpadded, unlike the clips.
      read.start_secs = p.start_secs;
      read.end_secs = p.end_secs;
      for (size_t i = 0; i < std::min(p.line_numbers.size(), p.read_spans.size()); ++i)
        read.line_windows.emplace_back(p.line_numbers[i], p.read_spans[i].first, p.read_spans[i].second);
      record.reads.push_back(std::move(read));
      // A false start is placed and recorded as a read entry, but gives no line clips and doesn't
      // count its lines as read.
      if (false_start) continue;
      const size_t pairs = std::min(p.line_numbers.size(), p.read_spans.size());
      for (size_t i = 0; i < pairs; ++i) {
        // Entered before the length test, so a line counts as read even when its window is too
        // short to give a clip.
        lines_read.insert(p.line_numbers[i]);
        const ClipWindow w = window(p.read_spans[i].first, p.read_spans[i].second);
        if (frames_of(w) < 1) continue;
        LineClip c;
        c.line_number = p.line_numbers[i];
        c.in_secs = w.in;
        c.out_secs = w.out;
        c.label = sequence_label;
        c.clip = cut(w);
        c.roll_index = roll_index;
        c.read_start_secs = p.start_secs;
        record.line_clips.push_back(std::move(c));
      }
    }
    ++out.document_counts.rolls;
    if (entry.heard) {
      ++out.document_counts.rolls_heard;
      heard_roll = true;
    } else {
      ++out.document_counts.rolls_matched;
    }
  }
};

}  // namespace

// Builds one record per group that uses the script, then lays the Performance tier from the pieces
// of all records and the Lines tier from their line clips. The records must be complete before
// either tier is built.
void build_document_stringouts(ScriptStringouts& out, const ScriptRecord& script,
                               const std::vector<ExportGroup>& groups, const PerformanceDocument& document,
                               const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                               std::vector<std::string>& notes) {
  DocumentRoad road{out, script, notes, media.default_rate, k_pad_frames / media.default_rate, 0, {}};
  const double fps = media.default_rate;
  for (const ExportGroup& group : groups) {
    if (!name_in_use(group.files, script.id)) continue;
    std::vector<const ExportFile*> rolls;
    for (const auto& f : group.files)
      if (file_names_script(f, script.id)) rolls.push_back(&f);
    // The sorted position becomes `roll_index`, which later orders the line clips; skipped rolls
    // leave harmless holes, as the index is only compared.
    std::stable_sort(rolls.begin(), rolls.end(),
                     [&](const ExportFile* a, const ExportFile* b) { return roll_file_order(fps, *a, *b); });
    FindAllResult record;
    record.group_name = group.id;
    record.sequence_name = fmt::format("{} · {} — Performance", script.title, name_or_unnamed(group.subject_name));
    bool heard_roll = false;
    for (size_t i = 0; i < rolls.size(); ++i) {
      const ExportFile& file = *rolls[i];
      const ExportAssetEntry* asset = resolve_track_file(group.id, file.path, media, tracks);
      if (!asset) {
        notes.push_back(fmt::format("{}{} roll {} has no placeable audio asset and is not in this script's stringout",
                                    k_notes_prefix, script.title, file.filename));
        continue;
      }
      const StringoutClip whole = clip_for_media(group, *asset);
      if (timebase::frame_range(whole.in_secs, whole.out_secs, fps).empty()) continue;
      const auto it = document.takes.find({script.id, group.id, file.path});
      if (it == document.takes.end()) continue;
      // A take without usable performances is counted as unusable, while a missing take or an
      // empty list passes without a count.
      if (!it->second.has_performances) {
        ++out.document_counts.rolls_unusable;
        continue;
      }
      if (it->second.performances.empty()) continue;
      road.roll(group, file, i, *asset, it->second, media, record, heard_roll);
    }
    if (record.pieces.empty() && record.line_clips.empty()) continue;
    record.instrument = heard_roll ? "decoded audio" : "transcript matcher";
    record.stringout = lay_out_pieces(record.pieces, fps);
    out.records.push_back(std::move(record));
  }
  // A set's size, so a line read in several takes or groups counts once.
  out.document_counts.lines_read = road.lines_read.size();

  // Laid out afresh from the pieces, because each group's own string-out was laid out on its own.
  std::vector<PerformancePiece> performance;
  for (const auto& r : out.records) performance.insert(performance.end(), r.pieces.begin(), r.pieces.end());
  out.performance = lay_out_pieces(performance, fps);

  // Points into the records' clip lists, so `out.records` must not grow or be reordered while the
  // Lines tier is being built.
  struct Keyed {
    const LineClip* clip;
    size_t record;
  };
  build_lines_tier(out, script, fps, [&](const ScriptLine& line) {
    std::vector<Keyed> found;
    for (size_t r = 0; r < out.records.size(); ++r)
      for (const auto& c : out.records[r].line_clips)
        if (c.line_number == line.number) found.push_back({&c, r});
    // A line's clips follow group order, then roll order, then the start of the read, which is
    // only comparable within one roll.
    std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) {
      if (a.record != b.record) return a.record < b.record;
      if (a.clip->roll_index != b.clip->roll_index) return a.clip->roll_index < b.clip->roll_index;
      return a.clip->read_start_secs < b.clip->read_start_secs;
    });
    std::vector<const LineClip*> clips;
    for (const auto& k : found) clips.push_back(k.clip);
    return clips;
  });

  // The wording depends on how many records carry "decoded audio", the exact text set above: with
  // three records, three heard gives the first note, one or two the second, none the third.
  if (out.lines_clip_count > 0) {
    const size_t heard = static_cast<size_t>(std::count_if(out.records.begin(), out.records.end(), [](const auto& r) {
      return r.instrument == "decoded audio";
    }));
    if (heard == out.records.size())
      out.lines_notes.push_back("line pulls ship at the aligner's measured bounds, exactly as the reads do");
    else if (heard > 0)
      out.lines_notes.push_back("line pulls ship at each scene's span instrument's bounds, exactly as the reads do");
    else
      out.lines_notes.push_back("line pulls ship at the transcript's bounds, exactly as the reads do");
  }
}

}  // namespace tobrel::export_
