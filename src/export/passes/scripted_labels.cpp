/*
 * Turns script, slate and take records into the names, notes and sort order used for display.
 * Optional text is trimmed first, so a field of blanks is treated like a missing one, and parts
 * that are empty leave no separator behind in a take's note. Labels starting with digits are split
 * into number and rest, which lets slates sort by value. Separately, the records of several
 * cameras are reduced to one for each read of a take.
 */
#include "export/passes/scripted_shared.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <set>
#include <tuple>

#include "common/text.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {

namespace {

constexpr std::string_view k_dot = " · ";
constexpr std::string_view k_star = " ★";

std::string take_number_text(const TakeRecord& take) { return take.take ? fmt::format("{}", *take.take) : "?"; }

std::string trimmed_or_empty(const std::optional<std::string>& s) { return s ? text::trim_unicode(*s) : std::string(); }

// Compares with '0' to '9' directly, so the result does not depend on the locale and other bytes
// of UTF-8 text end the run.
size_t leading_digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

}  // namespace

bool is_document_script(const ScriptRecord& script) { return script.source == "document"; }

// Uses the first slate's leading number, so "24A" gives "24", while "A12" has none and is kept
// whole. A missing or blank slate falls back to the script id.
std::string script_scene_number(const ScriptRecord& script) {
  if (script.slates.empty()) return script.id;
  std::string slate = text::trim_unicode(script.slates.front());
  if (slate.empty()) return script.id;
  const size_t digits = leading_digits(slate);
  return digits ? slate.substr(0, digits) : slate;
}

std::string script_display_label(const ScriptRecord& script) {
  return fmt::format("{}{}{}", script.title, k_dot, script_scene_number(script));
}

// Can still be empty, for a group with no short code and no takes or a blank slate.
std::string group_display_name(const ExportGroup& group) {
  if (!group.short_code.empty()) return group.short_code;
  return group.takes.empty() ? std::string() : group.takes.front().slate;
}

std::string name_or_unnamed(std::string_view name) { return name.empty() ? "Unnamed" : std::string(name); }

std::string utf8_file_name(const std::string& path) {
  if (path.empty()) return {};
  std::string name = std::filesystem::path(path).filename().string();
  // One invalid byte discards the whole name; a shortened one could pass for another file.
  if (process::utf8_valid_prefix(name) != name.size()) return {};
  return name;
}

bool group_uses_script(const ScriptRecord& script, const ExportGroup& group) { return group.script_id == script.id; }

bool file_names_script(const ExportFile& file, std::string_view script_id) {
  return std::any_of(file.doc_scripts.begin(), file.doc_scripts.end(),
                     [&](const DocScriptRef& d) { return d.script_id == script_id; });
}

bool name_in_use(const std::vector<ExportFile>& files, std::string_view script_id) {
  return std::any_of(files.begin(), files.end(), [&](const ExportFile& f) { return file_names_script(f, script_id); });
}

// The sub-take follows the number: slate 12A, take 3, sub-take b, circled, gives "12A-3.b ★". A
// take without a number shows "?".
std::string take_label(std::string_view slate, const TakeRecord& take) {
  const std::string sub = trimmed_or_empty(take.sub_take);
  std::string out = sub.empty() ? fmt::format("{}-{}", slate, take_number_text(take))
                                : fmt::format("{}-{}.{}", slate, take_number_text(take), sub);
  if (take.circled) out += k_star;
  return out;
}

// Unlike take_label, a sub-take replaces the number here and the status is added: sub-take 3b with
// status NG gives "12A-3b NG".
std::string take_clip_label(std::string_view slate, const TakeRecord& take) {
  const std::string sub = trimmed_or_empty(take.sub_take);
  std::string out = fmt::format("{}-{}", slate, sub.empty() ? take_number_text(take) : sub);
  if (take.circled) out += k_star;
  if (const std::string status = trimmed_or_empty(take.status); !status.empty()) out += " " + status;
  return out;
}

// The circle outranks the status, so a circled take marked NG still counts as circled.
uint8_t take_grade(const TakeRecord& take) {
  if (take.circled) return k_kind_circled;
  return trimmed_or_empty(take.status) == "NG" ? k_kind_no_good : k_kind_ordinary;
}

// Parts come in a fixed order with blanks skipped: status NG, 12.34 seconds and the note "late"
// give NG · 12.3" · late.
std::string take_note_text(const TakeRecord& take, bool tc_unreadable) {
  std::string out;
  auto add = [&](std::string_view part) { out = join_with_dot(out, part); };
  if (tc_unreadable) add("log TC unreadable");
  if (const std::string status = trimmed_or_empty(take.status); !status.empty()) add(status);
  if (take.read_secs) add(format_tenths(*take.read_secs) + "\"");
  if (const std::string note = text::trim_unicode(take.note); !note.empty()) add(note);
  return out;
}

// Keeps the first record of each read, where cameras log the same read separately. The k-th record
// of one camera for a take and sub-take is matched with the k-th of another. Cameras A, A, B, B on
// take 3 get k of 0, 1, 0, 1, so both A records stay and both B records go. Input order is kept.
std::vector<const TakeRecord*> one_record_per_take(const std::vector<const TakeRecord*>& takes) {
  using Read = std::tuple<uint32_t, std::string, size_t>;
  std::map<std::tuple<std::string, uint32_t, std::string>, size_t> runs_of_camera;
  std::set<Read> reads;
  std::vector<const TakeRecord*> out;
  for (const TakeRecord* t : takes) {
    // Without a number there is nothing to match on, so such records all stay.
    if (!t->take) {
      out.push_back(t);
      continue;
    }
    std::string sub = trimmed_or_empty(t->sub_take);
    const size_t k = runs_of_camera[{text::trim_unicode(t->camera), *t->take, sub}]++;
    // The sub-take is moved away here, so the counting above, which copies it, has to come first.
    if (reads.emplace(*t->take, std::move(sub), k).second) out.push_back(t);
  }
  return out;
}

// The pointers returned lead into takes, which must outlive them and not be resized.
std::vector<const TakeRecord*> one_record_per_take(const std::vector<TakeRecord>& takes) {
  std::vector<const TakeRecord*> all;
  all.reserve(takes.size());
  for (const auto& t : takes) all.push_back(&t);
  return one_record_per_take(all);
}

std::string format_tenths(double secs) {
  const double y = std::round(secs * 10.0) / 10.0;
  // Tested after rounding, so that 11.96 becomes "12" and not "12.0"; 12.34 gives "12.3".
  if (std::fabs(y - std::round(y)) < 1e-9) return fmt::format("{}", std::llround(y));
  return fmt::format("{:.1f}", y);
}

// Only an empty first part drops the dot; an empty second would leave it at the end, so
// take_note_text passes no blanks.
std::string join_with_dot(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  return fmt::format("{}{}{}", first, k_dot, second);
}

std::pair<std::optional<uint64_t>, std::string> split_take_label(std::string_view text) {
  const size_t digits = leading_digits(text);
  std::optional<uint64_t> number;
  if (digits) {
    uint64_t v = 0;
    bool overflow = false;
    for (size_t i = 0; i < digits && !overflow; ++i) {
      const uint64_t d = static_cast<uint64_t>(text[i] - '0');
      // Tested before the multiplication, since unsigned arithmetic would wrap without a sign. A
      // number too large for 64 bits is left unset.
      overflow = v > (UINT64_MAX - d) / 10;
      v = v * 10 + d;
    }
    if (!overflow) number = v;
  }
  return {number, std::string(text.substr(digits))};
}

bool slate_group_order(const ExportGroup& a, const ExportGroup& b) {
  return slate_label_order(group_display_name(a), group_display_name(b));
}

// Numbered labels come first and by value, then the rest by bytes: "2B", "10A", "10B", "A1".
// Labels such as "7" and "07" compare as equal, so neither goes before the other.
bool slate_label_order(std::string_view a, std::string_view b) {
  const auto [na, ra] = split_take_label(a);
  const auto [nb, rb] = split_take_label(b);
  if (na.has_value() != nb.has_value()) return na.has_value();
  if (na && *na != *nb) return *na < *nb;
  return ra < rb;
}

}  // namespace tobrel::export_
