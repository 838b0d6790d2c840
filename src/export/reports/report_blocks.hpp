#pragma once
// The small pieces the export report and the full export record share: their text conventions
// (title block, rules, plurals), the export date, exporter messages rewritten in plain words,
// the split of the export's messages into warnings and notes, the tests that pick messages for a
// section, and a few fixed sentences. Nothing here fails: an unreadable value gives the fallback
// text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/stringouts/card_rows.hpp"
#include "export/records/export_request_records.hpp"
#include "export/stringouts/scripted_stringouts.hpp"

namespace tobrel::export_ {

inline constexpr size_t k_report_rule_chars = 49;
// "INFO — ": a message that begins with it is a note.
inline constexpr std::string_view k_note_prefix = "INFO — ";

// Today as "YYYY-MM-DD" from the system's `date`; "unknown-date" when it cannot be run or prints
// something that is not UTF-8.
std::string export_date();

// "TOBREL EXPORT REPORT", a heavy rule, "Generated: {date}" and an empty line.
void append_title_block(std::string& out, std::string_view date);
void append_heavy_rule(std::string& out);
void append_light_rule(std::string& out);
// The heading line and its light rule.
void append_section_heading(std::string& out, std::string_view heading);

// An exporter message in the editor's words: internal codes and decibel figures gone, the
// aligner and diarization named as the editor knows them. Leading white space stays.
std::string plain_report_words(std::string_view message);

// 1234567 → "1,234,567".
std::string thousands_text(uint64_t n);
// "1 read", "0 reads", "2 reads".
std::string counted_noun(uint64_t count, std::string_view noun);

// One sentence per shared-line record (the receiving script's title and how many reads it got),
// records of 0 skipped.
std::vector<std::string> shared_reads_sentences(const std::vector<std::pair<std::string, uint64_t>>& shared);
std::string transcript_taken_text(uint64_t count);
// Empty when the card ships a timeline, else why it does not.
std::string no_timeline_suffix(const ExportCard& card, const std::vector<ExcludedSegment>& excluded,
                               const std::vector<SubjectOrderEntry>& subject_order,
                               const CardRowOrder& order_rows = order_card_rows);

// The text before the first ": " and the text after it.
std::optional<std::pair<std::string_view, std::string_view>> split_label_at_colon(std::string_view message);

struct ReportMessages {
  std::vector<std::string> warnings;  // whole
  std::vector<std::string> notes;     // without the note prefix
};
ReportMessages split_report_messages(const std::vector<std::string>& messages);

bool is_note_message(std::string_view message);
bool is_handle_short_warning(std::string_view message);
bool is_transcript_marker_note(std::string_view message);
bool is_boundary_note(std::string_view message);

// The next message from `at` that holds "PARITY — "; `at` stands behind it afterwards (at `end`
// when there is none).
std::optional<std::string_view> next_parity_line(std::vector<std::string>::const_iterator& at,
                                                 std::vector<std::string>::const_iterator end);

// A script of logged slates whose Takes tier has clips and whose take string-outs are on.
bool has_take_stringouts(const ScriptStringouts& script);

// A script read from a document rather than from logged slates.
inline bool is_document_stringouts(const ScriptStringouts& script) { return script.script_id.starts_with("doc:"); }

}  // namespace tobrel::export_
