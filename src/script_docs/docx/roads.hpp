#pragma once
// The document roads of read_script_document: one member per kind of document, tried in the
// order of the list in script_document.cpp (the content decides before the extension). Each
// road only turns its document into paragraphs; the assembly step does the rest.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "script_docs/docx/docx.hpp"

namespace tobrel::script_docs {

struct DocumentInput {
  std::string_view document_path;
  std::string_view file_name;
  std::string_view extension;  // lower case
  std::string_view content;
  const ScriptReaderSettings* settings = nullptr;
};

struct RoadOutput {
  std::vector<DocumentParagraph> paragraphs;
  std::vector<CommentAnchor> anchors;
  std::vector<DocumentComment> comments;
  std::optional<std::string> document_language;
};

struct DocumentRoad {
  std::string_view kind;  // "docx", "doc", "txt", "md"
  bool (*fits)(const DocumentInput&);
  Result<RoadOutput> (*read)(const DocumentInput&);
  // The refusal of a two-column table whose AUDIO column gave no line ({} the file name).
  std::string_view audio_column_unread_message;
};

extern const DocumentRoad docx_road;
extern const DocumentRoad word97_road;
extern const DocumentRoad plain_text_road;
extern const DocumentRoad markdown_road;

// The refusal of a file no road reads, or whose .docx body cannot be extracted.
std::string not_a_script_document(std::string_view file_name);

}  // namespace tobrel::script_docs
