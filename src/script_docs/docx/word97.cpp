/*
 * Recognises a Word 97 file by its first bytes, runs an external converter on it, and walks the
 * HTML from the converter's standard output into paragraphs. The converter works in a temporary
 * folder that is removed again on every way out of the conversion. Failures to start, time limits,
 * error exits and blank output each become a refusal for the user. The HTML walk tracks open
 * tables in a stack of frames and open divs in a second stack, so that each paragraph knows its
 * cell and its heading style.
 */
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "process/process.hpp"
#include "script_docs/docx/roads.hpp"
#include "script_docs/docx/table_frame.hpp"

namespace tobrel::script_docs {
namespace {

namespace fs = std::filesystem;

// Serves as the hook of decode_xml_entities for names XML does not define. The returned views
// point at string literals, so they stay valid after the call. An unknown name gives nullopt and
// the reference stays in the text as written.
std::optional<std::string_view> html_entity(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"nbsp", "\u00A0"},  {"iexcl", "\u00A1"}, {"copy", "\u00A9"},  {"reg", "\u00AE"},  {"iquest", "\u00BF"},
      {"ndash", "\u2013"}, {"mdash", "\u2014"}, {"lsquo", "\u2018"}, {"rsquo", "\u2019"}, {"ldquo", "\u201C"},
      {"rdquo", "\u201D"}, {"hellip", "\u2026"}, {"trade", "\u2122"}};
  for (const auto& [n, text] : names)
    if (n == name) return text;
  return std::nullopt;
}

std::string could_not_read(std::string_view file_name, std::string_view detail) {
  return fmt::format("{} is a Word 97 document the system converter could not read ({}). Save it as .docx in Word and add that.",
                     file_name, detail);
}

// A private folder for the pictures the converter writes, so nothing lands beside the document.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "tobrel_doc_XXXXXX").string();
    // mkdtemp writes the final name into the buffer, which is why tmpl must be writable. On
    // failure path_ stays empty, and callers have to test for that.
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// Builds at most one paragraph at a time: opening tags fix its cell and style, text is added to
// it, and flush hands it over. Block tags flush first, so a missing end tag does not merge two
// paragraphs.
std::vector<DocumentParagraph> walk_converted_html(std::string_view html) {
  std::vector<DocumentParagraph> paragraphs;
  std::vector<TableFrame> frames;
  // Tables are numbered in the order they open, nested ones included, so no two share a number.
  uint64_t next_table = 0;
  size_t skip_depth = 0;
  std::optional<DocumentParagraph> open;
  std::vector<std::optional<std::string>> div_styles;  // the heading style of each open <div>
  auto heading_div = [&]() -> std::optional<std::string> {
    return div_styles.empty() ? std::nullopt : div_styles.back();
  };

  auto flush = [&] {
    if (open) paragraphs.push_back(std::move(*open));
    open.reset();
  };
  auto open_paragraph = [&](std::optional<std::string> style) {
    DocumentParagraph p = paragraph_in(frames);
    p.style = std::move(style);
    open = std::move(p);
  };
  auto heading_digit = [](std::string_view name) -> int {
    // "h3" gives 3, while "hr" and "h7" give 0.
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' ? name[1] - '0' : 0;
  };

  for (const auto& tok : tokenize_xml(html)) {
    const std::string name = lower_ascii(tok.name);
    const bool skipped = name == "head" || name == "style" || name == "title" || name == "script";
    if (tok.kind == XmlTokenKind::start && skipped) {
      // A self-closing tag has no end tag to lower the depth again, so counting it would hide the
      // rest of the document.
      if (!tok.self_closing) ++skip_depth;
      continue;
    }
    if (tok.kind == XmlTokenKind::end && skipped) {
      if (skip_depth > 0) --skip_depth;
      continue;
    }
    if (skip_depth > 0) continue;

    if (tok.kind == XmlTokenKind::text) {
      std::string decoded = decode_xml_entities(tok.text, html_entity);
      // Blank text between tags opens nothing. Visible text outside a paragraph opens one of its
      // own, without a style, in the cell that is open at that point.
      if (open) open->text += decoded;
      else if (!text::collapse_whitespace(decoded).empty()) {
        open_paragraph(std::nullopt);
        open->text = std::move(decoded);
      }
      continue;
    }
    if (tok.kind == XmlTokenKind::end) {
      if (name == "table") {
        // Without this, text after the table would run on in a paragraph that belongs to its last
        // cell.
        flush();
        if (!frames.empty()) frames.pop_back();
      } else if (heading_digit(name) || name == "tr" || name == "p") {
        flush();
      } else if (name == "td" || name == "th") {
        flush();
        if (!frames.empty()) frames.back().in_cell = false;
      } else if (name == "div" && !div_styles.empty()) {
        div_styles.pop_back();
      }
      continue;
    }
    if (name == "table") {
      flush();
      if (!tok.self_closing) frames.push_back(TableFrame{.table = next_table++});
    } else if (int level = heading_digit(name)) {
      flush();
      open_paragraph(fmt::format("Heading{}", level));
      if (tok.self_closing) flush();
    } else if (name == "p") {
      flush();
      // Only the innermost div counts: a plain div inside a heading div gives its paragraphs no
      // style.
      open_paragraph(heading_div());
      if (tok.self_closing) flush();
    } else if (name == "div") {
      // wvWare writes a Word heading as <div name="Heading 1"> around its paragraph.
      std::optional<std::string> style = find_attribute(tok.attributes, "name");
      // A name that is no heading style is dropped, but the div is still pushed as an empty entry,
      // because each closing div pops one.
      if (style && !heading_level_of_style(style)) style.reset();
      if (!tok.self_closing) div_styles.push_back(std::move(style));
    } else if (name == "br") {
      if (open) open->text.push_back(' ');
    } else if (name == "tr") {
      flush();
      if (!frames.empty()) frames.back().start_row();
    } else if (name == "td" || name == "th") {
      flush();
      if (!frames.empty()) {
        uint64_t span = 1;
        if (auto colspan = find_attribute(tok.attributes, "colspan")) {
          // With colspan="2" on the first cell, that cell takes columns 0 and 1 and the next
          // starts at 2. A missing, unreadable or zero value counts as 1.
          if (auto n = parse_int<uint64_t>(trim_blank(*colspan)); n && *n > 1) span = *n;
        }
        frames.back().start_cell(span);
      }
    }
  }
  // A paragraph left open at the end of the HTML is still delivered.
  flush();
  return paragraphs;
}

Result<std::vector<DocumentParagraph>> convert_word97(std::string_view document_path, std::string_view file_name,
                                                      const Word97Converter& converter) {
  // An absolute path: a name that begins with "-" must never read as an option.
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(std::string(document_path)), ec);
  if (ec) return fail(could_not_read(file_name, ec.message()));
  // Lives until the function returns, so the folder exists while the converter runs and goes away
  // on every path below.
  ScratchDir scratch;
  if (scratch.path().empty()) return fail(could_not_read(file_name, std::strerror(errno)));

  process::Invocation job;
  job.program = converter.program;
  job.args = {"--charset=utf-8", "--dir=" + scratch.path(), absolute.string()};
  job.time_limit = converter.time_limit;
  // Files the converter names relative to its working directory land in the scratch folder as
  // well.
  job.working_dir = scratch.path();
  const process::Output out = process::run(job);

  switch (out.outcome) {
    case process::Outcome::could_not_start:
      if (out.start_errno == ENOENT) {
        // exchange returns the earlier value, so only the first caller in the process logs the
        // missing converter, even with several threads. The refusal is returned each time.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) logf("[SCRIPT DOCS]", "the Word 97 converter {} is not on this computer", converter.program);
        return fail(fmt::format(
            "{} is a Word 97 document, and the converter Tobrel reads one with (wvWare) is not on this computer. "
            "Save it as .docx in Word and add that.",
            file_name));
      }
      return fail(could_not_read(file_name, out.start_error));
    case process::Outcome::timed_out:
    case process::Outcome::cancelled:
    case process::Outcome::stalled:
      return fail(fmt::format("{} took longer than {} seconds to convert, so Tobrel stopped. Save it as .docx in Word and add that.",
                              file_name, std::chrono::duration_cast<std::chrono::seconds>(converter.time_limit).count()));
    case process::Outcome::exited:
    // Whether the run counts as a success is decided by ok() below.
    case process::Outcome::signalled: break;
  }
  if (!out.ok()) {
    const std::string err = out.err_text();
    size_t at = 0;
    // The first line of the error output that is not blank becomes the detail in the refusal. With
    // none, the general message after the loop is used.
    while (at <= err.size()) {
      size_t nl = err.find('\n', at);
      if (nl == std::string::npos) nl = err.size();
      const std::string_view line = text::trim_unicode_view(std::string_view(err).substr(at, nl - at));
      if (!line.empty()) return fail(could_not_read(file_name, line));
      at = nl + 1;
    }
    return fail(fmt::format("{} is a Word 97 document the system converter could not read. Save it as .docx in Word and add that.",
                            file_name));
  }
  const std::string html = out.out_text();
  // A run can succeed and still print nothing but white space, which would otherwise pass as a
  // document without paragraphs.
  if (text::collapse_whitespace(html).empty()) return fail(fmt::format("{} holds no script text Tobrel could read.", file_name));
  return walk_converted_html(html);
}

}  // namespace tobrel::script_docs

namespace tobrel::script_docs {
namespace {

bool fits_word97(const DocumentInput& in) {
  // The extension plays no part: a .doc file with other leading bytes is left to the other roads.
  return in.content.size() >= 8 && in.content.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

Result<RoadOutput> read_word97(const DocumentInput& in) {
  RoadOutput out;
  // settings must be set by the caller, since it is dereferenced here without a test. Anchors,
  // comments and language stay empty on this road.
  out.paragraphs = TOBREL_TRY(convert_word97(in.document_path, in.file_name, in.settings->converter));
  return out;
}

}  // namespace

const DocumentRoad word97_road{
    "doc", fits_word97, read_word97,
    "'{}' is a two-column script, but its AUDIO column could not be read from this .doc. Save it as .docx in Word and "
    "add that."};

}  // namespace tobrel::script_docs
