// The Performance, Circled and Lines tiers of a script of logged slates, put together from the
// find-all pass's per-slate results, and the notes that head the Lines tier.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "common/text.hpp"
#include "export/stringouts/scripted_stringouts.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

// Compared with each result's instrument to choose the wording of the note on line bounds.
constexpr std::string_view k_aligner_instrument = "script-first aligner";

}  // namespace

bool performance_record_order(const FindAllResult& a, const FindAllResult& b) {
  if (a.smallest_line.has_value() != b.smallest_line.has_value()) return a.smallest_line.has_value();
  if (a.smallest_line && *a.smallest_line != *b.smallest_line) return *a.smallest_line < *b.smallest_line;
  return slate_label_order(a.group_name, b.group_name);
}

// Walks the lines in script order and asks `collect` for each line's clips, which are laid out in
// the order it returns them.
void build_lines_tier(ScriptStringouts& out, const ScriptRecord& script, double fps,
                      const std::function<std::vector<const LineClip*>(const ScriptLine&)>& collect) {
  std::vector<PerformancePiece> pieces;
  for (const auto& line : script.lines) {
    bool first = true;
    for (const LineClip* c : collect(line)) {
      const int64_t frames = timebase::frame_range(c->clip.in_secs, c->clip.out_secs, fps).length();
      // Skipped before `first` is cleared, so the line's heading moves on to the next clip that
      // fills at least one frame.
      if (frames < 1) continue;
      PerformancePiece piece;
      piece.clip = c->clip;
      // The heading goes in ahead of the clip's own marker, both at offset 0 of the piece.
      if (first)
        piece.markers.push_back(
            {fmt::format("— Line {} —", line.number), text::trim_unicode(line.text), 0, k_kind_plain});
      piece.markers.push_back({c->label, fmt::format("line {}", line.number), 0, c->clip.kind});
      piece.length_frames = frames;
      piece.gap = true;
      piece.circled = c->circled;
      piece.bsf = c->bsf;
      pieces.push_back(std::move(piece));
      // Counts the line once, at its first laid-out clip; a line whose clips are all under a frame
      // is not counted.
      if (first) ++out.lines_with_clips;
      first = false;
    }
  }
  out.lines_clip_count = pieces.size();
  out.lines = lay_out_pieces(pieces, fps);
}

// Takes `results` by value and moves them into the output at the very end; until then the steps
// refer to them by index or pointer.
void build_slate_tiers(ScriptStringouts& out, const ScriptRecord& script, std::vector<FindAllResult> results,
                       double fps) {
  // Sorts indexes and leaves `results` as given, because the Circled tier, the notes and the
  // stored records follow the given order while Performance follows the sorted one.
  std::vector<size_t> order(results.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return performance_record_order(results[a], results[b]); });

  std::vector<PerformancePiece> performance;
  for (size_t i : order)
    performance.insert(performance.end(), results[i].pieces.begin(), results[i].pieces.end());
  out.performance = lay_out_pieces(performance, fps);

  std::vector<PerformancePiece> circled, bsf;
  for (const auto& r : results)
    for (const auto& p : r.pieces) {
      // A piece that is both circled and BSF lands in the circled list only, so it cannot appear
      // twice in the tier.
      if (!p.circled && !p.bsf) continue;
      PerformancePiece copy = p;
      copy.gap = !copy.markers.empty();
      (p.circled ? circled : bsf).push_back(std::move(copy));
    }
  // The heading is needed only to part the two groups. With BSF pieces alone the tier stays empty,
  // because they are joined on in this branch.
  if (!circled.empty() && !bsf.empty()) {
    auto& markers = bsf.front().markers;
    markers.insert(markers.begin(), PieceMarker{"— BSF —", "", 0, k_kind_plain});
    circled.insert(circled.end(), bsf.begin(), bsf.end());
  }
  out.circled = lay_out_pieces(circled, fps);

  // A shared display name takes the later position.
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < order.size(); ++i) position[results[order[i]].group_name] = i;
  // Points into `results`, so nothing may move or resize them while the Lines tier is being built.
  struct Keyed {
    const LineClip* clip;
    size_t position;
    const std::string* name;
  };
  build_lines_tier(out, script, fps, [&](const ScriptLine& line) {
    std::vector<Keyed> found;
    for (const auto& r : results)
      for (const auto& c : r.line_clips)
        if (c.line_number == line.number) found.push_back({&c, position[r.group_name], &r.group_name});
    // Clips for one line follow their slate's Performance position, then roll, then read start.
    // Stable sorting keeps full ties in the order they were found.
    std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) {
      if (a.position != b.position) return a.position < b.position;
      if (a.clip->roll_index != b.clip->roll_index) return a.clip->roll_index < b.clip->roll_index;
      if (a.clip->read_start_secs < b.clip->read_start_secs) return true;
      if (b.clip->read_start_secs < a.clip->read_start_secs) return false;
      return *a.name < *b.name;
    });
    std::vector<const LineClip*> clips;
    for (const auto& k : found) clips.push_back(k.clip);
    return clips;
  });

  if (out.lines_clip_count > 0) {
    const size_t aligned = static_cast<size_t>(std::count_if(
        results.begin(), results.end(), [](const FindAllResult& r) { return r.instrument == k_aligner_instrument; }));
    // Three wordings by how many results used the aligner: with three results, 3 takes the first,
    // 1 or 2 the second, 0 the third.
    if (aligned == results.size())
      out.lines_notes.push_back(
          "line pulls ship at the aligner's measured bounds; the Performance tier's verified edges are the "
          "listening-checked cut");
    else if (aligned > 0)
      out.lines_notes.push_back(
          "line pulls ship at each scene's span instrument's bounds (`spans:` names it per scene); the Performance "
          "tier's verified edges are the listening-checked cut");
    else
      out.lines_notes.push_back(
          "line pulls ship at transcript bounds; the Performance tier's verified edges are the listening-checked cut");
  }
  for (const auto& r : results)
    for (const auto& label : r.recovered_labels)
      out.lines_notes.push_back(fmt::format(
          "{} · {} was recovered by listening and carries no per-line spans — it ships in — Performance only",
          r.group_name, label));
  // Reads the refusals already stored in `out`, so the Takes tier has to be built into it before
  // this call for them to be repeated here.
  for (const auto& note : out.refused_roll_notes) {
    std::string_view text = note;
    if (text.starts_with(k_notes_prefix)) text.remove_prefix(std::string_view(k_notes_prefix).size());
    out.lines_notes.push_back(fmt::format("{} — nothing to pull", text));
  }
  size_t unlogged = 0;
  for (const auto& r : results) unlogged += r.counts.unlogged_shipped;
  if (unlogged > 0) {
    // Number agreement: 1 gives "1 unlogged read answers … ships", 2 gives "2 unlogged reads
    // answer … ship".
    const bool one = unlogged == 1;
    out.lines_notes.push_back(fmt::format("{} unlogged read{} answer{} to no logged take and ship{} in — Performance only",
                                          unlogged, one ? "" : "s", one ? "s" : "", one ? "s" : ""));
  }
  // Must stay last, since the sorting, the tiers and the notes above all read `results`.
  out.records = std::move(results);
}

}  // namespace tobrel::export_
