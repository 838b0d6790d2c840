#pragma once
// B-roll projects: whole shots one after another on the spine, each with a marker naming it and,
// in the all-clips project, a chapter marker at the first shot of every bin.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/fcpxml/resources.hpp"

namespace tobrel::export_ {

// A shot's length in frames at `rate`: the whole frames its media holds, at least one.
int64_t broll_clip_frames(double duration_secs, double rate);

void write_fcp_broll_project(std::string& out, const BrollTree& tree, const BrollResources& resources,
                             std::string_view name, const std::vector<size_t>& clips, bool all_clips);

}  // namespace tobrel::export_
