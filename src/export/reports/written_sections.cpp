/*
 * Reads a finished FCPXML text back into a flat list of timelines and recounts the report's
 * sections from it. The scan looks only at how tags begin and carries the current event along, so
 * no document tree is built. The recount then sorts timelines by event and name, which ties it to
 * the exact names the exporter writes: rename an event there and its section drops to zero here.
 */
#include "export/reports/written_sections.hpp"

#include <algorithm>

#include "export/stringouts/curated_stringouts.hpp"
#include "script_docs/docx/docx.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_all_subjects = " — All Subjects";

// The value of the `name="…"` that follows `at`, decoded.
std::string name_after(std::string_view text, size_t at) {
  constexpr std::string_view key = "name=\"";
  const size_t from = text.find(key, at);
  const size_t close = text.find('>', at);
  // The name has to lie inside the same tag. In `<event><project name="A">` the event's tag closes
  // before the first name, so the event gets an empty name rather than "A". A tag that never
  // closes sets no limit, as npos is larger than any position.
  if (from == std::string_view::npos || from > close) return {};
  const size_t start = from + key.size();
  const size_t end = text.find('"', start);
  if (end == std::string_view::npos) return {};
  // Decoded so that a name written with `&amp;` equals the plain text it is compared with later.
  return script_docs::decode_xml_entities(text.substr(start, end - start));
}

}  // namespace

std::vector<WrittenTimeline> written_timelines(std::string_view fcpxml) {
  std::vector<WrittenTimeline> out;
  std::string event;
  for (size_t at = fcpxml.find('<'); at != std::string_view::npos; at = fcpxml.find('<', at + 1)) {
    // The space or '>' after the tag name is part of each opening test, so a longer tag that
    // merely begins alike is not taken for it. A marker goes to the latest project; one before the
    // first project is not counted.
    const std::string_view rest = fcpxml.substr(at);
    if (rest.starts_with("<event ") || rest.starts_with("<event>")) event = name_after(fcpxml, at);
    else if (rest.starts_with("</event>")) event.clear();
    else if (rest.starts_with("<project ") || rest.starts_with("<project>")) out.push_back({event, name_after(fcpxml, at)});
    else if (rest.starts_with("<marker ") && !out.empty()) ++out.back().markers;
  }
  return out;
}

std::vector<ReportSection> sections_as_written(const std::vector<ReportSection>& listed,
                                               const std::vector<WrittenTimeline>& written,
                                               const std::set<std::string>& broll_projects) {
  // Every recount passes through here, so a B-roll project is left out even when its name or event
  // would fit a section.
  const auto count = [&](auto&& holds) {
    return static_cast<uint64_t>(std::count_if(written.begin(), written.end(), [&](const WrittenTimeline& t) {
      return !broll_projects.contains(t.name) && holds(t);
    }));
  };
  const auto in_event = [&](std::string_view event) {
    return count([&](const WrittenTimeline& t) { return t.event == event; });
  };
  const auto named = [&](std::string_view name) {
    return count([&](const WrittenTimeline& t) { return t.name == name; });
  };
  std::vector<ReportSection> out;
  for (const auto& s : listed) {
    // A section that no branch below recognises keeps this listed number.
    uint64_t n = s.timelines;
    if (s.name == "Sync") n = in_event("_SYNC TIMELINES");
    else if (s.name == "Full Transcript") n = in_event("_TRANSCRIPTS");
    else if (s.name == "Theme")
      n = count([](const WrittenTimeline& t) { return t.event == "_ANCHORS" && t.name != k_anchors_stringout_name; });
    else if (s.name == "Question") n = in_event("_QUESTIONS");
    else if (s.name == "Discovery")
      n = count([](const WrittenTimeline& t) {
        // The two curated timelines have a section of their own and must not be counted twice.
        return t.event == "_TOBREL" && t.name.ends_with(k_all_subjects) && t.name != k_selects_stringout_name &&
               t.name != k_soundbites_stringout_name;
      });
    else if (s.name == "★ Selects and Soundbites")
      n = named(k_selects_stringout_name) + named(k_soundbites_stringout_name);
    else if (s.name == k_full_story_stringout_name || s.name == k_anchors_stringout_name ||
             s.name == k_outside_stringout_name)
      n = named(s.name);
    else if (s.name == "Full Interview")
      n = count([](const WrittenTimeline& t) { return t.event == "_TOBREL" && t.name.ends_with(" — Full Interview"); });
    if (n != 0) out.push_back({n, s.name});
  }
  return out;
}

}  // namespace tobrel::export_
