/*
 * Places rolls by timecode by running the given engine without audio and checking what it answers.
 * With more than one file, each must have usable timecode beforehand, and afterwards the offsets
 * and report lists are inspected for anything that was not plain timecode placement. Only then is
 * the answer marked as confirmed.
 */
#include "commands/sync/place_by_timecode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "project/stp_project.hpp"

namespace tobrel::sync {

namespace {

// The right origin is not enough: a roll the engine excluded or flagged for manual sync still
// fails the group.
bool placed_by_own_timecode(const SyncFileOffset& o) {
  return (o.offset_origin == OffsetOrigin::tc_derived || o.offset_origin == OffsetOrigin::reference) && !o.excluded &&
         !o.manual_sync_required;
}

}  // namespace

Result<nlohmann::json> place_by_timecode(const std::vector<media::FileMetadata>& files, SyncEngine engine) {
  const bool group = files.size() > 1;
  if (group)
    for (const auto& f : files)
      if (!project::has_usable_timecode(f))
        return fail(fmt::format("{} has no timecode the sync engine trusts — this group needs sync", f.filename));

  // Audio is switched off in the engine itself: the records keep their real paths, so nothing
  // has to be swapped back in the answer and no made-up path ever reaches a child process.
  auto result = engine(files, std::nullopt, SyncOptions{.read_audio = false});
  if (!result) return fail(std::move(result).error());

  // A single file has nothing to be aligned with, so it skips these checks and keeps the status
  // and confidence the engine gave it.
  if (group) {
    if (!std::all_of(result->file_offsets.begin(), result->file_offsets.end(), placed_by_own_timecode))
      return fail("the engine did not place every roll by its own timecode — this group needs sync");
    if (!result->refusals.empty() || !result->drift_reports.empty() || !result->verification_reports.empty() ||
        !result->roll_refinements.empty())
      return fail("the engine recorded a measurement — this group needs sync");
  }

  nlohmann::json answer = sync_result_value(*result);
  if (!answer.is_object()) return fail("the engine's answer is not an object");
  if (group) {
    // Replaces the engine's own verdict, which is justified only because the checks above have
    // passed.
    answer["verification"] = nlohmann::json::object();
    answer["status"] = "confirmed";
    answer["confidence"] = 100.0;
    answer["confidence_status"] = "confirmed";
  }
  answer["debug_log"] =
      "[SYNC-GATE] no two sources overlap — audio not read; each roll placed by its own timecode (the engine's "
      "fall-back placement)\n" +
      result->debug_log;
  answer["placement"] = "timecode";
  return answer;
}

}  // namespace tobrel::sync
