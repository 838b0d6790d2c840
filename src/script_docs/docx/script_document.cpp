/*
 * Chooses the first road whose probe accepts the input, lets it turn the document into paragraphs,
 * and removes control characters from what it returns. The assembly step then builds scripts from
 * that, and its flags or a lack of lines become refusals. Only a result with at least one line
 * gets a readout and is returned.
 */
#include <algorithm>
#include <fmt/format.h>

#include "common/text.hpp"
#include "script_docs/docx/roads.hpp"

namespace tobrel::script_docs {
namespace {

// Probe order: the content decides before the extension, so a Word file named .txt is read
// as Word and ZIP bytes without a Word body, named .md, as Markdown.
const DocumentRoad* const kRoads[] = {&docx_road, &word97_road, &plain_text_road, &markdown_road};

// No names give an empty string, two give "A and B", three give "A, B and C". The loop leaves the
// last name out because it follows the "and".
std::string join_authors(const std::vector<std::string>& names) {
  if (names.size() <= 1) return names.empty() ? "" : names.front();
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return fmt::format("{} and {}", out, names.back());
}

// One script with 12 lines and 2 notes by Ana reads "Script read: 1 script, 12 lines, 2 notes from
// Ana · English." Authors stand in the order of their first note, each once. Remarks follow as
// further sentences.
std::string readout_of(const std::vector<ScriptRecord>& scripts, const std::vector<std::string>& remarks) {
  size_t lines = 0, notes = 0;
  std::vector<std::string> authors;
  for (const auto& s : scripts) {
    lines += s.lines.size();
    notes += s.notes.size();
    for (const auto& n : s.notes)
      if (!n.author.empty() && std::find(authors.begin(), authors.end(), n.author) == authors.end()) authors.push_back(n.author);
  }
  std::string notes_part;
  if (notes > 0) {
    notes_part = fmt::format(", {} note{}", notes, text::plural(notes));
    // Notes whose comments name nobody are counted without a "from".
    if (!authors.empty()) notes_part += " from " + join_authors(authors);
  }
  std::string_view language = "English";
  // The first script that has a language decides for the whole readout, and later ones are not
  // consulted. Without any, it stays English.
  for (const auto& s : scripts) {
    if (s.language) {
      if (*s.language == "SPA") language = "Spanish";
      break;
    }
  }
  std::string out = fmt::format("Script read: {} script{}, {} line{}{} · {}.", scripts.size(), text::plural(scripts.size()), lines,
                                text::plural(lines), notes_part, language);
  for (const auto& r : remarks) out += " " + r;
  return out;
}

}  // namespace

std::string not_a_script_document(std::string_view file_name) {
  return fmt::format("{} is not a script document Tobrel can read (.docx, .doc, .txt or .md).", file_name);
}

Result<ScriptDocumentImport> read_script_document(std::string_view document_path, std::string_view file_name,
                                                  std::string_view file_stem, std::string_view extension,
                                                  std::string_view content, const ScriptReaderSettings& settings) {
  const DocumentInput input{document_path, file_name, extension, content, &settings};
  const DocumentRoad* road = nullptr;
  for (const DocumentRoad* r : kRoads) {
    if (r->fits(input)) {
      road = r;
      break;
    }
  }
  if (!road) return fail(not_a_script_document(file_name));
  RoadOutput doc = TOBREL_TRY(road->read(input));
  // Every road's text reaches the records through here: what XML cannot carry stays out.
  for (auto& p : doc.paragraphs) {
    p.text = text::without_control_characters(p.text);
    if (p.style) p.style = text::without_control_characters(*p.style);
  }
  // The id is left as it was read, as are the ids in the anchors, so the two still compare equal.
  for (auto& c : doc.comments) {
    c.author = text::without_control_characters(c.author);
    c.date = text::without_control_characters(c.date);
    c.text = text::without_control_characters(c.text);
  }
  const std::string stem = text::without_control_characters(file_stem);

  AssembledScripts assembled = assemble_docx_scripts(doc.paragraphs, doc.anchors, doc.comments, stem, document_path,
                                                     doc.document_language);
  if (assembled.audio_column_ambiguous)
    return fail(fmt::format(
        "'{}' is a two-column script, but its header names more than one audio column, so Tobrel can't tell which one is "
        "spoken. Keep one audio column (AUDIO, VO, SOUND…) in Word and add it again.",
        file_name));
  // The message depends on the chosen road, so it is not a compile-time constant and fmt needs it
  // wrapped in runtime().
  if (assembled.audio_column_unread) return fail(fmt::format(fmt::runtime(road->audio_column_unread_message), file_name));
  // any_of is false for an empty list, so a document that gave no scripts is refused just like one
  // whose scripts have no lines.
  const bool any_line = std::any_of(assembled.scripts.begin(), assembled.scripts.end(), [](const auto& s) { return !s.lines.empty(); });
  if (!any_line) return fail(fmt::format("{} holds no script text Tobrel could read.", file_name));

  ScriptDocumentImport result;
  // The readout must be built before the next line moves the scripts out.
  result.readout = readout_of(assembled.scripts, assembled.remarks);
  result.scripts = std::move(assembled.scripts);
  result.document_path = std::string(document_path);
  result.warnings = std::move(assembled.warnings);
  return result;
}

}  // namespace tobrel::script_docs
