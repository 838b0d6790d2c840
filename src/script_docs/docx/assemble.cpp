/*
 * Turns a flat list of document paragraphs into script records with numbered lines, notes and a
 * language. Two-column audio/video tables are first reduced to their audio cells, then headings
 * cut the text into scripts, comments are attached, repeated titles are numbered and the records
 * are filled. The steps share paragraph positions: unwanted paragraphs are blanked instead of
 * removed, because comment anchors point at paragraphs by index. A parallel list of places, one
 * per paragraph, tells the later steps which script and line a paragraph went to, so it must be
 * filled before notes are attached.
 */
#include <unicode/utf8.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <tuple>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "script_docs/docx/docx.hpp"
#include "transcription/words.hpp"

namespace tobrel::script_docs {
namespace {

// Compared with the whole result of cell_label, so entries must be lower case and without a
// trailing colon; a longer cell that merely contains one of them does not match.
constexpr std::string_view kAudioWords[] = {"audio", "sound", "vo", "v.o.", "voice", "voiceover", "voice over", "copy", "dialogue", "script"};
constexpr std::string_view kVideoWords[] = {"video", "visual", "visuals", "picture", "pictures", "shot", "shots", "action"};
constexpr std::string_view kSpanishWords[] = {"el", "la", "los", "las", "de", "del", "que", "y", "en", "por", "para",
                                              "con", "es", "se", "su", "sus", "al", "pero", "porque", "este", "esta", "nuestros"};
constexpr std::string_view kEnglishWords[] = {"the", "and", "of", "to", "is", "in", "that", "for", "with", "our", "by",
                                              "you", "your", "this", "are", "we", "it", "on", "be", "from", "because", "at"};

template <size_t N>
bool listed(const std::string_view (&words)[N], std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// A script while it is being built. The title is the nearest heading, and context holds the
// headings above it, outermost first.
struct PendingScript {
  std::string title;
  std::vector<std::string> context;
  std::vector<ScriptLine> lines;
  std::vector<ScriptNote> notes;
};

// Where one paragraph went. A paragraph can belong to a script without being a line, such as a
// heading, a blank or a bracketed cue; line_number is then 0, as real lines count from 1.
struct ParagraphPlace {
  bool in_script = false;
  size_t script = 0;
  bool is_line = false;
  uint32_t line_number = 0;
};

using CellKey = std::tuple<uint64_t, uint64_t, uint64_t>;  // table, row, column
using RowKey = std::pair<uint64_t, uint64_t>;               // table, row

// A cell's label: lower case, white space collapsed, one trailing colon dropped ("Audio :").
std::string cell_label(std::string_view text) {
  std::string label = text::lower_unicode(text::collapse_whitespace(text));
  if (label.ends_with(':')) {
    label.pop_back();
    label = std::string(text::trim_unicode_view(label));
  }
  return label;
}

struct TwoColumnTable {
  uint64_t header_row = 0;
  uint64_t audio_column = 0;
  size_t audio_lines = 0;
};

// Must stay the same test that split_scripts_at_headings applies, or the count of audio lines that
// decides on refusal would differ from the lines really read.
bool is_line_text(const DocumentParagraph& p) {
  const std::string line = space_dashes(p.text);
  return !line.empty() && !is_bracketed(line);
}

// A1 and A2: finds two-column audio/video tables and keeps only their AUDIO cells (and headings
// outside them). Sets `ambiguous` or `unread` and gives nothing when the document is refused.
std::optional<std::vector<DocumentParagraph>> keep_audio_column(const std::vector<DocumentParagraph>& paragraphs,
                                                                 std::vector<bool>& cleared, bool& ambiguous, bool& unread) {
  // Paragraphs of one cell are joined with spaces before labelling, so a header broken into
  // "Voice" and "Over" still reads as "voice over".
  std::map<CellKey, std::string> cells;
  for (const auto& p : paragraphs) {
    if (!p.in_table) continue;
    auto& text = cells[{p.table, p.row, p.column}];
    text.push_back(' ');
    text += p.text;
  }
  std::map<RowKey, std::vector<std::pair<uint64_t, std::string>>> rows;
  for (const auto& [key, text] : cells) rows[{std::get<0>(key), std::get<1>(key)}].emplace_back(std::get<2>(key), cell_label(text));

  std::map<uint64_t, TwoColumnTable> tables;
  std::set<RowKey> header_rows;
  // A row is a header when one cell is an audio word and another cell a video word. Two audio
  // cells beside a video cell leave the column undecided, and the whole document is refused.
  for (const auto& [row, labels] : rows) {
    std::set<uint64_t> audio_columns;
    for (const auto& [column, label] : labels) {
      if (listed(kAudioWords, label)) audio_columns.insert(column);
    }
    if (audio_columns.empty()) continue;
    const bool has_video = std::any_of(labels.begin(), labels.end(), [&](const auto& cell) {
      return !audio_columns.count(cell.first) && listed(kVideoWords, cell.second);
    });
    if (!has_video) continue;
    if (audio_columns.size() > 1) {
      ambiguous = true;
      return std::nullopt;
    }
    header_rows.insert(row);
    // Rows come in ascending order and try_emplace keeps the first entry, so the topmost header
    // sets the audio column. Later header rows are remembered just to be left out of the text.
    tables.try_emplace(row.first, TwoColumnTable{row.second, *audio_columns.begin()});
  }
  // Returning here leaves cleared empty, which is how the caller knows that the document is not
  // two-column.
  if (tables.empty()) return paragraphs;

  std::vector<DocumentParagraph> kept;
  kept.reserve(paragraphs.size());
  cleared.assign(paragraphs.size(), false);
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    bool stays;
    auto table = p.in_table ? tables.find(p.table) : tables.end();
    if (table != tables.end()) {
      auto& t = table->second;
      const uint64_t span = std::max<uint64_t>(p.span, 1);
      // Keeps cells below the header that cover the audio column, merged ones included. With audio
      // in column 2, a cell at column 1 with span 2 stays (2 - 1 < 2), while one at column 0 with
      // span 2 does not. Testing p.column first keeps the unsigned subtraction from wrapping.
      stays = p.row > t.header_row && !header_rows.count({p.table, p.row}) && p.column <= t.audio_column &&
              t.audio_column - p.column < span;
      if (stays && !heading_level_of_style(p.style) && is_line_text(p)) ++t.audio_lines;
    } else {
      stays = heading_level_of_style(p.style).has_value();
    }
    if (stays) {
      kept.push_back(p);
    } else {
      // The paragraph keeps its position but loses text and style. Without the style reset a
      // heading in a VIDEO cell could still act as a heading.
      DocumentParagraph c = p;
      c.text.clear();
      c.style.reset();
      kept.push_back(std::move(c));
      cleared[i] = true;
    }
  }
  // One table without a single audio line refuses the whole document, even if other tables were
  // read well.
  for (const auto& [number, t] : tables) {
    if (t.audio_lines == 0) {
      unread = true;
      return std::nullopt;
    }
  }
  return kept;
}

// A3: cuts the paragraphs into scripts at their headings.
std::vector<PendingScript> split_scripts_at_headings(const std::vector<DocumentParagraph>& paragraphs, std::string_view file_stem,
                                                     std::vector<ParagraphPlace>& places) {
  std::vector<std::pair<int, std::string>> headings;
  std::vector<PendingScript> scripts;
  bool open = false;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t last_heading = kNone;  // the heading paragraph a new script takes along
  places.assign(paragraphs.size(), {});
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    if (auto level = heading_level_of_style(p.style)) {
      std::string title = text::collapse_whitespace(p.text);
      // Headings form a stack by level. After "Campaign" at 1 and "Spot A" at 2, a "Spot B" at 2
      // removes "Spot A", so the next script is titled "Spot B" with context "Campaign". A heading
      // without text changes nothing and is handled as a blank paragraph below.
      if (!title.empty()) {
        while (!headings.empty() && headings.back().first >= *level) headings.pop_back();
        headings.emplace_back(*level, std::move(title));
        // Closes the current script without starting another; that waits for the first real line,
        // so a heading with no lines under it yields no script.
        open = false;
        last_heading = i;
        continue;
      }
    }
    std::string line = space_dashes(p.text);
    if (line.empty() || is_bracketed(line)) {
      if (open) places[i] = {true, scripts.size() - 1, false, 0};
      continue;
    }
    if (!open) {
      PendingScript s;
      // Lines ahead of the first heading still need a title, and the file stem serves.
      if (headings.empty()) {
        s.title = std::string(file_stem);
      } else {
        s.title = headings.back().second;
        for (size_t h = 0; h + 1 < headings.size(); ++h) s.context.push_back(headings[h].second);
      }
      scripts.push_back(std::move(s));
      open = true;
      if (last_heading != kNone) places[last_heading] = {true, scripts.size() - 1, false, 0};
      last_heading = kNone;
    }
    auto& s = scripts.back();
    const auto number = static_cast<uint32_t>(s.lines.size() + 1);
    s.lines.push_back({number, std::move(line), true});
    places[i] = {true, scripts.size() - 1, true, number};
  }
  return scripts;
}

// A4: a cleared VIDEO-column paragraph belongs to the script beside it, so that comments
// anchored there reach that script.
void place_cleared(const std::vector<bool>& cleared, std::vector<ParagraphPlace>& places) {
  const size_t n = places.size();
  // Filled from the back: entry i holds the script of the nearest line at or after i. The extra
  // last entry stays empty, so looking at i + 1 is valid for the last paragraph too.
  std::vector<std::optional<size_t>> next_line(n + 1);
  for (size_t i = n; i-- > 0;) next_line[i] = places[i].is_line ? std::optional<size_t>(places[i].script) : next_line[i + 1];
  std::optional<size_t> previous;
  for (size_t i = 0; i < n; ++i) {
    // Cleared paragraphs inside an open script were already placed as blanks by the split. What
    // remains lies where no script was open, such as a VIDEO cell before the first AUDIO line; it
    // takes the script of the next line, or the previous script when no line follows.
    if (cleared[i] && !places[i].in_script) {
      if (next_line[i + 1]) places[i] = {true, *next_line[i + 1], false, 0};
      else if (previous) places[i] = {true, *previous, false, 0};
    }
    if (places[i].in_script) previous = places[i].script;
  }
}

// A6: comments become notes of the script their range starts in.
void attach_notes(const std::vector<CommentAnchor>& anchors, const std::vector<DocumentComment>& comments,
                  const std::vector<ParagraphPlace>& places, std::vector<PendingScript>& scripts,
                  std::vector<std::string>& warnings) {
  // The keys are views into the comments, which outlive the map. If an id occurs twice the later
  // comment wins, and an anchor whose id is unknown is skipped without a warning.
  std::map<std::string_view, const DocumentComment*> by_id;
  for (const auto& c : comments) by_id[c.id] = &c;
  // Needs at least one place, as the subtraction would wrap on an empty list; the caller checks
  // this. Clamping to it keeps anchors past the end within the list.
  const uint64_t last = places.size() - 1;
  for (const auto& anchor : anchors) {
    auto found = by_id.find(anchor.comment_id);
    if (found == by_id.end()) continue;
    const DocumentComment& comment = *found->second;
    const uint64_t first = std::min(anchor.first_paragraph, last);
    const uint64_t end = std::min(anchor.last_paragraph, last);
    const uint64_t high = std::max(first, end);
    std::optional<size_t> script;
    // Looks forward through the range first, then backward from its start, so a comment between
    // scripts goes to the one before it.
    for (uint64_t i = first; i <= high && !script; ++i)
      if (places[i].in_script) script = places[i].script;
    for (uint64_t i = first; i-- > 0 && !script;)
      if (places[i].in_script) script = places[i].script;
    if (!script) {
      warnings.push_back(fmt::format("A comment by {} sits outside every script in this document and was not kept.",
                                     comment.author.empty() ? "an unnamed author" : comment.author));
      continue;
    }
    ScriptNote note{comment.author, comment.date, comment.text, std::nullopt, std::nullopt};
    // Lines of other scripts in the range are passed over. If it covers paragraphs 4 to 9 and the
    // chosen script's lines there are 2 to 4, the note gets 2 and 4; with no line covered both
    // ends stay empty.
    for (uint64_t i = first; i <= high; ++i) {
      if (places[i].is_line && places[i].script == *script) {
        if (!note.line_from) note.line_from = places[i].line_number;
        note.line_to = places[i].line_number;
      }
    }
    scripts[*script].notes.push_back(std::move(note));
  }
}

// A7: titles carried by more than one script get a running count.
void make_titles_unique(std::vector<PendingScript>& scripts) {
  // Counting comes first because the second loop rewrites titles as it goes. Two scripts called
  // "Spot" become "Spot · 1" and "Spot · 2", while a title used once stays as it is.
  std::map<std::string, size_t> carried;
  for (const auto& s : scripts) ++carried[s.title];
  std::map<std::string, size_t> running;
  for (auto& s : scripts) {
    if (carried[s.title] > 1) s.title = fmt::format("{} · {}", s.title, ++running[s.title]);
  }
}

enum class Reading { none, spanish, english };

Reading language_reading(const std::vector<ScriptLine>& lines) {
  size_t spanish = 0, english = 0;
  for (const auto& line : lines) {
    for (const auto& word : transcription::tokenize_words(line.text)) {
      if (listed(kSpanishWords, word)) ++spanish;
      else if (listed(kEnglishWords, word)) ++english;
    }
  }
  // A language needs three listed words and more than double the other's count: 7 Spanish to 3
  // English reads as Spanish (7 > 6), but 6 to 3 gives none.
  if (spanish >= 3 && spanish > 2 * english) return Reading::spanish;
  if (english >= 3 && english > 2 * spanish) return Reading::english;
  return Reading::none;
}

}  // namespace

// Drops spaces, hyphens and underscores and lowers the case, so "Heading 2", "heading-2" and
// "Heading_2" all give 2. Levels outside 1 to 9 are no heading.
std::optional<int> heading_level_of_style(const std::optional<std::string>& style) {
  if (!style) return std::nullopt;
  std::string squeezed;
  auto data = reinterpret_cast<const uint8_t*>(style->data());
  const auto n = static_cast<int64_t>(style->size());
  for (int64_t i = 0; i < n;) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(data, i, n, c);
    // U8_NEXT gives a negative value for malformed UTF-8; the check keeps that from the white
    // space test, and the raw bytes are copied through.
    if (c == '-' || c == '_' || (c >= 0 && text::is_unicode_white_space(c))) continue;
    squeezed.append(*style, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  const std::string id = text::lower_unicode(squeezed);
  if (id == "title") return 0;
  if (!id.starts_with("heading")) return std::nullopt;
  auto level = parse_int<unsigned>(std::string_view(id).substr(7));
  if (!level || *level < 1 || *level > 9) return std::nullopt;
  return static_cast<int>(*level);
}

// "Wait—what" becomes "Wait — what"; spaces doubled around a dash that already stood alone are
// collapsed at the end. Plain hyphens are left as they are.
std::string space_dashes(std::string_view text) {
  if (text.find("\u2013") == std::string_view::npos && text.find("\u2014") == std::string_view::npos)
    return text::collapse_whitespace(text);
  std::string spaced;
  spaced.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) {
      spaced.push_back(' ');
      spaced.append(rest.substr(0, 3));
      spaced.push_back(' ');
      // Both dashes take three bytes in UTF-8; the loop's own step covers the third.
      i += 2;
    } else {
      spaced.push_back(text[i]);
    }
  }
  return text::collapse_whitespace(spaced);
}

bool is_bracketed(std::string_view text) {
  const std::string_view t = text::trim_unicode_view(text);
  // The size test comes first, so front and back are not called on an empty view.
  return t.size() > 1 && t.front() == '[' && t.back() == ']';
}

// Removes the marks wherever they stand, paired or not, so "snake_case" becomes "snakecase".
std::string strip_markdown_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '*' && c != '_' && c != '`') out.push_back(c);
  return text::trim_unicode(out);
}

AssembledScripts assemble_docx_scripts(const std::vector<DocumentParagraph>& paragraphs,
                                       const std::vector<CommentAnchor>& anchors,
                                       const std::vector<DocumentComment>& comments, std::string_view file_stem,
                                       std::string_view document_path,
                                       const std::optional<std::string>& document_language) {
  AssembledScripts out;
  std::vector<bool> cleared;
  auto kept = keep_audio_column(paragraphs, cleared, out.audio_column_ambiguous, out.audio_column_unread);
  // On refusal one of the two audio column flags is set and there are no scripts; callers must
  // read the flags to tell this from an empty document.
  if (!kept) return out;
  const bool two_column = !cleared.empty();

  std::vector<ParagraphPlace> places;
  std::vector<PendingScript> pending = split_scripts_at_headings(*kept, file_stem, places);
  if (two_column) {
    place_cleared(cleared, places);
    size_t lines = 0;
    for (const auto& s : pending) lines += s.lines.size();
    out.remarks.push_back(fmt::format(
        "Two-column script: read the AUDIO column ({} line{}); the VIDEO column and the slug are not lines.", lines, text::plural(lines)));
  }
  // attach_notes relies on these checks: it needs a last paragraph to clamp to. With no scripts at
  // all, comments are passed over without warnings.
  if (!comments.empty() && !places.empty() && !pending.empty()) attach_notes(anchors, comments, places, pending, out.warnings);
  make_titles_unique(pending);

  for (size_t i = 0; i < pending.size(); ++i) {
    auto& s = pending[i];
    ScriptRecord r;
    r.id = fmt::format("doc:{}#{}", file_stem, i + 1);
    r.title = std::move(s.title);
    r.source = "document";
    r.document_path = std::string(document_path);
    r.context = std::move(s.context);
    r.notes = std::move(s.notes);
    // The words of the script outrank the document's stated language, which is used when the
    // reading is undecided. A remark is made for Spanish when the document states no language, and
    // for English when it states "SPA". The lines must be read here, before they are moved into
    // the record.
    switch (language_reading(s.lines)) {
      case Reading::spanish:
        r.language = "SPA";
        if (!document_language) out.remarks.push_back(fmt::format("Script '{}' reads as {}.", r.title, "Spanish"));
        break;
      case Reading::english:
        if (document_language == "SPA") out.remarks.push_back(fmt::format("Script '{}' reads as {}.", r.title, "English"));
        break;
      case Reading::none: r.language = document_language; break;
    }
    r.lines = std::move(s.lines);
    out.scripts.push_back(std::move(r));
  }
  return out;
}

}  // namespace tobrel::script_docs
