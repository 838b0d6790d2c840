#pragma once
// The B-roll an export ships: the clips that survive intake, their string-outs (one per bin,
// one per tagged subject, one for the unsorted), the suggested string-outs beside concepts and
// the counters of what was left out. Built once before the documents, read-only afterwards.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "export/records/export_request_records.hpp"
#include "timebase/timebase.hpp"
#include "records/sample_aspect.hpp"

namespace tobrel::export_ {

struct BrollTreeClip {
  std::string path;
  std::string display_name;
  std::string timecode_text;  // the start timecode, empty unless its status was "ok"
  std::string created_at;
  uint32_t width = 1920;
  uint32_t height = 1080;
  std::optional<double> frame_rate;
  double duration_secs = 0.0;
  double start_secs = 0.0;  // where it starts on the day clock (file_media_start); 0 without a start
  bool has_audio = false;
  std::optional<int32_t> rotation;
  std::optional<media::PixelAspect> aspect;  // none for square pixels
  std::string stringout_name;  // the string-out that holds it
  bool operator==(const BrollTreeClip&) const = default;
};

enum class BrollStringoutKind { bin, subject, unsorted };

struct BrollStringout {
  std::string name;       // unique across the export: "Drone — B-roll", "Drone — B-roll 2"
  std::string base_name;  // the bin's or subject group's name
  BrollStringoutKind kind = BrollStringoutKind::bin;
  std::string named_by;  // "user" or "tobrel"
  std::vector<size_t> clips;  // indices into BrollTree::clips, in clip order
  bool operator==(const BrollStringout&) const = default;
};

// A concept card and the folder its timelines go in: "Questions", "Anchors" or "Discovered".
struct ConceptFolder {
  std::string card_id;
  std::string card_title;
  std::string folder;
  bool operator==(const ConceptFolder&) const = default;
};

struct BrollConceptSuggestion {
  std::string card_id;
  std::string card_title;
  std::string name;  // "{title} — B-roll (suggested)"
  std::vector<size_t> clips;
  std::string folder;
  bool operator==(const BrollConceptSuggestion&) const = default;
};

struct BrollTreeCounters {
  uint32_t needs_input = 0;
  uint32_t unsorted = 0;
  uint32_t dropped = 0;
  uint32_t duplicates = 0;
  uint32_t dismissed_dropped = 0;
  bool operator==(const BrollTreeCounters&) const = default;
};

inline constexpr std::string_view k_all_broll_stringout = "All B-roll — Stringout";

struct BrollTree {
  std::vector<BrollTreeClip> clips;  // in intake order
  std::vector<BrollStringout> stringouts;
  std::string all_clips_name{k_all_broll_stringout};
  std::vector<BrollConceptSuggestion> suggestions;
  BrollTreeCounters counters;
  bool operator==(const BrollTree&) const = default;
};

// The concept cards of an unscripted export with concept timelines, in the editor's order,
// each with its folder; empty otherwise. The hero-quotes and outside-the-brief cards have none.
std::vector<ConceptFolder> concept_folders(const std::vector<ExportCard>& cards,
                                           const std::optional<std::vector<std::string>>& card_order,
                                           const std::vector<std::string>& brief_questions,
                                           const std::vector<std::string>& thematic_anchors,
                                           const SectionFlags& flags, bool scripted);

// Adds the path of every file of every group to `paths`.
void add_file_paths(const std::vector<ExportGroup>& groups, std::set<std::string>& paths);

// None when B-roll is off or none was sent (`broll` null). Clips that do not read are dropped
// and counted; nothing here fails.
std::optional<BrollTree> prepare_broll_tree(const BrollExportWire* broll, const std::vector<ExportGroup>& groups,
                                            const std::vector<ExportCard>& cards,
                                            const std::optional<std::vector<std::string>>& card_order,
                                            const std::vector<std::string>& brief_questions,
                                            const std::vector<std::string>& thematic_anchors,
                                            const SectionFlags& flags, bool scripted);

// Adds one string-out: named from its base name ("… — B-roll" unless it already ends so), made
// unique against `used_names`, its clips put in clip order and told which string-out holds them.
void add_broll_stringout(BrollTree& tree, std::set<std::string>& used_names, std::string_view base_name,
                         BrollStringoutKind kind, std::string named_by, std::vector<size_t> clips);

// The rate and frame size of a B-roll timeline over these clips: the most common rate (to two
// decimals; the first met wins a tie), the first clip's size; the export's fallback rate and
// 1920 x 1080 for none.
std::tuple<double, uint32_t, uint32_t> dominant_broll_rate(const std::vector<BrollTreeClip>& clips,
                                                           const std::vector<size_t>& indices);

// "Drone — B-roll (1 clip)", "Drone — B-roll (12 clips)".
std::string format_clip_count(std::string_view name, size_t n);

}  // namespace tobrel::export_
