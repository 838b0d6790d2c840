// The lined script: scene headings, margin slates, cues ending in a line number, spoken text.
#include <charconv>
#include <cmath>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "script_docs/paperwork.hpp"

namespace tobrel::script_docs {
namespace {

bool has_lower_ascii(std::string_view s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}
bool digits_and_capitals(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}
bool is_heading(std::string_view line) { return line.size() >= 4 && (line.starts_with("INT.") || line.starts_with("EXT.")); }

// Tells page marks from script text. Each slate line also passes, having at most five characters,
// so the reader looks for slates among these. A heading such as "INT. BAR - DAY" passes too
// through the " - " rule, so is_heading has to be tested first.
bool is_furniture(std::string_view line) {
  if (line.size() < 6 && !line.empty() && line[0] >= '0' && line[0] <= '9' && digits_and_capitals(line)) return true;
  if (line == "!") return true;
  if (line.starts_with("A-") && line.find(' ') == std::string_view::npos) return true;
  if (line.starts_with("Omitted In:")) return true;
  return line.find(" - ") != std::string_view::npos && !has_lower_ascii(line);
}
bool is_slate_line(std::string_view line) {
  return line.size() >= 3 && line.size() <= 5 && line[0] >= '0' && line[0] <= '9' && digits_and_capitals(line);
}

void strip_prefix_repeated(std::string_view& s, std::string_view what) {
  while (s.starts_with(what)) s.remove_prefix(what.size());
}
void strip_suffix_repeated(std::string_view& s, std::string_view what) {
  while (s.ends_with(what)) s.remove_suffix(what.size());
}
std::string_view trim_end(std::string_view s) {
  const std::string_view t = text::trim_unicode_view(s);
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

std::string_view heading_body(std::string_view h) {
  strip_prefix_repeated(h, "INT.");
  strip_prefix_repeated(h, "EXT.");
  return text::trim_unicode_view(h);
}

// `target_read` is false when the heading names a target that does not read as a number.
ScriptRecord record_from_heading(std::string_view h, const std::optional<std::string>& slate, bool& target_read) {
  ScriptRecord r;
  // Headings met before a slate get the id "script-" and an empty slate list; headings under one
  // slate share an id.
  r.id = "script-" + slate.value_or("");
  if (slate) r.slates.push_back(*slate);
  std::string_view title = heading_body(h);
  // Each strip sees only the very end, so the order matters: "KITCHEN TV - DAY" loses DAY, then
  // the dash, then " TV", leaving KITCHEN.
  strip_suffix_repeated(title, "DAY");
  title = trim_end(title);
  strip_suffix_repeated(title, "-");
  title = trim_end(title);
  strip_suffix_repeated(title, ".");
  strip_suffix_repeated(title, " TV");
  r.title = text::trim_unicode(title);

  std::string_view body = heading_body(h);
  // The target is the first run of digits after the last colon, so "STUDIO 2: 30" gives 30.
  // Without a colon the whole body is searched, and with no digits the target stays unset.
  if (const size_t colon = body.rfind(':'); colon != std::string_view::npos) body.remove_prefix(colon + 1);
  size_t i = 0;
  while (i < body.size() && !(body[i] >= '0' && body[i] <= '9')) ++i;
  size_t j = i;
  while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
  // A run of digits too long for a double (past about 1e308) gives no target; a shorter long
  // one only loses precision.
  target_read = true;
  if (j > i) {
    double secs = 0;
    const auto [end, ec] = std::from_chars(body.data() + i, body.data() + j, secs);
    if (ec == std::errc{} && end == body.data() + j && std::isfinite(secs)) r.target_secs = secs;
    else target_read = false;
  }
  return r;
}

}  // namespace

// "ANNA ON (12)" gives number 12 and mark on. The last bracket pair counts, and what stands before
// it must be 1 to 24 bytes with no lower-case ASCII letter, so "He left (3)" stays spoken text.
std::optional<ScriptCue> parse_trailing_count(std::string_view raw) {
  const std::string_view line = text::trim_unicode_view(raw);
  if (line.empty() || line.back() != ')') return std::nullopt;
  const size_t open = line.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  const auto number = parse_int<uint32_t>(text::trim_unicode_view(line.substr(open + 1, line.size() - open - 2)));
  if (!number) return std::nullopt;
  const std::string_view speaker = text::trim_unicode_view(line.substr(0, open));
  if (speaker.empty() || speaker.size() > 24 || has_lower_ascii(speaker)) return std::nullopt;
  ScriptCue cue{*number, CameraMark::none};
  if (speaker.ends_with(" ON")) cue.mark = CameraMark::on;
  else if (speaker.ends_with(" OFF")) cue.mark = CameraMark::off;
  return cue;
}

bool is_lined_script(const std::vector<std::string>& lines) {
  bool heading = false, cue = false;
  for (const auto& raw : lines) {
    const std::string_view line = text::trim_unicode_view(raw);
    heading = heading || line.starts_with("INT.") || line.starts_with("EXT.");
    cue = cue || parse_trailing_count(line).has_value();
    if (heading && cue) return true;
  }
  return false;
}

// Walks the lines once with three pieces of state: the scene being filled, the latest slate and
// the cue whose speech is still being gathered. unread_targets may be null; otherwise it receives
// the one-based line numbers of headings whose target did not read.
std::vector<ScriptRecord> read_lined_script(const std::vector<std::string>& lines, std::vector<size_t>* unread_targets) {
  std::vector<ScriptRecord> out;
  std::optional<ScriptRecord> current;
  std::optional<std::string> slate;
  struct OpenLine {
    ScriptCue cue;
    std::string text;
  };
  std::optional<OpenLine> open;
  // Has to run before finish, which moves current away; a cue still open then would lose its
  // scene. A cue with no speech still yields a line with empty text.
  auto close_line = [&] {
    if (open && current) {
      ScriptLine l{open->cue.number, text::trim_unicode(open->text), std::nullopt};
      if (open->cue.mark != CameraMark::none) l.on_camera = open->cue.mark == CameraMark::on;
      current->lines.push_back(std::move(l));
    }
    open.reset();
  };
  auto finish = [&] {
    if (current) out.push_back(std::move(*current));
    // A moved-from optional still holds a value, so without the reset the next finish would push
    // it again.
    current.reset();
  };
  for (size_t at = 0; at < lines.size(); ++at) {
    const std::string_view line = text::trim_unicode_view(lines[at]);
    if (line.empty()) continue;
    if (is_heading(line)) {
      close_line();
      finish();
      bool target_read = true;
      current = record_from_heading(line, slate, target_read);
      if (!target_read && unread_targets) unread_targets->push_back(at + 1);
      continue;
    }
    // An open cue stays open here, so speech running round a page mark is joined up. A slate
    // applies to the headings that follow it, not to the current scene.
    if (is_furniture(line)) {
      if (is_slate_line(line)) slate = std::string(line);
      continue;
    }
    if (!current) continue;
    // Ends the cue without opening another, so following text is dropped until the next cue.
    if (line.size() >= 7 && line.starts_with("VISUAL:")) {
      close_line();
    } else if (auto cue = parse_trailing_count(line)) {
      close_line();
      open = OpenLine{*cue, {}};
    } else if (open) {
      if (!open->text.empty()) open->text.push_back(' ');
      open->text += line;
    }
  }
  close_line();
  finish();
  return out;
}

}  // namespace tobrel::script_docs
