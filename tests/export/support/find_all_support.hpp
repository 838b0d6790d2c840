#pragma once
// A slate built in memory for the find-all pass: a four-line script, audio rolls at 25 fps
// registered as the export registers them, logged takes and transcript words.
#include <fmt/format.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "export/passes/asset_registry.hpp"
#include "export/passes/perf_findall.hpp"

namespace tobrel::test {

// A roll whose first sample lies at `transcript_start` on the transcript's clock and at
// `clip_start` on sync's.
inline export_::RollWindow roll_window(double transcript_start, double clip_start, double secs, double fps,
                                       bool by_listening) {
  const timebase::MediaStart start{timebase::exact_of(transcript_start).value()};
  return {{start, {clip_start}}, secs, fps, by_listening};
}

struct SlateFixture {
  export_::ScriptRecord script;
  export_::ExportGroup group;
  export_::ExportTimelineState media = export_::new_export_context();

  SlateFixture() {
    script.id = "harbour";
    script.title = "Harbour";
    script.slates = {"12A"};
    const std::vector<std::string> lines = {"Where were you last night", "I was down at the harbour watching ships",
                                            "Nobody saw you there", "Then nobody can say otherwise"};
    for (size_t i = 0; i < lines.size(); ++i) script.lines.push_back({static_cast<uint32_t>(i + 1), lines[i], {}});
    group.id = "slate-12A";
    group.short_code = "12A";
    group.script_id = script.id;
    media.default_rate = 25;
  }

  std::string line_text(uint32_t n) const { return script.lines.at(n - 1).text; }

  // A roll of the slate; `placed` is where sync put it, when sync ran.
  void roll(const std::string& name, const std::string& tc, double secs, const std::string& dir = "/rolls",
            std::optional<double> placed = std::nullopt) {
    export_::ExportFile f;
    f.path = dir + "/" + name;
    f.filename = name;
    f.file_type = "audio";
    f.duration_secs = secs;
    f.timecode_start = tc;
    f.frame_rate = 25;
    f.lane_id = "lane-1";
    group.files.push_back(f);
    if (placed) group.file_offsets.push_back({f.path, *placed * 1000, false, export_::PlacementMethod::audio_match, 0.9});
    export_::register_file_asset(media, f, placed, 25);
  }

  void take(uint32_t n, const std::string& tc_in, bool circled = false) {
    export_::TakeRecord t;
    t.slate = "12A";
    t.take = n;
    t.circled = circled;
    t.tc_in = tc_in;
    group.takes.push_back(t);
  }
  void take_status(size_t index, const std::string& status) { group.takes.at(index).status = status; }

  // Words 0.3 s long, 0.4 s apart, from `at` (the transcript's clock) as one transcript line.
  void say(double at, const std::string& text) {
    if (!group.transcript) group.transcript = export_::ExportTranscript{"complete", {}};
    export_::TranscriptLine line;
    std::istringstream in(text);
    for (std::string w; in >> w; at += 0.4) line.words.push_back({w, at, at + 0.3});
    group.transcript->lines.push_back(line);
  }
  // The lines read one after another, a second between them.
  void read_script_at(double at, const std::vector<uint32_t>& lines = {1, 2, 3, 4}) {
    for (uint32_t n : lines) {
      say(at, line_text(n));
      std::istringstream in(line_text(n));
      size_t words = 0;
      for (std::string w; in >> w;) ++words;
      at += 0.4 * static_cast<double>(words) + 1.0;
    }
  }

  export_::FindAllResult run(export_::AlignerState* listening = nullptr) const {
    return export_::find_all_performances(script, group, media, {}, "Harbour · 12A — Performance", listening, 25);
  }
};

}  // namespace tobrel::test
