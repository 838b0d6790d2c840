/*
 * Turns the B-roll clips sent with an export into its tree. Intake filters and counts the clips,
 * grouping puts each survivor in exactly one string-out, and the optional suggestions list some of
 * the same clips again beside concept cards. String-outs and suggestions refer to clips by index
 * into tree.clips, so that vector must not be reordered or shortened once grouping starts. One set
 * of used names, seeded with the all-clips name, is passed to each string-out in turn, so the
 * order in which they are added decides who gets a plain name.
 */
#include "export/stringouts/broll_tree.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "export/passes/export_state.hpp"
#include "export/passes/timecode_passes.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/records/export_request_records_json.hpp"
#include "export/records/frame_rate.hpp"
#include "export/stringouts/text_order.hpp"

namespace tobrel::export_ {

namespace {

// What grouping needs of an exported clip beside its tree record; each kept only when it is
// not blank.
struct ClipPlacement {
  // Looked up among the bins only when the clip has no subject tag.
  std::optional<std::string> bin_id;
  std::optional<std::string> subject_tag;
  // Read only when the clip is the first with its tag, so that clip names the whole subject group.
  std::optional<std::string> subject_name;
};

// Hands back the trimmed text rather than the original, so a clip's bin id " b1 " finds the bin
// "b1" and tags that differ only in outer blanks share a group.
std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = text::trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// A value that is not an object, a missing key and a member that is not a string all give an empty
// string, so callers can read optional members without checks of their own.
std::string text_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "a/b/c.mov" gives "c.mov", and a path without a slash comes back whole. The view points into the
// argument, so it must be copied if it is to outlive it.
std::string_view after_last_slash(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "3840x2160", "3840 X 2160", "3840×2160"; 1920 x 1080 for anything else or a zero side.
std::pair<uint32_t, uint32_t> picture_size(const std::optional<std::string>& resolution) {
  const std::pair<uint32_t, uint32_t> fallback{1920, 1080};
  const auto sides = resolution ? frame_size_sides(*resolution) : std::nullopt;
  if (!sides) return fallback;
  auto w = parse_int<uint32_t>(text::trim_unicode(sides->first));
  auto h = parse_int<uint32_t>(text::trim_unicode(sides->second));
  // One bad side discards both: "3840x0" gives 1920 x 1080, not 3840 x 1080.
  if (!w || !h || *w == 0 || *h == 0) return fallback;
  return {*w, *h};
}

// The fallthrough also covers the hero and outside categories, but concept_folders skips those
// cards by id before it asks for a folder.
std::string_view folder_of(std::string_view category) {
  if (category == "question") return "Questions";
  if (category == "anchor") return "Anchors";
  return "Discovered";
}

// Compares in lower case, so "Drone B-ROLL" counts while "Drone b-rolls" does not. The length test
// must come first, because the subtraction is unsigned and would wrap for a short name.
bool ends_with_broll(const std::string& name) {
  const std::string lower = text::lower_unicode(name);
  constexpr std::string_view tail = "b-roll";
  return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

// Sorts indices and leaves the clips in place. The sort is stable, so clips that compare equal
// keep the order in which they were listed.
void sort_by_clip_order(const std::vector<BrollTreeClip>& clips, std::vector<size_t>& indices) {
  std::stable_sort(indices.begin(), indices.end(),
                   [&](size_t a, size_t b) { return compare_broll_clips(clips[a], clips[b]); });
}

// The two vectors run in parallel: placements[i] belongs to clips[i], so an entry must be added to
// both or to neither.
struct Intake {
  std::vector<BrollTreeClip> clips;
  std::vector<ClipPlacement> placements;
};

// Each clip is counted at the first check it fails and at no other, so the order of the checks
// decides the counter. A clip that needs input and is also marked as a duplicate adds 1 to
// needs_input and nothing to duplicates.
Intake take_in_clips(const BrollExportWire& broll, const std::set<std::string>& interview_paths,
                     BrollTreeCounters& counters) {
  Intake in;
  std::set<std::string> taken;
  for (const auto& value : broll.clips) {
    auto wire = json::decode<BrollWireClip>(value);
    if (!wire || wire->path.empty()) {
      ++counters.dropped;
      continue;
    }
    if (wire->needs_input) {
      ++counters.needs_input;
      continue;
    }
    if (non_blank(wire->duplicate_of)) {
      ++counters.duplicates;
      continue;
    }
    // A file that already belongs to an interview group does not ship a second time as B-roll; it
    // counts as dropped, not as a duplicate.
    if (interview_paths.count(wire->path)) {
      ++counters.dropped;
      continue;
    }
    // B-roll is on no lane: the page's record holds lane_id (and other unknowns) as null, which
    // means absent here, not a row to refuse.
    nlohmann::json record = wire->file;
    // erase returns the member after the one removed, so the loop steps forward itself only for
    // members it keeps.
    if (record.is_object())
      for (auto it = record.begin(); it != record.end();) it = it->is_null() ? record.erase(it) : std::next(it);
    auto file = json::decode<ExportFile>(record);
    // A NaN duration would pass the "<= 0" test, so finiteness needs its own check.
    if (!file || !std::isfinite(file->duration_secs) || file->duration_secs <= 0) {
      ++counters.dropped;
      continue;
    }
    // The path is claimed only after every other check has passed. An unreadable first copy
    // therefore does not block a good later one, and paths in the result are unique.
    if (!taken.insert(wire->path).second) {
      ++counters.duplicates;
      continue;
    }
    BrollTreeClip c;
    c.path = wire->path;
    c.display_name = file->filename.empty() ? std::string(after_last_slash(c.path)) : file->filename;
    if (text_member(wire->file, "timecode_status") == "ok") c.timecode_text = text_member(wire->file, "timecode_start");
    c.created_at = text_member(wire->file, "created_at");
    std::tie(c.width, c.height) = picture_size(file->resolution);
    c.frame_rate = usable_frame_rate(file->frame_rate);
    c.duration_secs = file->duration_secs;
    // B-roll is in no group: a label without a rate of its own counts at the export's fallback.
    if (const auto start = file_media_start(*file, k_export_fallback_rate)) c.start_secs = start->day_secs();
    c.has_audio = file->audio_track_count != 0;
    c.rotation = file->rotation;
    c.aspect = file_pixel_aspect(*file);
    in.clips.push_back(std::move(c));
    // Pushed together with the clip above to keep the two vectors aligned.
    in.placements.push_back({non_blank(wire->bin_id), non_blank(wire->subject_tag), non_blank(wire->subject_name)});
  }
  return in;
}

// Builds at most one suggestion per distinct trimmed concept title, from the suggested paths that
// survived intake and were not dismissed for that title. It runs on a tree whose clips are final,
// since it stores their indices.
void add_suggestions(BrollTree& tree, const BrollExportWire& broll, const std::vector<ConceptFolder>& concepts) {
  std::map<std::string, size_t> by_path;
  for (size_t i = 0; i < tree.clips.size(); ++i) by_path.emplace(tree.clips[i].path, i);
  std::set<std::string> seen_titles;
  for (const auto& concept_folder : concepts) {
    const std::string title = text::trim_unicode(concept_folder.card_title);
    // When two cards share a title, only the first in the editor's order gets the suggestion.
    if (title.empty() || !seen_titles.insert(title).second) continue;
    std::set<std::string> dismissed;
    for (const auto& d : broll.dismissed)
      if (text::trim_unicode(d.concept_title) == title) dismissed.insert(d.path);
    std::vector<size_t> picked;
    std::set<size_t> once;
    for (const auto& s : broll.suggested) {
      if (text::trim_unicode(s.concept_title) != title || dismissed.count(s.path)) continue;
      auto it = by_path.find(s.path);
      // Skips paths that intake left out and paths suggested twice for the same title.
      if (it != by_path.end() && once.insert(it->second).second) picked.push_back(it->second);
    }
    // A single clip makes no suggestion: with a, b and b suggested and a dismissed, only b is
    // picked and the concept gets nothing.
    if (picked.size() < 2) continue;
    sort_by_clip_order(tree.clips, picked);
    tree.suggestions.push_back({concept_folder.card_id, concept_folder.card_title,
                                fmt::format("{} — B-roll (suggested)", title), std::move(picked),
                                concept_folder.folder});
  }
}

}  // namespace

// The flags are checked before any card is read. Ids and titles are copied, so the result does not
// depend on the cards staying alive.
std::vector<ConceptFolder> concept_folders(const std::vector<ExportCard>& cards,
                                           const std::optional<std::vector<std::string>>& card_order,
                                           const std::vector<std::string>& brief_questions,
                                           const std::vector<std::string>& thematic_anchors,
                                           const SectionFlags& flags, bool scripted) {
  std::vector<ConceptFolder> out;
  if (scripted || !flags.include_tobrels) return out;
  for (const ExportCard* card : order_export_cards(cards, card_order)) {
    if (card->id == "hero-quotes" || card->id == "outside-the-brief") continue;
    out.push_back({card->id, card->title,
                   std::string(folder_of(card_category(*card, brief_questions, thematic_anchors)))});
  }
  return out;
}

void add_file_paths(const std::vector<ExportGroup>& groups, std::set<std::string>& paths) {
  for (const auto& g : groups)
    for (const auto& f : g.files) paths.insert(f.path);
}

// Both callers' order and clip lists matter here: names are settled in call order, and a clip
// passed in two calls would end up marked with the later string-out. "Drone" becomes "Drone —
// B-roll", while "Drone B-Roll" already ends so and is kept as it is.
void add_broll_stringout(BrollTree& tree, std::set<std::string>& used_names, std::string_view base_name,
                         BrollStringoutKind kind, std::string named_by, std::vector<size_t> clips) {
  BrollStringout s;
  s.base_name = std::string(base_name);
  const std::string trimmed = text::trim_unicode(base_name);
  s.name = unique_name(ends_with_broll(trimmed) ? trimmed : fmt::format("{} — B-roll", trimmed), used_names);
  s.kind = kind;
  s.named_by = std::move(named_by);
  sort_by_clip_order(tree.clips, clips);
  for (size_t i : clips) tree.clips[i].stringout_name = s.name;
  s.clips = std::move(clips);
  tree.stringouts.push_back(std::move(s));
}

std::optional<BrollTree> prepare_broll_tree(const BrollExportWire* broll, const std::vector<ExportGroup>& groups,
                                            const std::vector<ExportCard>& cards,
                                            const std::optional<std::vector<std::string>>& card_order,
                                            const std::vector<std::string>& brief_questions,
                                            const std::vector<std::string>& thematic_anchors,
                                            const SectionFlags& flags, bool scripted) {
  const auto concepts = concept_folders(cards, card_order, brief_questions, thematic_anchors, flags, scripted);
  std::set<std::string> interview_paths;
  add_file_paths(groups, interview_paths);
  if (!flags.include_broll || !broll) return std::nullopt;

  BrollTree tree;
  Intake in = take_in_clips(*broll, interview_paths, tree.counters);
  // Only the clips move out; in.placements stays behind and still matches tree.clips index by
  // index.
  tree.clips = std::move(in.clips);

  // Grouping: a subject tag wins over a bin; a bin must be usable (not the catch-all, with an id).
  struct BinClips {
    // Points into broll->bins, which this function does not change, so the pointer survives
    // sorting and erasing of the list around it.
    const broll::BrollWireBin* bin;
    std::vector<size_t> clips;
  };
  struct SubjectClips {
    std::string tag;
    std::string display_name;
    std::vector<size_t> clips;
  };
  std::vector<BinClips> bins;
  const broll::BrollWireBin* other_bin = nullptr;
  for (const auto& b : broll->bins) {
    // The first catch-all bin only lends its name to the unsorted string-out. It never enters the
    // list of bins, so a clip that names it finds no match and falls through to unsorted.
    if (b.other) {
      if (!other_bin) other_bin = &b;
    } else if (!b.id.empty()) {
      bins.push_back({&b, {}});
    }
  }
  std::vector<SubjectClips> subjects;
  std::vector<size_t> unsorted;
  // Counts only clips with no bin id at all; a clip whose bin is unknown goes to unsorted too but
  // is not counted here.
  uint32_t unsorted_without_bin = 0;
  for (size_t i = 0; i < tree.clips.size(); ++i) {
    const ClipPlacement& p = in.placements[i];
    if (p.subject_tag) {
      auto it = std::find_if(subjects.begin(), subjects.end(), [&](const auto& s) { return s.tag == *p.subject_tag; });
      if (it == subjects.end()) {
        subjects.push_back({*p.subject_tag, fmt::format("{} — B-roll", p.subject_name.value_or("A subject")), {}});
        // push_back may have moved the storage, so the iterator is taken afresh before use.
        it = std::prev(subjects.end());
      }
      it->clips.push_back(i);
      continue;
    }
    if (p.bin_id) {
      auto it = std::find_if(bins.begin(), bins.end(), [&](const auto& b) { return b.bin->id == *p.bin_id; });
      if (it != bins.end()) {
        it->clips.push_back(i);
        continue;
      }
    } else {
      ++unsorted_without_bin;
    }
    unsorted.push_back(i);
  }
  // Done after all clips are placed, so a bin that received none produces no empty string-out and
  // takes no name.
  std::erase_if(bins, [](const BinClips& b) { return b.clips.empty(); });
  // Bins with equal names keep the order in which they were sent, which settles which one gets the
  // plain name and which a number.
  std::stable_sort(bins.begin(), bins.end(),
                   [](const BinClips& a, const BinClips& b) { return compare_names(a.bin->name, b.bin->name) < 0; });
  std::stable_sort(subjects.begin(), subjects.end(), [](const SubjectClips& a, const SubjectClips& b) {
    return compare_names(a.display_name, b.display_name) < 0;
  });

  // The all-clips name is reserved first. Bins then claim names before subjects, and subjects
  // before the unsorted: if bin "Drone" and a subject group both arrive at "Drone — B-roll", the
  // bin keeps it.
  std::set<std::string> used{tree.all_clips_name};
  for (auto& b : bins) {
    std::string base = text::trim_unicode(b.bin->name);
    if (base.empty()) base = "B-roll";
    add_broll_stringout(tree, used, base, BrollStringoutKind::bin, b.bin->named_by == "user" ? "user" : "tobrel",
                        std::move(b.clips));
  }
  for (auto& s : subjects)
    add_broll_stringout(tree, used, s.display_name, BrollStringoutKind::subject, "tobrel", std::move(s.clips));
  if (!unsorted.empty()) {
    // Without a catch-all bin, or when its name is blank, the fixed name below is used.
    std::string base = other_bin ? text::trim_unicode(other_bin->name) : std::string();
    if (base.empty()) base = "Other B-roll";
    add_broll_stringout(tree, used, base, BrollStringoutKind::unsorted, "tobrel", std::move(unsorted));
  }

  if (flags.include_broll_suggested) add_suggestions(tree, *broll, concepts);

  // The smaller figure wins: 5 shipped clips without a bin against 3 reported at export gives 3.
  // The counter can thus be lower than the number of clips in the unsorted string-out.
  tree.counters.unsorted = std::min(unsorted_without_bin, broll->unsorted_at_export);
  tree.counters.dismissed_dropped = broll->dismissed_dropped;
  return tree;
}

std::tuple<double, uint32_t, uint32_t> dominant_broll_rate(const std::vector<BrollTreeClip>& clips,
                                                           const std::vector<size_t>& indices) {
  const double fallback = k_export_fallback_rate.fps();
  if (indices.empty()) return {fallback, 1920, 1080};
  // A clip without a rate counts at the fallback rate.
  auto rate_of = [&](size_t i) { return clips[i].frame_rate.value_or(fallback); };
  // Rates are compared by the fraction document_rate gives them, so slightly different decimals
  // that map to one fraction are counted together.
  auto key_of = [&](size_t i) {
    const timebase::Rate r = document_rate(rate_of(i));
    return std::pair{r.num, r.den};
  };
  std::map<std::pair<int64_t, int64_t>, size_t> count;
  size_t best = 0;
  for (size_t i : indices) best = std::max(best, ++count[key_of(i)]);
  double rate = fallback;
  // A second pass in clip order finds the first clip whose fraction has the top count, which is
  // how a tie goes to the first met. The clip's own rate is returned, not the fraction.
  for (size_t i : indices) {
    if (count[key_of(i)] == best) {
      rate = rate_of(i);
      break;
    }
  }
  // The size comes from the first index listed, even if that clip does not have the winning rate,
  // so the caller's order matters.
  const BrollTreeClip& first = clips[indices.front()];
  return {rate, first.width, first.height};
}

std::string format_clip_count(std::string_view name, size_t n) {
  return fmt::format("{} ({} clip{})", name, n, n == 1 ? "" : "s");
}

}  // namespace tobrel::export_
