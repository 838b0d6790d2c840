/*
 * Reads .txt and .md files, chosen by extension alone, into paragraphs without anchors, comments
 * or a language. Both readers first decode the bytes and turn CRLF into LF, so their searches need
 * to look for "\n" only. Plain text is cut at blank lines; Markdown is read line by line, with
 * headings and list items as paragraphs of their own.
 */
#include <fmt/format.h>

#include "common/text.hpp"
#include "process/process.hpp"
#include "script_docs/docx/roads.hpp"

namespace tobrel::script_docs {
namespace {

std::string decoded_lines(std::string_view content) {
  std::string text = process::utf8_lossy(content);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" directly before "\n" is dropped; a lone one stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

DocumentParagraph plain_paragraph(std::string text, std::optional<std::string> style = std::nullopt) {
  DocumentParagraph p;
  p.text = std::move(text);
  p.style = std::move(style);
  return p;
}

bool fits_plain_text(const DocumentInput& in) { return in.extension == "txt"; }

// Paragraphs are separated by blank lines; a line of spaces alone does not separate them.
Result<RoadOutput> read_plain_text(const DocumentInput& in) {
  const std::string text = decoded_lines(in.content);
  RoadOutput out;
  size_t at = 0;
  while (at <= text.size()) {
    // In "a\n\n\nb" the first gap is at 1 and the search resumes at 3, where the piece is "\nb"
    // and collapses to "b". Longer gaps give empty pieces, which are skipped.
    size_t gap = text.find("\n\n", at);
    if (gap == std::string::npos) gap = text.size();
    std::string piece = text::collapse_whitespace(std::string_view(text).substr(at, gap - at));
    if (!piece.empty()) out.paragraphs.push_back(plain_paragraph(std::move(piece)));
    at = gap + 2;
  }
  return out;
}

bool fits_markdown(const DocumentInput& in) { return in.extension == "md"; }

// "### Scene" gives 3; seven or more marks, or marks without a space after them, give 0.
int heading_marks(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // A line of marks alone also gives 0, so "###" is read as body text.
  if (n < 1 || n > 6 || n >= line.size() || line[n] != ' ') return 0;
  return static_cast<int>(n);
}

// The length of a list marker ("- ", "* ", "+ ", "12. "), or 0.
size_t list_marker(std::string_view line) {
  if (line.size() > 1 && (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))) return 2;
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits > 0 && line.substr(digits).starts_with(". ")) return digits + 2;
  return 0;
}

Result<RoadOutput> read_markdown(const DocumentInput& in) {
  const std::string text = decoded_lines(in.content);
  RoadOutput out;
  // Body lines gather here until a blank line, a heading, a list item or the end of the text, so a
  // paragraph wrapped over several lines comes out as one.
  std::string pending;
  auto flush = [&] {
    std::string collapsed = text::collapse_whitespace(pending);
    if (!collapsed.empty()) out.paragraphs.push_back(plain_paragraph(strip_markdown_marks(collapsed)));
    pending.clear();
  };
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    // Trimming comes before the tests below, so an indented heading or list item is recognised
    // too.
    const std::string_view line = text::trim_unicode_view(std::string_view(text).substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) {
      flush();
    } else if (int level = heading_marks(line)) {
      // The gathered paragraph has to go out before the heading is added, or the two would change
      // places.
      flush();
      std::string_view title = line;
      while (title.starts_with('#')) title.remove_prefix(1);
      out.paragraphs.push_back(plain_paragraph(strip_markdown_marks(text::collapse_whitespace(title)),
                                               fmt::format("Heading{}", level)));
    } else if (size_t marker = list_marker(line)) {
      flush();
      // "12. Go on" has a marker of 4 bytes, which leaves "Go on". The item is complete at once,
      // so a body line below it starts a paragraph of its own.
      out.paragraphs.push_back(plain_paragraph(strip_markdown_marks(text::collapse_whitespace(line.substr(marker)))));
    } else {
      if (!pending.empty()) pending.push_back(' ');
      pending.append(line);
    }
  }
  // Text that ends without a blank line still has its last paragraph pending.
  flush();
  return out;
}

}  // namespace

// Neither road meets a table, so the refusal of an unread AUDIO column never arises on them.
const DocumentRoad plain_text_road{"txt", fits_plain_text, read_plain_text, ""};
const DocumentRoad markdown_road{"md", fits_markdown, read_markdown, ""};

}  // namespace tobrel::script_docs
