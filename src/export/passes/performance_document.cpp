// The performance document of an export: for every file a group ties to a document script, the
// reads of the script's lines, heard on the file's listening channel or else read in the
// group's transcript, made into the take results of every script.
#include "export/passes/performance_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "export/passes/perf_document.hpp"
#include "export/passes/scripted_shared.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::export_ {

namespace {

std::optional<DocumentTakeRecord> file_record(const PreparedScript& script, const ExportGroup& group,
                                              const ExportFile& file, const std::vector<TranscriptWord>& group_words,
                                              uint32_t incumbent, const ExportTimelineState& media,
                                              const ExtractedTrackMap& tracks, AlignerState* listening) {
  // A file with no matching asset, or whose clip covers no whole range of frames at the default
  // rate, gives no record at all, so it has no entry in the document.
  const ExportAssetEntry* asset = resolve_track_file(group.id, file.path, media, tracks);
  if (!asset) return std::nullopt;
  const StringoutClip clip = clip_for_media(group, *asset);
  if (timebase::frame_range(clip.in_secs, clip.out_secs, media.default_rate).empty()) return std::nullopt;
  DocumentTakeRecord record{script.script->id, group.id, file.path, {}, 0, 0, false};
  // The start is taken from the file's placed clock, including any timecode correction for this
  // path, and the end is that start plus the asset's duration. Both bounds pick the transcript
  // words further down.
  record.file_start_secs =
      placed_file_clocks(group, media, *asset, lookup_named_value(group.tc_corrections, file.path)).start.day_secs();
  record.file_end_secs = record.file_start_secs + asset->duration_secs;
  std::vector<TakeLineRead> reads;
  if (listening) {
    // The channel is chosen in order: the file's own listening track, then the audition's choice,
    // then channel 0 when the audition gives nothing.
    uint32_t channel = 0;
    if (file.listening_track) {
      channel = *file.listening_track;
    } else if (auto audition = roll_audition_cached(*listening, file.path, incumbent, script.spanish, script.entries)) {
      channel = audition->chosen_channel;
    }
    auto heard = heard_words(*listening, file.path, file.filename, channel, script.spanish);
    if (heard && !heard->empty()) {
      reads = read_lines_in_heard_words(script.lines, *heard, record.file_start_secs);
      // Hearing words is not enough. If none of them reads a line, heard stays false and the
      // transcript is tried instead.
      record.heard = !reads.empty();
    }
  }
  if (!record.heard) {
    std::vector<TranscriptWord> words;
    // A word belongs to the file by its start alone. For a file from 100 s to 120 s, a word
    // starting at 119.9 is kept even if it ends later, and one starting at 120.0 is left out.
    for (const auto& w : group_words)
      if (w.start_secs >= record.file_start_secs && w.start_secs < record.file_end_secs) words.push_back(w);
    reads = read_lines_in_transcript(script.lines, words);
  }
  record.reads = resolve_overlapping_reads(reads);
  return record;
}

}  // namespace

bool is_spanish_language(const std::optional<std::string>& language) {
  if (!language) return false;
  // Trimming and upper-casing make " Spanish " and "spa" count as Spanish. The two-letter "es"
  // does not, nor does an absent language.
  const std::string upper = text::upper_unicode(text::trim_unicode_view(*language));
  return upper.size() > 2 && upper.starts_with("SPA");
}

// Works in two passes. The first collects a record for each script on each file naming it; the
// second builds results take by take, because judging one script's reads needs the records of the
// others claiming the same take.
PerformanceDocument build_performance_document(const std::vector<ScriptRecord>& document_scripts,
                                               const std::vector<ScriptRecord>& all_scripts,
                                               const std::vector<ExportGroup>& groups,
                                               const ExportTimelineState& media, const ExtractedTrackMap& tracks,
                                               AlignerState* listening) {
  std::vector<PreparedScript> scripts;
  scripts.reserve(document_scripts.size());
  std::vector<DocumentTakeRecord> records;
  for (const auto& s : document_scripts) {
    const PreparedScript& script = scripts.emplace_back(prepare_document_script(s));
    // A copy of the pointer, cleared for this script only: without its language's aligner the
    // script falls back to the transcript, while later scripts can still listen.
    AlignerState* state = listening;
    if (state && !state->verified(script.spanish)) {
      note_missing_aligner(*state, script.spanish);
      state = nullptr;
    }
    for (const auto& group : groups) {
      if (!name_in_use(group.files, s.id)) continue;
      // The infinite bounds ask for the group's whole transcript once; file_record then cuts out
      // each file's stretch.
      const auto words = take_words(group, -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::infinity());
      // The transcription track counts from 1 and channels from 0, so track 3 becomes channel 2.
      // An absent track or a 0 becomes channel 0, which also keeps the unsigned subtraction from
      // wrapping.
      const uint32_t incumbent =
          group.transcription_track && *group.transcription_track != 0 ? *group.transcription_track - 1 : 0;
      std::vector<const ExportFile*> files;
      for (const auto& f : group.files)
        if (file_names_script(f, s.id)) files.push_back(&f);
      // The stable sort keeps files that compare equal in the group's own order, so the records
      // come out the same on every run.
      std::stable_sort(files.begin(), files.end(), [&](const ExportFile* a, const ExportFile* b) {
        return roll_file_order(media.default_rate, *a, *b);
      });
      for (const ExportFile* f : files)
        if (auto r = file_record(script, group, *f, words, incumbent, media, tracks, state))
          records.push_back(std::move(*r));
    }
  }

  PerformanceDocument document;
  std::vector<std::pair<std::string, std::string>> take_keys;
  // Lists each (group, file) pair once, in the order first met, even when several scripts have a
  // record for it.
  for (const auto& r : records)
    if (std::find(take_keys.begin(), take_keys.end(), std::make_pair(r.group_id, r.file_path)) == take_keys.end())
      take_keys.emplace_back(r.group_id, r.file_path);
  for (const auto& [group_id, path] : take_keys) {
    std::vector<const DocumentTakeRecord*> take;
    for (const auto& r : records)
      if (r.group_id == group_id && r.file_path == path) take.push_back(&r);
    // Spans come from all scripts' records on this take, so each result is built knowing where the
    // others performed.
    const auto spans = take_performance_spans(take);
    for (const auto* r : take)
      document.takes[{r->script_id, group_id, path}] = build_take_result(*r, take, scripts, groups, spans);
  }
  // Has to come last: it moves performances between finished results, so every take must already
  // be in the document.
  share_claimed_takes(scripts, all_scripts, document);
  return document;
}

}  // namespace tobrel::export_
