#pragma once
// Pieces of the full export record's account of scripted material that stand on the find-all
// results alone: a slate's Performance line, the status-colour table and the listening verdicts
// on every cut.
#include <string>
#include <string_view>
#include <vector>

#include "export/perf_findall.hpp"

namespace tobrel::export_ {

// "          {slate} — Performance: …" with the counters that are not 0, ending in a line feed.
void append_performance_line(std::string& out, std::string_view slate, const FindAllResult& result);

// STATUS COLOURS: how Premiere, Resolve and Final Cut show a take's standing.
void append_status_colours(std::string& out);

// EDGES VERIFIED BY LISTENING over every slate's result; nothing when no edge was judged and
// every result was verified.
void append_edges_verified(std::string& out, const std::vector<const FindAllResult*>& results);

}  // namespace tobrel::export_
