/*
 * Resolves card rows to clips on actual media files and builds the manifest items that list them.
 * A select row goes from its unit window or transcript lines through tail listening, edge
 * refinement and the removal notes, and is then fitted to a covering file, given handles and
 * snapped to frames. resolve_analysis_items splits that clip by coverage, or in other modes fits
 * the row's stored bite window to a file without handles. A row that cannot be resolved gets a
 * note and no item, and takes up no time on the running timeline offset.
 */
#include "export/stringouts/row_resolution.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "align/edge_callers.hpp"
#include "align/evidence.hpp"
#include "common/text.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/card_rows.hpp"
#include "export/passes/clip_edges.hpp"
#include "export/stringouts/coverage_split.hpp"
#include "export/passes/covering_files.hpp"
#include "export/text/stringout_text.hpp"
#include "export/text/time_spans.hpp"
#include "export/stringouts/interior_removal.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/stringouts/segment_window.hpp"
#include "export/passes/tail_listening.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

constexpr size_t k_summary_chars = 50;

// The finite checks matter because an infinite end would pass the comparison on its own. A window
// of zero length is invalid too.
bool valid_window(const std::pair<double, double>& w) {
  return std::isfinite(w.first) && std::isfinite(w.second) && w.second > w.first;
}

}  // namespace

// A valid `unit_window` decides the edges in place of the row's lines, but the lines must still be
// in range because the removal plans work from them. An empty result means there is no clip for
// the row.
std::optional<StringoutClip> resolve_transcript_lines(const CardEntry& row, const std::vector<ExportGroup>& groups,
                                                      const ExportTimelineState& state, int64_t handle_frames,
                                                      std::vector<std::string>& notes,
                                                      std::optional<std::pair<double, double>> unit_window) {
  const ExportGroup* group = nullptr;
  for (const auto& g : groups) {
    if (g.id == row.group_id) {
      group = &g;
      break;
    }
  }
  if (!group) {
    notes.push_back(fmt::format("RESOLVE FAIL: no group for group_id={}", row.group_id));
    return std::nullopt;
  }
  const std::string& who = group->subject_name;
  if (!group->transcript) {
    notes.push_back(fmt::format("RESOLVE FAIL: no transcript for {}", who));
    return std::nullopt;
  }
  const auto& lines = group->transcript->lines;
  if (row.lines.size() < 2) {
    notes.push_back(fmt::format("RESOLVE FAIL: lines.len()={} for {} (need 2)", row.lines.size(), who));
    return std::nullopt;
  }
  const uint64_t l0 = row.lines[0];
  const uint64_t l1 = row.lines[1];
  if (l0 > l1) {
    notes.push_back(fmt::format("RESOLVE FAIL: line_start={} > line_end={} for {}", l0, l1, who));
    return std::nullopt;
  }
  // Together with the order check above, this puts both line numbers inside the transcript, which
  // the direct indexing further down relies on.
  if (l1 >= lines.size()) {
    notes.push_back(fmt::format("RESOLVE FAIL: line_end={} >= transcript.lines.len()={} for {}", l1, lines.size(), who));
    return std::nullopt;
  }
  const auto subject_lines = subject_lines_in_range(lines, l0, l1);

  // A given window that is empty or not finite is ignored, and the transcript lines decide
  // instead.
  const bool unit_given = unit_window && valid_window(*unit_window);
  double f = 0.0;
  double g = 0.0;
  if (unit_given) {
    std::tie(f, g) = *unit_window;
  } else if (!subject_lines.empty()) {
    const auto settle = settle_segment_lines(*group, subject_lines);
    note_line_decisions(settle, who, notes);
    f = settle.start;
    g = settle.end;
    // The content start can only move the clip's start later, and must lie strictly inside the
    // settled lines. For lines settled at 50–80, a value of 53 starts the clip there and notes 3
    // s, while 49 or 80 changes nothing.
    if (row.content_start_secs && std::isfinite(*row.content_start_secs) && settle.start < *row.content_start_secs &&
        *row.content_start_secs < settle.end) {
      f = *row.content_start_secs;
      note_content_start(true, who, notes, f - settle.start);
    }
  } else {
    // With no subject lines in the range there is nothing to settle, so the raw stamps of the
    // first and last line are used.
    f = lines[l0].start_secs;
    g = lines[l1].end_secs;
  }

  std::optional<std::string> select;
  // The select text is taken only if the given window is exactly the one this row classifies to.
  // Otherwise the text could promise words that lie outside the window.
  if (unit_given && classify_row_unit(row, groups).window == unit_window) select = select_text_for(row, groups);

  auto [a, b] = refine_clip_edges(*group, notes, f,
                                  extend_tail_by_listening(*group, state, g, std::numeric_limits<double>::infinity()));
  if (select) {
    std::tie(a, b) = align::measure_edge_evidence(*group, transcription_roll_finder(state), align::k_edge_caller_select, a, b);
  }
  // This is a view into `select`, which must stay alive and unchanged until the planning call
  // returns.
  const std::optional<std::string_view> promised = select ? std::optional<std::string_view>(*select) : std::nullopt;
  const bool planned = cut_interior_pauses(*group, state, l0, l1, promised, notes, a, b);
  note_manual_offset_shift(*group, state, notes, a, b);

  const auto path = covering_file_for_window(*group, state, a, b);
  if (!path) {
    notes.push_back(fmt::format("RESOLVE FAIL: no file covers TC {:.1f}s–{:.1f}s for {}", a, b, who));
    return std::nullopt;
  }
  const ExportAssetEntry* asset = find_media_file(state, *path);
  if (!asset) return std::nullopt;

  // `v` converts between file time and group time: group = file + v. With v = 100, an asset
  // starting at 20 and lasting 60 s covers 120–180 in the group, and group time 130 is stored in
  // the clip as 30.
  const double v = file_start_delta_secs(*group, state, *asset);
  const double file_start = v + asset->start_secs;
  const double file_end = file_start + asset->duration_secs;
  // Handles are counted at the sequence rate, so 12 frames at 24 fps reach 0.5 s.
  const double h = static_cast<double>(handle_frames) / state.default_rate;
  const auto cut_spans = plan_group_interior_cuts(*group);
  const std::string summary50(text::code_point_prefix(row.summary.value_or(""), k_summary_chars));

  const auto [reach_in, reach_out] = handle_reach(*group, a, b, h, 1.0 / state.default_rate);
  double x = reach_in;
  double head_missing = 0.0;
  if (x < file_start) {
    const auto z = timebase::frames_at(file_start - x, asset->frame_rate);
    // A short handle is noted when the loss is between one frame and the whole handle. At 24 fps,
    // 0.25 s missing from a 12-frame handle is noted as 6 frames. A larger loss is more than a
    // short handle and is left to `head_missing`.
    if (z >= 1 && z <= handle_frames) {
      notes.push_back(fmt::format("{}: head handle short by {}f — \"{}\"", who, z, summary50));
    }
    head_missing = uncovered_secs(cut_spans, a, file_start);
    x = file_start;
  }
  double y = reach_out;
  double tail_missing = 0.0;
  if (file_end < y) {
    const auto z = timebase::frames_at(y - file_end, asset->frame_rate);
    if (z >= 1 && z <= handle_frames) {
      notes.push_back(fmt::format("{}: tail handle short by {}f — \"{}\"", who, z, summary50));
    }
    tail_missing = uncovered_secs(cut_spans, file_end, b);
    y = file_end;
  }
  // When pieces were planned, their notes have already described the files and holes, so this
  // applies just to a window without a plan.
  if (!planned) {
    note_window_past_file(who, fmt::format("the clip for \"{}\"", summary50), asset->display_name, notes, head_missing,
                          tail_missing);
  }
  // Clamping both ends to the file can leave nothing between them.
  if (!(y - x > 0)) return std::nullopt;
  StringoutClip clip;
  clip.group_id = group->id;
  clip.subject_name = who;
  clip.asset_id = asset->id;
  clip.asset_format_id = asset->format_id;
  clip.select_text = select;
  clip.in_secs = x - v;
  clip.out_secs = y - v;
  clip.frame_rate = asset->frame_rate;
  // The window edges stay in group time and without handles, unlike the in and out points, which
  // are in file time and include them.
  clip.window_start_secs = a;
  clip.window_end_secs = b;
  clip.first_line = l0;
  clip.last_line = l1;
  clip.lead_secs = 0.0;
  clip.kind = k_kind_plain;
  snap_clip_to_frames(clip, state);
  return clip;
}

namespace {

// JSON has no form for NaN or infinity, so those become null. Other values keep milliseconds:
// 1.23456 becomes 1.235.
nlohmann::json round3(double x) {
  if (!std::isfinite(x)) return nullptr;
  return std::round(x * 1000.0) / 1000.0;
}

// Filled by whichever mode applies, so one block can build the item for both. `in` and `out` are
// in file time.
struct Resolved {
  int64_t frames = 0;
  double in = 0.0;
  double out = 0.0;
  uint64_t clip_count = 0;
  std::string marker_text;
};

}  // namespace

// Suppression wins over any stored times, then the bite edges win over the soundbite ones. A bite
// of 0–0 is not valid, so with a soundbite of 12–18 the result is 12–18.
std::optional<std::pair<double, double>> deliverable_window(const CardEntry& row) {
  if (row.bite_suppressed) return std::nullopt;
  if (valid_window({row.bite_start, row.bite_end})) return std::pair{row.bite_start, row.bite_end};
  if (valid_window({row.soundbite_start, row.soundbite_end})) return std::pair{row.soundbite_start, row.soundbite_end};
  return std::nullopt;
}

std::vector<nlohmann::json> resolve_analysis_items(const std::vector<CardEntry>& rows,
                                                   const std::vector<ExportGroup>& groups,
                                                   const ExportTimelineState& state, int64_t handle_frames,
                                                   std::string_view mode, std::vector<std::string>& notes) {
  // Any other mode string is handled as soundbites.
  const bool selects = mode == "selects";
  const double rate = state.default_rate;
  std::vector<nlohmann::json> items;
  int64_t offset = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CardEntry& row = rows[i];
    const ExportGroup* group = nullptr;
    for (const auto& g : groups)
      if (g.id == row.group_id) group = group ? group : &g;
    const std::string subject = group ? group->subject_name : "Unknown";
    const auto unit = classify_row_unit(row, groups);
    std::string reason;
    Resolved r;
    if (selects) {
      const auto clip = resolve_transcript_lines(row, groups, state, handle_frames, notes, unit.window);
      if (!clip) {
        reason = "no covering file could be resolved";
      } else {
        const auto pieces = split_by_coverage(*clip, groups, state, handle_frames, true);
        if (pieces.empty()) {
          reason = "the interior removal left no sub-clip";
        } else {
          // Frames are summed piece by piece, so the interior that was cut adds nothing. Pieces of
          // 10–14 and 16–20 on one file count 8 s, while the first in point and last out point
          // span 10 s.
          for (const auto& p : pieces) r.frames += timebase::frame_range(p.in_secs, p.out_secs, rate).length();
          r.in = pieces.front().in_secs;
          r.out = pieces.back().out_secs;
          r.clip_count = pieces.size();
          r.marker_text = row_clip_label(row, subject);
        }
      }
    } else {
      // Stricter than deliverable_window alone: without soundbite text, or with both soundbite
      // times at zero, the row is turned away even if its bite edges are valid.
      const bool deliverable = row.soundbite_text && !(row.soundbite_start == 0.0 && row.soundbite_end == 0.0) &&
                               !row.bite_suppressed && deliverable_window(row);
      if (!deliverable) {
        reason = "it carries no deliverable soundbite window";
      } else if (!group) {
        reason = "its interview group is not in this export";
      } else {
        const auto w = *deliverable_window(row);
        const auto [a, b] =
            refine_bite_window(*group, state, notes, w.first, w.second, rate, transcription_roll_finder(state));
        const auto path = covering_file_for_window(*group, state, a, b);
        const ExportAssetEntry* asset = path ? find_media_file(state, *path) : nullptr;
        if (!path) {
          reason = "no file covers the bite window";
        } else if (!asset) {
          reason = "the covering file is not a registered asset";
        } else {
          const double v = file_start_delta_secs(*group, state, *asset);
          const double file_start = v + asset->start_secs;
          // The bite is trimmed to the file, with no handles added. A bite of 175–185 on a file
          // covering 120–180 ends at 180.
          const double out = std::min(b, file_start + asset->duration_secs);
          const double in = std::max(a, file_start);
          if (out <= in) {
            reason = "the covering file clamps the bite window to nothing";
          } else {
            // On the frames the Soundbites timeline ships it on.
            StringoutClip shipped{.asset_id = asset->id, .in_secs = in - v, .out_secs = out - v};
            snap_clip_to_frames(shipped, state);
            r.frames = timebase::frame_range(shipped.in_secs, shipped.out_secs, rate).length();
            r.in = shipped.in_secs;
            r.out = shipped.out_secs;
            r.clip_count = 1;
            r.marker_text = clip_label(subject, clean_transcript_text(row_display_text(row)));
          }
        }
      }
    }
    // Leaves before the offset is advanced, so the next resolved row takes the place this one
    // would have had.
    if (!reason.empty()) {
      notes.push_back(fmt::format("{}{}: {} item {} is listed by the analysis and resolves to no clip — {} (absent from "
                                  "the manifest)",
                                  "INFO — ", subject, selects ? "★ Selects" : "★ Soundbites", i, reason));
      continue;
    }
    const auto w = deliverable_window(row);
    // Two windows are compared exactly, and having just one of them also counts as diverged.
    // Having neither does not.
    const bool diverged = (w && unit.window) ? *w != *unit.window : (w.has_value() != unit.window.has_value());
    std::string source = row.select_source.value_or("sentence");
    if (source == "ai") source = "suggested";
    nlohmann::json item;
    item["bite_diverged"] = diverged;
    item["clip_count"] = r.clip_count;
    item["duration_frames"] = r.frames;
    item["duration_secs"] = round3(static_cast<double>(r.frames) / rate);
    item["group_id"] = row.group_id;
    item["in_secs"] = round3(r.in);
    // This is the row's position in the input, so the numbers skip wherever a row was left out.
    item["index"] = static_cast<uint64_t>(i);
    item["lines"] = row.lines;
    item["marker_text"] = r.marker_text;
    item["out_secs"] = round3(r.out);
    item["panel_soundbite"] = row_display_text(row);
    item["panel_summary"] = row.summary.value_or("");
    item["quote_run"] = std::string(row_unit_word(unit.kind));
    item["quote_sentence"] = row.soundbite_text.value_or("");
    item["select_source"] = source;
    item["select_text"] = row.select_text.value_or("");
    item["span_secs"] = round3(r.out - r.in);
    item["subject"] = subject;
    // Written before this item's own length is added. Items of 48 and 72 frames get offsets 0 and
    // 48, and the next one gets 120.
    item["timeline_offset_frames"] = offset;
    item["timeline_offset_secs"] = round3(static_cast<double>(offset) / rate);
    items.push_back(std::move(item));
    offset += r.frames;
  }
  return items;
}

}  // namespace tobrel::export_
