/*
 * Builds the plain-text pieces of an export report and sorts and rewords the messages that go into
 * it. The append functions write onto the caller's string, while the others return new text, views
 * into the caller's messages, or yes/no answers about them. Messages are told apart by their
 * wording alone, so rewording one where it is produced can change how it is sorted here. The
 * rewording runs as a fixed chain of replacements in which later steps rely on earlier ones. No
 * state is kept between calls.
 */
#include "export/reports/report_blocks.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>

#include "common/text.hpp"
#include "export/stringouts/card_order.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

// Neither replacement may contain a phrase it stands in for: plain_report_words searches again
// over the replaced text, and its loops would never end.
constexpr std::string_view k_plain_heard = "the app heard something in it";
constexpr std::string_view k_plain_clear = "the words either side are clear of it";

// Every `open` through the next `close`, brackets included; one with no `close` stays.
void remove_codes(std::string& s, std::string_view open, char close) {
  size_t from = 0;
  while (true) {
    const size_t at = s.find(open, from);
    if (at == std::string::npos) return;
    const size_t end = s.find(close, at + open.size());
    if (end == std::string::npos) {
      from = at + 1;
      continue;
    }
    s.erase(at, end + 1 - at);
    from = at;
  }
}

// The first "(…)" group whose inside holds "dB"; false when there is none.
bool remove_decibel_group(std::string& s) {
  for (size_t open = s.find('('); open != std::string::npos; open = s.find('(', open + 1)) {
    const size_t close = s.find(')', open + 1);
    if (close == std::string::npos) return false;
    if (std::string_view(s).substr(open + 1, close - open - 1).find("dB") != std::string_view::npos) {
      s.erase(open, close + 1 - open);
      return true;
    }
  }
  return false;
}

// Clauses that hold " dB" between two delimiters become one space.
void remove_decibel_clauses(std::string& s) {
  // The nearest delimiter before the figure opens the clause, and both delimiters stay. "ends late
  // — 12 dB under — check it" becomes "ends late — — check it", and plain_report_words then merges
  // the two dashes. Text with no delimiter before its first " dB" is left as it is.
  constexpr std::string_view dash = "—";
  while (true) {
    const size_t db = s.find(" dB");
    if (db == std::string::npos) return;
    const std::string_view before = std::string_view(s).substr(0, db);
    size_t clause_start = std::string::npos;
    if (const size_t d = before.rfind(dash); d != std::string_view::npos) clause_start = d + dash.size();
    // A full stop does not open a clause, since it may be the decimal point in a figure such as
    // "12.5 dB".
    for (char c : {';', ','}) {
      const size_t d = before.rfind(c);
      if (d != std::string_view::npos && (clause_start == std::string::npos || d + 1 > clause_start))
        clause_start = d + 1;
    }
    if (clause_start == std::string::npos) return;
    size_t clause_end = s.size();
    // A delimiter that isn't found gives npos, the largest value, so the minimum falls back to the
    // end of the text.
    for (std::string_view delimiter : {dash, std::string_view(";"), std::string_view(","), std::string_view(".")})
      clause_end = std::min(clause_end, s.find(delimiter, db + 3));
    if (clause_end <= clause_start) return;
    s.replace(clause_start, clause_end - clause_start, " ");
  }
}

std::string_view leading_white_space(std::string_view s) {
  // The sentinel keeps the trim from reaching the end.
  const std::string padded = std::string(s) + "x";
  // For "  ab" the padded text has 5 bytes and the trimmed one 3, which leaves 2 bytes of white
  // space. The result views the caller's text, not the local copy.
  return s.substr(0, padded.size() - text::trim_unicode_view(padded).size());
}

std::string_view without_trailing_white_space(std::string_view s) {
  const std::string padded = "x" + std::string(s);
  return s.substr(0, text::trim_unicode_view(padded).size() - 1);
}

}  // namespace

std::string export_date() {
  process::Invocation job;
  job.program = "date";
  job.args = {"+%Y-%m-%d"};
  job.time_limit = std::chrono::seconds(5);
  const auto run = process::run(job);
  // The exit status says nothing useful here; a child we had to kill printed no date.
  if (run.outcome == process::Outcome::could_not_start || run.outcome == process::Outcome::timed_out ||
      run.outcome == process::Outcome::cancelled || run.outcome == process::Outcome::stalled)
    return "unknown-date";
  // Output that is not valid UTF-8 must not reach the report, so it gets the same placeholder as a
  // failed run.
  if (process::utf8_valid_prefix(run.out) != run.out.size()) return "unknown-date";
  return text::trim_unicode(run.out);
}

// The rule character takes several bytes in UTF-8, so it is appended as a string and the width
// counts characters, not bytes.
void append_heavy_rule(std::string& out) {
  for (size_t i = 0; i < k_report_rule_chars; ++i) out += "═";
  out += '\n';
}

void append_light_rule(std::string& out) {
  for (size_t i = 0; i < k_report_rule_chars; ++i) out += "─";
  out += '\n';
}

void append_title_block(std::string& out, std::string_view date) {
  out += "TOBREL EXPORT REPORT\n";
  append_heavy_rule(out);
  out += "Generated: ";
  out += date;
  out += "\n\n";
}

void append_section_heading(std::string& out, std::string_view heading) {
  out += heading;
  out += '\n';
  append_light_rule(out);
}

// Leading white space is set aside and put back at the end, so an indented line keeps its indent
// although runs of spaces are collapsed.
std::string plain_report_words(std::string_view message) {
  const std::string_view lead = leading_white_space(message);
  std::string s(message.substr(lead.size()));

  constexpr std::string_view placed = "the words either side placed ";
  constexpr std::string_view clear = " clear";
  while (true) {
    const size_t a = s.find(placed);
    if (a == std::string::npos) break;
    const size_t b = s.find(clear, a + placed.size());
    if (b == std::string::npos) break;
    s.replace(a, b + clear.size() - a, k_plain_clear);
  }
  // This has to run before "aligner" is replaced below, or the phrase would no longer match.
  text::replace_all(s, "the aligner placed the words either side clear of it", k_plain_clear);

  for (std::string_view phrase : {"the gap decodes to speech", "a confident letter inside the silence"}) {
    for (size_t at = s.find(phrase); at != std::string::npos; at = s.find(phrase, at)) {
      size_t end = at + phrase.size();
      // A bracketed detail right after the phrase goes with it; one that is never closed stays.
      if (std::string_view(s).substr(end).starts_with(" (")) {
        if (const size_t close = s.find(')', end + 2); close != std::string::npos) end = close + 1;
      }
      s.replace(at, end - at, k_plain_heard);
    }
  }

  remove_codes(s, "(EI-", ')');
  remove_codes(s, "[EDGE-", ']');
  // Bracketed figures go before the clauses. In "tail, hot (12 dB, soft)" the clause step would
  // otherwise cut at the comma inside the brackets and leave a stray "soft)".
  while (remove_decibel_group(s)) {
  }
  remove_decibel_clauses(s);

  // An aligner that is not installed is a model to download, not the app the editor is running.
  for (size_t at = s.find("aligner"); at != std::string::npos; at = s.find("aligner", at + 1)) {
    // Only the clause that says so gets the other name: "the aligner is not installed; the aligner
    // timed out" becomes "the listening model is not installed; the app timed out", the second
    // half by the general replacement below.
    const size_t end = std::min({s.find(';', at), s.find('.', at), s.find("—", at)});
    const std::string_view clause = std::string_view(s).substr(at, end == std::string::npos ? end : end - at);
    if (clause.find("not installed") != std::string_view::npos || clause.find("isn't installed") != std::string_view::npos)
      s.replace(at, 7, "listening model");
  }
  text::replace_all(s, "aligner", "app");
  text::replace_all(s, "diarization", "speaker labelling");
  text::replace_all(s, "diarized", "speaker-labelled");
  while (s.find("  ") != std::string::npos) text::replace_all(s, "  ", " ");
  // Runs after the spaces are collapsed, because the pattern expects single spaces around the
  // dashes.
  text::replace_all(s, " — — ", " — ");

  std::string out(lead);
  out += without_trailing_white_space(s);
  return out;
}

std::string thousands_text(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets them before its
    // second and fifth digits, giving "1,234,567". The check on i keeps 123456 from starting with
    // one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string counted_noun(uint64_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

std::vector<std::string> shared_reads_sentences(const std::vector<std::pair<std::string, uint64_t>>& shared) {
  std::vector<std::string> out;
  for (const auto& [title, count] : shared) {
    if (count == 0) continue;
    if (count == 1)
      out.push_back(fmt::format("1 read of lines shared with '{}' was given to '{}'.", title, title));
    else
      out.push_back(fmt::format("{} reads of lines shared with '{}' were given to '{}'.", count, title, title));
  }
  return out;
}

std::string transcript_taken_text(uint64_t count) {
  if (count == 1) return "1 line taken from the transcript where the audio decode missed it";
  return fmt::format("{} lines taken from the transcript where the audio decode missed them", count);
}

// Empty when the card does yield clips, so the result can be appended to any card's line.
std::string no_timeline_suffix(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                               const std::vector<SubjectOrderEntry>& subject_order, const CardRowOrder& order_rows) {
  if (!card_yields_no_clips(card, excluded, subject_order, order_rows)) return {};
  if (card.id == k_outside_card_id && card.entries.empty())
    return " — no timeline: nothing was found outside the brief";
  return " — no timeline: every segment is demoted or removed";
}

std::optional<std::pair<std::string_view, std::string_view>> split_label_at_colon(std::string_view message) {
  // Only the first colon followed by a space splits: "A: b: c" gives "A" and "b: c", while "12:30"
  // alone gives nothing. Both parts view the message and must not outlive it.
  const size_t at = message.find(": ");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{message.substr(0, at), message.substr(at + 2)};
}

bool is_note_message(std::string_view message) {
  return message.size() > 8 && message.starts_with(k_note_prefix);
}

ReportMessages split_report_messages(const std::vector<std::string>& messages) {
  ReportMessages out;
  for (const auto& m : messages) {
    // The prefix can be cut off without a further check because is_note_message has just matched
    // it.
    if (is_note_message(m)) out.notes.emplace_back(m.substr(k_note_prefix.size()));
    else out.warnings.push_back(m);
  }
  return out;
}

bool is_handle_short_warning(std::string_view message) {
  return message.size() > 8 && !message.starts_with(k_note_prefix) && message.find("handle short") != std::string_view::npos;
}

bool is_transcript_marker_note(std::string_view message) {
  return message.find("Transcript marker EDL") != std::string_view::npos;
}

bool is_boundary_note(std::string_view message) {
  return message.find("snapped") != std::string_view::npos || message.find("opening guard") != std::string_view::npos ||
         message.find("left alone") != std::string_view::npos;
}

// Moves the caller's iterator past the line it returns, so repeated calls walk through the matches
// in order. The view points into the vector's string and lasts only as long as that does.
std::optional<std::string_view> next_parity_line(std::vector<std::string>::const_iterator& at,
                                                 std::vector<std::string>::const_iterator end) {
  while (at != end) {
    const std::string& m = *at++;
    if (m.find("PARITY — ") != std::string::npos) return m;
  }
  return std::nullopt;
}

bool has_take_stringouts(const ScriptStringouts& script) {
  return !is_document_stringouts(script) && !script.takes.clips.empty() && script.take_stringout;
}

}  // namespace tobrel::export_
