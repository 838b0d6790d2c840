/*
 * Accepts ZIP bytes whose directory lists a Word body, and turns that body into paragraphs and
 * comment anchors. The probe and the reader each parse the directory for themselves, so nothing is
 * carried from one to the other. The default language and the comments come from entries of their
 * own, and a document without them still reads, with those outputs left empty.
 */
#include "script_docs/docx/roads.hpp"

namespace tobrel::script_docs {
namespace {

bool starts_with_zip_header(std::string_view content) { return content.size() >= 4 && content.starts_with("PK\x03\x04"); }

// A damaged archive, or one without a Word body, goes on to the next road.
bool fits_docx(const DocumentInput& in) {
  if (!starts_with_zip_header(in.content)) return false;
  auto entries = parse_zip_directory(in.content);
  if (!entries) return false;
  for (const auto& e : *entries)
    if (e.name == "word/document.xml") return true;
  return false;
}

// An entry that cannot be extracted is treated as absent, like one that is missing.
std::optional<std::string> entry_text(std::string_view content, const std::vector<ZipEntry>& entries, std::string_view name) {
  auto text = read_zip_entry(content, entries, name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<RoadOutput> read_docx(const DocumentInput& in) {
  auto entries = parse_zip_directory(in.content);
  if (!entries) return fail(not_a_script_document(in.file_name));
  auto document = entry_text(in.content, *entries, "word/document.xml");
  // The probe saw only the entry's name, so extraction can still fail here. The road is already
  // chosen by then, so this refuses the document instead of trying the next one.
  if (!document) return fail(not_a_script_document(in.file_name));
  RoadOutput out;
  if (auto styles = entry_text(in.content, *entries, "word/styles.xml")) out.document_language = read_default_language(*styles);
  DocumentBody body = walk_document_xml(tokenize_xml(*document));
  out.paragraphs = std::move(body.paragraphs);
  out.anchors = std::move(body.anchors);
  if (auto comments = entry_text(in.content, *entries, "word/comments.xml")) out.comments = read_comments(*comments);
  return out;
}

}  // namespace

const DocumentRoad docx_road{
    "docx", fits_docx, read_docx,
    "'{}' is a two-column script, but its AUDIO column could not be read from this .docx. Check that the spoken lines "
    "sit in the AUDIO column's cells in Word and add it again."};

}  // namespace tobrel::script_docs
