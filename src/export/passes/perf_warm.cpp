/*
 * Walks the rolls of the given groups in order for two background runs, sending one closing event
 * per roll and adding it to the run's totals. Both bodies take the same path: note the cancel
 * generation, set up an aligner state of their own, then for each roll check for a cancel, check
 * the language's model, listen, drop the roll's listening data and report. Without a live aligner
 * both answer "no_model" for the whole list and skip the cancel checks. The warm-up also hooks
 * chunk progress into the state, so "listening" events go out while a roll is being heard.
 */
#include "export/passes/perf_warm.hpp"

#include <fmt/format.h>

#include "export/passes/emission_cache.hpp"
#include "export/passes/performance_document.hpp"
#include "json/record.hpp"
#include "lib/events.hpp"

namespace tobrel::export_ {
namespace {

std::vector<LineEntry> group_line_entries(const GroupAuditionRequest& group) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  lines.reserve(group.lines.size());
  for (const auto& l : group.lines) lines.emplace_back(l.number, l.text);
  return line_word_entries(lines);
}

// Any difference counts as a cancel, so the generation only has to change: a run that started at 4
// stops once it reads 5. A cancel made before the run took its copy has no effect on it.
bool cancelled_since(const std::atomic<uint64_t>& generation, uint64_t run_generation) {
  return generation.load(std::memory_order_seq_cst) != run_generation;
}

// Both of the roll channel's entries on disk; the emission read is kept in the run's memory, so
// that listening does not read it a second time.
bool warm_entries_on_disk(AlignerState& state, const RollAuditionRequest& roll, bool spanish,
                          std::span<const LineEntry> lines) {
  auto key = emission_cache_key(roll.path, roll.track, spanish);
  if (!key) return false;
  auto emission = read_cached_emission(*key);
  if (!emission) return false;
  // Filed under path, track and language, and stored even when the occurrences turn out to be
  // missing below, so listening can still start from this emission.
  state.emissions[{roll.path, roll.track, language_code(spanish)}] =
      std::make_shared<const CtcEmission>(std::move(*emission));
  ++state.emissions_from_disk;
  // The digest ties the occurrences to the script's lines. After a script edit the emission can
  // still be found while this lookup fails, and the roll then counts as "built", not "cached".
  return read_cached_occurrences(*key, line_words_digest(lines)).has_value();
}

TrackAuditionProgress no_model_report(const GroupAuditionRequest& group, const RollAuditionRequest& roll,
                                      bool spanish) {
  // The incumbent fills both the chosen and the incumbent channel, so the report proposes no
  // change; zero channels and an empty table show that nothing was scored.
  return {group.group_id, roll.path, roll.filename, "no_model", roll.incumbent, roll.incumbent, 0,
          language_code(spanish), {}};
}

std::vector<TrackAuditionRow> audition_rows(const RollAudition& audition, const std::string& path) {
  std::vector<TrackAuditionRow> rows;
  bool unlabelled = false;
  for (const auto& r : audition.rows) {
    // Found and mean start empty and are filled only for a channel that was heard, which keeps
    // "not scored" apart from a score of zero.
    TrackAuditionRow row{r.channel, r.label, std::nullopt, std::nullopt, r.silent};
    if (r.heard) {
      row.found = r.heard->lines_found;
      row.mean = r.heard->mean_score;
    }
    unlabelled = unlabelled || !row.label;
    rows.push_back(std::move(row));
  }
  // The file's comment tag is read only if some channel lacks a label, and labels the audition
  // already supplied are kept.
  if (audition.channel_count > 0 && unlabelled) {
    const auto names = read_comment_tag(path, audition.channel_count);
    for (auto& row : rows)
      if (!row.label) row.label = channel_label(names, row.ch);
  }
  return rows;
}

}  // namespace

// The counter is a function-local static, so it is created on first use and lives for the process.
// Each run has its own, so cancelling one leaves the other going.
std::atomic<uint64_t>& warm_cancel_generation() {
  static std::atomic<uint64_t> g{0};
  return g;
}

std::atomic<uint64_t>& audition_cancel_generation() {
  static std::atomic<uint64_t> g{0};
  return g;
}

void record_warm_entries(WarmEntries& entries, std::span<const GroupAuditionRequest> groups) {
  // A path listed by groups A and then B ends up labelled B, since the later assignment overwrites
  // the earlier one.
  for (const auto& group : groups)
    for (const auto& roll : group.rolls) entries[roll.path] = {group.group_id, roll.filename};
}

std::function<void(const std::string&, size_t, size_t)> warm_progress_callback(const WarmEntries& entries) {
  // Holds the map by reference, so the map must outlive every call of the hook. A path missing
  // from it is still reported, with empty group id and file name.
  return [&entries](const std::string& path, size_t chunk, size_t chunks) {
    GroupFileProgress p{{}, path, {}, "listening", chunk, chunks};
    if (auto it = entries.find(path); it != entries.end()) {
      p.group_id = it->second.group_id;
      p.filename = it->second.filename;
    }
    emit_script_report_progress(p);
  };
}

void emit_script_report_progress(const GroupFileProgress& progress) {
  // The try covers writing the JSON as well as sending it.
  try {
    events::emit_text("script-report-progress", json::write_compact(progress));
  } catch (...) {
    // Progress is advice: the run goes on without it.
  }
}

void emit_track_audition_progress(AuditionResult& counts, const TrackAuditionProgress& progress) {
  // Counting comes before the try, so a failed send cannot lose it. Every status other than
  // "no_model" adds to completed.
  if (progress.status == "no_model") ++counts.no_model;
  else ++counts.completed;
  try {
    events::emit_text("track-audition-progress", json::write_compact(progress));
  } catch (...) {
  }
}

WarmResult run_performance_warm(std::span<const GroupAuditionRequest> groups) {
  const uint64_t generation = warm_cancel_generation().load(std::memory_order_seq_cst);
  WarmResult result;
  AlignerState state = init_aligner_state();
  auto report = [&](const GroupAuditionRequest& group, const RollAuditionRequest& roll, const char* status) {
    // Compared as a string_view because == on two char pointers would compare addresses, not text.
    // A status matching none of the three names is counted as unreadable.
    const std::string_view s = status;
    if (s == "cached") ++result.cached;
    else if (s == "built") ++result.built;
    else if (s == "no_model") ++result.no_model;
    else ++result.unreadable;
    emit_script_report_progress({group.group_id, roll.path, roll.filename, status, std::nullopt, std::nullopt});
  };
  if (!state.live) {
    // Nothing would be heard: every roll is answered at once, whatever a cancel says.
    for (const auto& group : groups)
      for (const auto& roll : group.rolls) report(group, roll, "no_model");
    return result;
  }
  WarmEntries entries;
  record_warm_entries(entries, groups);
  state.progress = warm_progress_callback(entries);

  for (const auto& group : groups) {
    const bool spanish = is_spanish_language(group.language);
    const auto lines = group_line_entries(group);
    for (const auto& roll : group.rolls) {
      // Tested between rolls only: the roll in progress is finished and reported, and the totals
      // gathered so far are returned with the cancelled flag.
      if (cancelled_since(warm_cancel_generation(), generation)) {
        result.cancelled = true;
        return result;
      }
      // Checked per language, so a missing model skips this group's rolls while groups in the
      // other language are still heard.
      if (!state.verified(spanish)) {
        report(group, roll, "no_model");
        continue;
      }
      // Must be asked before listening, which fills the disk cache; asked afterwards, a roll just
      // built would pass for "cached".
      const bool on_disk = warm_entries_on_disk(state, roll, spanish, lines);
      const bool heard = listen_for_line_cached(state, roll.path, roll.filename, roll.track, spanish, lines) != nullptr;
      // Memory stays bounded over hundreds of rolls; the disk holds the results.
      forget_file_listening(state, roll.path);
      // A failed listen wins over the disk check: a roll with both entries on disk that still
      // gives null is "unreadable".
      report(group, roll, !heard ? "unreadable" : on_disk ? "cached" : "built");
    }
  }
  return result;
}

AuditionResult run_roll_audition(std::span<const GroupAuditionRequest> groups) {
  const uint64_t generation = audition_cancel_generation().load(std::memory_order_seq_cst);
  AuditionResult result;
  AlignerState state = init_aligner_state();
  if (!state.live) {
    for (const auto& group : groups)
      for (const auto& roll : group.rolls)
        emit_track_audition_progress(result, no_model_report(group, roll, is_spanish_language(group.language)));
    return result;
  }
  for (const auto& group : groups) {
    const bool spanish = is_spanish_language(group.language);
    const auto lines = group_line_entries(group);
    for (const auto& roll : group.rolls) {
      if (cancelled_since(audition_cancel_generation(), generation)) {
        result.cancelled = true;
        return result;
      }
      if (!state.verified(spanish)) {
        emit_track_audition_progress(result, no_model_report(group, roll, spanish));
        continue;
      }
      // Kept per (path, language) for the run: a roll listed twice is listened to once.
      auto audition = roll_audition_cached(state, roll.path, roll.incumbent, spanish, lines);
      forget_file_listening(state, roll.path);
      TrackAuditionProgress p{group.group_id,
                              roll.path,
                              roll.filename,
                              "ok",
                              audition->chosen_channel,
                              audition->incumbent_channel,
                              audition->channel_count,
                              language_code(spanish),
                              audition_rows(*audition, roll.path)};
      emit_track_audition_progress(result, p);
    }
  }
  return result;
}

}  // namespace tobrel::export_
