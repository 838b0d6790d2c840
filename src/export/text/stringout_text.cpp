/*
 * Turns transcript lines and card rows into the strings and edge times a string-out uses. The line
 * helpers scan a line's words from the front or from the back and fall back to the line's own
 * times when no word qualifies. The label helpers chain: a row's summary is cleaned of recogniser
 * tokens, then joined to the subject name and cut to the length limit. Nothing here keeps state
 * between calls.
 */
#include "export/text/stringout_text.hpp"

#include <cctype>
#include <unicode/utf8.h>

#include "commands/metadata/output_names.hpp"
#include "common/text.hpp"
#include "transcription/sentence_rules.hpp"

namespace tobrel::export_ {

namespace {

// Whether the text holds a character that is neither white space nor ASCII punctuation.
bool has_word_character(std::string_view s) {
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return true;  // an unreadable byte is no punctuation
    if (c < 0x80 ? !(std::isspace(c) || std::ispunct(c)) : !text::is_unicode_white_space(c)) return true;
  }
  return false;
}

size_t scalar_count(std::string_view s) {
  size_t n = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx and is not counted, so "é" (two bytes) adds
  // one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string row_display_text(const CardEntry& row) {
  if (row.bite_text && !text::trim_unicode_view(*row.bite_text).empty() && row.bite_start < row.bite_end)
    return *row.bite_text;
  return row.soundbite_text.value_or(std::string());
}

double row_first_word_start(const TranscriptLine& line) {
  for (const auto& word : line.words) {
    const std::string_view t = text::trim_unicode_view(word.text);
    // The long dashes are outside ASCII, so has_word_character would take them for words; they
    // have to be skipped by name here.
    if (t.empty() || is_bracketed_annotation(t) || t == "-" || t == "—" || t == "–") continue;
    if (has_word_character(t)) return word.start_secs;
  }
  return line.start_secs;
}

double row_last_word_end(const TranscriptLine& line) {
  for (auto it = line.words.rbegin(); it != line.words.rend(); ++it) {
    const std::string_view t = text::trim_unicode_view(it->text);
    // An end of zero counts as no timing, so the scan goes on to an earlier word.
    if (!t.empty() && !is_bracketed_annotation(t) && it->end_secs > 0) return it->end_secs;
  }
  return line.end_secs;
}

std::string clean_transcript_text(std::string_view text) {
  std::string s(text);
  for (size_t open = s.find("[_TT_"); open != std::string::npos; open = s.find("[_TT_")) {
    const size_t close = s.find(']', open);
    // Without this break an unclosed token would be found again on every pass and the loop would
    // not end.
    if (close == std::string::npos) break;
    s.erase(open, close - open + 1);
  }
  text::replace_all(s, "[_BEG_]", "");
  if (s.starts_with(">>")) {
    // When the text is nothing but ">" the search gives npos, and the erase then empties the
    // string.
    s.erase(0, s.find_first_not_of('>'));
    s = text::trim_unicode(s);  // the end is trimmed below anyway
  }
  while (s.find("  ") != std::string::npos) text::replace_all(s, "  ", " ");
  return text::trim_unicode(s);
}

std::string clip_label(std::string_view prefix, std::string_view text) {
  std::string body(text);
  for (char& c : body)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string_view trimmed = text::trim_unicode_view(body);
  const std::string head = std::string(prefix) + ": ";
  const size_t n = scalar_count(head);
  if (n >= k_clip_label_chars) return media::first_chars(head, k_clip_label_chars);
  const size_t room = k_clip_label_chars - n;
  if (scalar_count(trimmed) <= room) return head + std::string(trimmed);
  // With the prefix "Ann" the head takes 5 characters and leaves room for 55, so a text of 70 is
  // cut to 52 plus "...", 60 in all. From a head of 57 on, the dots would leave no room for text,
  // so the plain cut below is used.
  if (n < k_clip_label_chars - 3) return head + media::first_chars(std::string(trimmed), room - 3) + "...";
  return head + media::first_chars(std::string(trimmed), room);
}

std::string row_clip_label(const CardEntry& row, std::string_view subject_name) {
  return clip_label(subject_name, clean_transcript_text(row.summary.value_or(std::string())));
}

}  // namespace tobrel::export_
