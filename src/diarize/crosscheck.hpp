#pragma once
// The speaker check by channel loudness: a recorder usually puts the subject's microphone and
// the interviewer's (or the room's) on different channels. Each transcript line's loudness per
// channel is measured with ffmpeg, the labelled lines teach which channel pair separates the
// speakers, and lines whose loudness points to the other speaker are flagged (the strongest,
// with the caller's leave, marked for relabelling). No speech model: levels only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/file_metadata.hpp"
#include "json/describe.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::diarize {

struct CrosscheckLine {
  uint64_t index = 0;
  double start_secs = 0.0;
  double end_secs = 0.0;
  bool is_interviewer = false;
  bool manual_override = false;
  std::string text;
};

// Report numbers are held as optionals so that a level of digital silence (-inf) is written
// as null: an optional's writer writes a value that is not finite as null.
using ReportNumber = std::optional<double>;

struct CrosscheckMapping {
  uint32_t near = 0;
  uint32_t far = 0;
  std::string near_label;
  std::string far_label;
  ReportNumber separation_ratio_mads;
  ReportNumber separation_level_mads;
  ReportNumber subj_ratio_db;
  ReportNumber intvw_ratio_db;
  ReportNumber subj_level_db;
  ReportNumber intvw_level_db;
};

struct CrosscheckEvidence {
  uint64_t index = 0;
  ReportNumber near_db;
  ReportNumber far_db;
  ReportNumber ratio_db;
  ReportNumber level_db;
  ReportNumber score;
  bool verdict_interviewer = false;
  bool label_interviewer = false;
  bool disagrees = false;
  bool relabel = false;
  bool halves_agree = false;
};

struct CrosscheckReport {
  std::string subject;
  std::optional<CrosscheckMapping> mapping;
  std::optional<std::string> skipped;
  std::vector<CrosscheckEvidence> evidence;
  uint64_t lines_total = 0;
  uint64_t lines_scored = 0;
  uint64_t lines_short = 0;
  uint64_t lines_faint = 0;
  uint64_t lines_uncovered = 0;
  uint64_t disagreements = 0;
  uint64_t relabel_candidates = 0;
  uint64_t relabels = 0;
  std::vector<std::string> messages;
  double profile_secs = 0.0;
  uint64_t files_profiled = 0;
};

// 250 ms windows of a file's first audio stream; window i holds channel n's RMS level (dBFS,
// -inf for digital silence) at index n - 1, NaN where ffmpeg reported nothing for it.
using LoudnessProfile = std::vector<std::vector<double>>;

// The windows of ffmpeg's astats/ametadata output; empty when it holds none.
LoudnessProfile parse_loudness_profile(std::string_view ffmpeg_output);

// The file's profile through the process-wide cache (kept for the process's life, failures
// too: a file that could not be read is not tried again); none when it cannot be read.
std::optional<LoudnessProfile> loudness_profile(const std::string& path);

// Never fails: what cannot be measured makes the check sit out with its reason. Measures each
// file once per process (failures too); waits on ffmpeg, so callers run it on the blocking pool.
// The files lie where the transcription laid them (transcription::concat_layout at the group's
// `label_rate`).
CrosscheckReport crosscheck_speakers(const std::string& subject, std::span<const media::FileMetadata> files,
                                     timebase::Rate label_rate, std::span<const CrosscheckLine> lines, bool relabel);

}  // namespace tobrel::diarize

namespace tobrel::json {

template <> struct Describe<diarize::CrosscheckLine> {
  using T = diarize::CrosscheckLine;
  static constexpr std::string_view name = "CrosscheckLine";
  static constexpr auto fields = std::make_tuple(
      required("index", &T::index), required("start_secs", &T::start_secs), required("end_secs", &T::end_secs),
      required("is_interviewer", &T::is_interviewer), defaulted("manual_override", &T::manual_override),
      defaulted("text", &T::text));
};

template <> struct Describe<diarize::CrosscheckMapping> {
  using T = diarize::CrosscheckMapping;
  static constexpr std::string_view name = "CrosscheckMapping";
  static constexpr auto fields = std::make_tuple(
      required("near", &T::near), required("far", &T::far), required("near_label", &T::near_label),
      required("far_label", &T::far_label), optional("separation_ratio_mads", &T::separation_ratio_mads),
      optional("separation_level_mads", &T::separation_level_mads), optional("subj_ratio_db", &T::subj_ratio_db),
      optional("intvw_ratio_db", &T::intvw_ratio_db), optional("subj_level_db", &T::subj_level_db),
      optional("intvw_level_db", &T::intvw_level_db));
};

template <> struct Describe<diarize::CrosscheckEvidence> {
  using T = diarize::CrosscheckEvidence;
  static constexpr std::string_view name = "CrosscheckEvidence";
  static constexpr auto fields = std::make_tuple(
      required("index", &T::index), optional("near_db", &T::near_db), optional("far_db", &T::far_db),
      optional("ratio_db", &T::ratio_db), optional("level_db", &T::level_db), optional("score", &T::score),
      required("verdict_interviewer", &T::verdict_interviewer), required("label_interviewer", &T::label_interviewer),
      required("disagrees", &T::disagrees), required("relabel", &T::relabel),
      required("halves_agree", &T::halves_agree));
};

template <> struct Describe<diarize::CrosscheckReport> {
  using T = diarize::CrosscheckReport;
  static constexpr std::string_view name = "CrosscheckReport";
  static constexpr auto fields = std::make_tuple(
      required("subject", &T::subject), optional("mapping", &T::mapping), optional("skipped", &T::skipped),
      required("evidence", &T::evidence), required("lines_total", &T::lines_total),
      required("lines_scored", &T::lines_scored), required("lines_short", &T::lines_short),
      required("lines_faint", &T::lines_faint), required("lines_uncovered", &T::lines_uncovered),
      required("disagreements", &T::disagreements), required("relabel_candidates", &T::relabel_candidates),
      required("relabels", &T::relabels), required("messages", &T::messages),
      required("profile_secs", &T::profile_secs), required("files_profiled", &T::files_profiled));
};

}  // namespace tobrel::json
