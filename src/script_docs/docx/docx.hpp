#pragma once
// Script documents: one .docx, .doc, .txt or .md file read into script records. The .docx road
// runs on our own ZIP and WordprocessingML readers (they read only what word processors write
// and never fail on malformed XML); the .doc road has wvWare turn the Word 97 file into HTML.
// Every road delivers a flat list of paragraphs to one assembly step.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "records/script_records.hpp"

namespace tobrel::script_docs {

// ---- ZIP container ---------------------------------------------------------------------------

// The most an entry may state or inflate to: 64 MiB.
inline constexpr uint64_t kZipEntryLimit = 0x4000000;

struct ZipEntry {
  std::string name;  // lossy UTF-8
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;  // as the directory states it
  uint64_t local_header_offset = 0;
  uint16_t method = 0;  // 0 stored, 8 DEFLATE
};

// The central directory of an archive held in memory; the error is the reason in plain words.
Result<std::vector<ZipEntry>> parse_zip_directory(std::string_view content);
// The first entry named exactly `name`, as lossy UTF-8 text: nullopt when there is none, the
// reason when it is there but cannot be extracted. Checksums are not verified.
Result<std::optional<std::string>> read_zip_entry(std::string_view content, const std::vector<ZipEntry>& entries,
                                                  std::string_view name);
// Raw DEFLATE of one entry's data, at most 64 MiB of output.
Result<std::string> inflate_zip_entry(std::string_view entry_name, std::string_view data, uint64_t stated_size);

// ---- XML and WordprocessingML ----------------------------------------------------------------

enum class XmlTokenKind { start, end, text };

// Views into the tokenized text, which must outlive the tokens. Attribute text stays unparsed,
// text stays undecoded (CDATA content is text too).
struct XmlToken {
  XmlTokenKind kind = XmlTokenKind::text;
  std::string_view name;
  std::string_view attributes;
  std::string_view text;
  bool self_closing = false;
};

std::vector<XmlToken> tokenize_xml(std::string_view text);
// `name` is `wanted` or "w:" + `wanted`.
bool element_name_is(std::string_view name, std::string_view wanted);
std::optional<std::string> find_attribute(std::string_view attributes, std::string_view wanted);
// Further entity names ("nbsp" in HTML) to their UTF-8 text; nullopt leaves the reference.
using EntityHook = std::function<std::optional<std::string_view>(std::string_view name)>;
std::string decode_xml_entities(std::string_view text, const EntityHook& named = {});
bool is_skipped_docx_element(std::string_view name);

struct DocumentParagraph {
  bool in_table = false;
  uint64_t table = 0;
  uint64_t row = 0;
  uint64_t column = 0;
  uint64_t span = 1;
  std::string text;
  std::optional<std::string> style;
  bool operator==(const DocumentParagraph&) const = default;
};

struct CommentAnchor {
  std::string comment_id;
  uint64_t first_paragraph = 0;
  uint64_t last_paragraph = 0;
  bool operator==(const CommentAnchor&) const = default;
};

struct DocumentComment {
  std::string id;
  std::string author;
  std::string date;
  std::string text;
  bool operator==(const DocumentComment&) const = default;
};

struct DocumentBody {
  std::vector<DocumentParagraph> paragraphs;
  std::vector<CommentAnchor> anchors;  // by first paragraph, ties in the order found
};

DocumentBody walk_document_xml(const std::vector<XmlToken>& tokens);
// "SPA" when the default language of word/styles.xml is a Spanish one.
std::optional<std::string> read_default_language(std::string_view styles_xml);
std::vector<DocumentComment> read_comments(std::string_view comments_xml);

// ---- Word 97 through the converter -----------------------------------------------------------

struct Word97Converter {
  std::string program = "wvWare";  // a path, or a name searched on PATH
  std::chrono::milliseconds time_limit{20000};
};

// The HTML the converter gives for a Word 97 document, or the message for the editor.
Result<std::vector<DocumentParagraph>> convert_word97(std::string_view document_path, std::string_view file_name,
                                                      const Word97Converter& converter);
// The converter's HTML walked into paragraphs: <h1>..<h6> styled "Heading{n}", paragraphs in a
// <div name="Heading 2"> (how wvWare marks Word's heading styles) styled with that name, and
// table cells kept.
std::vector<DocumentParagraph> walk_converted_html(std::string_view html);

// ---- The script document ---------------------------------------------------------------------

struct ScriptDocumentImport {
  std::vector<ScriptRecord> scripts;
  std::string document_path;
  std::string readout;
  std::vector<std::string> warnings;
  bool operator==(const ScriptDocumentImport&) const = default;
};

struct ScriptReaderSettings {
  Word97Converter converter;
};

// One document into its scripts, or one sentence for the editor naming the file.
Result<ScriptDocumentImport> read_script_document(std::string_view document_path, std::string_view file_name,
                                                  std::string_view file_stem, std::string_view extension,
                                                  std::string_view content,
                                                  const ScriptReaderSettings& settings = {});

struct AssembledScripts {
  std::vector<ScriptRecord> scripts;
  std::vector<std::string> warnings;
  std::vector<std::string> remarks;  // appended to the readout
  bool audio_column_unread = false;
  bool audio_column_ambiguous = false;
};

AssembledScripts assemble_docx_scripts(const std::vector<DocumentParagraph>& paragraphs,
                                       const std::vector<CommentAnchor>& anchors,
                                       const std::vector<DocumentComment>& comments, std::string_view file_stem,
                                       std::string_view document_path,
                                       const std::optional<std::string>& document_language);

// The level of a heading style ("Title" 0, "Heading 1".."Heading 9"), or none.
std::optional<int> heading_level_of_style(const std::optional<std::string>& style);
// En and em dashes stand alone between single spaces; white space collapsed.
std::string space_dashes(std::string_view text);
bool is_bracketed(std::string_view text);
std::string strip_markdown_marks(std::string_view text);

}  // namespace tobrel::script_docs
