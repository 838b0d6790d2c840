#pragma once
// The full export record's account of scripted material: what each script shipped slate by
// slate, the status-colour table, the line pulls, the listening verdicts on every cut and the
// circled reads that found no place.
#include <string>
#include <string_view>
#include <vector>

#include "export/passes/perf_findall.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

// "          {slate} — Performance: …" with the counters that are not 0, ending in a line feed.
void append_performance_line(std::string& out, std::string_view slate, const FindAllResult& result);

// STATUS COLOURS: how Premiere, Resolve and Final Cut show a take's standing.
void append_status_colours(std::string& out);

// EDGES VERIFIED BY LISTENING over every slate's result; nothing when no edge was judged and
// every result was verified.
void append_edges_verified(std::string& out, const std::vector<const FindAllResult*>& results);

// SCRIPTS EXPORTED, STATUS COLOURS, LINE PULLS, EDGES VERIFIED BY LISTENING and TAKES NOT
// PLACED, each only when it has something to say (TAKES NOT PLACED always).
void append_scripted_sections(std::string& out, const std::vector<ScriptStringouts>& scripts);

}  // namespace tobrel::export_
