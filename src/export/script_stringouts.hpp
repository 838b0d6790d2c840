#pragma once
// What the scripted pass gives for one script: its names and its four tiers (Takes, Circled,
// Performance, Lines), each laid out as clips and markers. The routing file, the Resolve
// document and the marker lists read them; the pass that fills them is given to
// match_slates_to_scripts.
#include <string>

#include "export/scripted_shared.hpp"

namespace tobrel::export_ {

struct ScriptStringouts {
  std::string id;
  std::string title;
  std::string scene_number;  // empty for a document script
  std::string label;         // the title for a document script
  PieceLayout takes;         // every roll of every slate; empty for a document script
  PieceLayout circled;
  PieceLayout performance;
  PieceLayout lines;
  // Whether Performance and Lines ship, and whether a document script ships at all; the export
  // sets it from the scripts switch.
  bool take_stringouts = true;
};

// Whether the script ships string-outs: it has a Takes tier, or it is a document script whose
// string-outs are on and which has a Performance or Lines tier.
inline bool is_doc_scripted_group(const ScriptStringouts& s) {
  if (!s.takes.clips.empty()) return true;
  return s.id.starts_with("doc:") && s.take_stringouts && (!s.performance.clips.empty() || !s.lines.clips.empty());
}

}  // namespace tobrel::export_
