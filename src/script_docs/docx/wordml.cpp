/*
 * Splits XML into tokens and walks them to collect a Word body's paragraphs, table positions and
 * comment anchors. It also reads comment texts and the default language. The tokenizer does not
 * check that tags balance, so the walk keeps its own depth counters and tolerates stray end tags.
 * The HTML walk of the Word 97 road uses the same tokenizer, attribute search and entity decoding.
 * Comment bodies go through the same walk as the document, so deleted and skipped text is left out
 * of both.
 */
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/text.hpp"
#include "common/text_parse.hpp"
#include "script_docs/docx/table_frame.hpp"

namespace tobrel::script_docs {
namespace {

// Length of the first Unicode white-space character at the start of `s`, or 0.
size_t white_space_at(std::string_view s, size_t at) {
  auto data = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int64_t>(s.size());
  int64_t i = static_cast<int64_t>(at);
  UChar32 c;
  // Needs `at` to lie inside `s`, because U8_NEXT reads the first byte without testing the bound.
  // It moves i past the character, so the difference is its length in bytes: 2 for U+00A0.
  // Malformed bytes give a negative c and count as no white space.
  U8_NEXT(data, i, n, c);
  return c >= 0 && text::is_unicode_white_space(c) ? static_cast<size_t>(i) - at : 0;
}

void append_utf8(std::string& out, uint32_t c) {
  char buf[4];
  int32_t n = 0;
  UBool bad = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), bad);
  // A value that cannot be encoded sets `bad`, and nothing is appended.
  if (!bad) out.append(buf, static_cast<size_t>(n));
}

// A numeric reference's value, when it names a Unicode scalar value.
std::optional<uint32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int d = hex ? text::hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    // Testing after each digit keeps the value small enough that the next multiplication by 16
    // still fits in 32 bits. "#x41" runs through 4 and then 4 * 16 + 1 = 65.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // These are UTF-16 surrogates, which stand for no character by themselves.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return value;
}

// Word writes the prefixed name; other producers sometimes leave the prefix out.
std::optional<std::string> word_attribute(std::string_view attributes, std::string_view bare) {
  std::string prefixed = "w:";
  prefixed += bare;
  if (auto v = find_attribute(attributes, prefixed)) return v;
  return find_attribute(attributes, bare);
}

// The fallback covers a missing "val" as well as one that is not a number.
uint64_t attribute_number(std::string_view attributes, uint64_t fallback) {
  auto v = word_attribute(attributes, "val");
  if (!v) return fallback;
  return parse_int<uint64_t>(*v).value_or(fallback);
}

void lower(size_t& depth) {
  // A stray end tag at depth 0 would otherwise wrap the unsigned counter to a huge value, and the
  // walk would treat everything after it as nested.
  if (depth > 0) --depth;
}

}  // namespace

// The tokens hold views into `text`, so the caller must keep that buffer alive as long as the
// tokens. Markup that is cut off, such as a tag without its ">", ends the scan, and the tokens
// found so far are returned.
std::vector<XmlToken> tokenize_xml(std::string_view text) {
  std::vector<XmlToken> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lt = text.find('<', pos);
    if (lt != pos) {
      const size_t end = lt == std::string_view::npos ? text.size() : lt;
      tokens.push_back({XmlTokenKind::text, {}, {}, text.substr(pos, end - pos)});
      if (lt == std::string_view::npos) break;
    }
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) {
      const size_t close = text.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const size_t close = text.find("]]>", lt + 9);
      if (close == std::string_view::npos) break;
      // The content becomes a text token, so a "<" inside it does not start a tag.
      tokens.push_back({XmlTokenKind::text, {}, {}, text.substr(lt + 9, close - lt - 9)});
      pos = close + 3;
      continue;
    }
    // Has to come after the comment and CDATA tests, since both of those also begin with "<!" and
    // may contain ">" before their end.
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      const size_t close = text.find('>', lt + 2);
      if (close == std::string_view::npos) break;
      pos = close + 1;
      continue;
    }
    size_t gt = lt + 1;
    char quote = 0;
    for (; gt < text.size(); ++gt) {
      const char c = text[gt];
      // A ">" inside quotes does not end the tag: <a b="x>y"> closes at the second one. A quote
      // that never closes runs to the end of the text and stops the scan.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (gt >= text.size()) break;
    std::string_view inside = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (inside.starts_with('/')) {
      tokens.push_back({XmlTokenKind::end, text::trim_unicode_view(inside.substr(1))});
      continue;
    }
    XmlToken tag{XmlTokenKind::start};
    if (inside.ends_with('/')) {
      // No end token follows such a tag, so walkers must test this flag before they raise a depth
      // or push a frame.
      tag.self_closing = true;
      inside.remove_suffix(1);
    }
    size_t name_end = 0;
    while (name_end < inside.size() && !white_space_at(inside, name_end)) ++name_end;
    tag.name = inside.substr(0, name_end);
    std::string_view attrs = inside.substr(name_end);
    while (!attrs.empty()) {
      const size_t w = white_space_at(attrs, 0);
      if (!w) break;
      attrs.remove_prefix(w);
    }
    tag.attributes = attrs;
    tokens.push_back(tag);
  }
  return tokens;
}

// "p" and "w:p" both match "p", but "a:p" does not, so elements of other namespaces that share a
// local name are not taken for Word's.
bool element_name_is(std::string_view name, std::string_view wanted) {
  if (name == wanted) return true;
  return name.size() == wanted.size() + 2 && name.starts_with("w:") && name.substr(2) == wanted;
}

// Steps over each attribute as a whole, so text inside another attribute's value is never taken
// for a name. Names must match exactly, prefix included, and the first match wins. Malformed
// input, such as a name without "=" or a value without quotes, ends the search with nullopt.
std::optional<std::string> find_attribute(std::string_view attributes, std::string_view wanted) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  size_t i = 0;
  const size_t n = attributes.size();
  for (;;) {
    while (i < n && blank(attributes[i])) ++i;
    if (i >= n) return std::nullopt;
    const size_t name_start = i;
    while (i < n && !blank(attributes[i]) && attributes[i] != '=') ++i;
    const std::string_view name = attributes.substr(name_start, i - name_start);
    if (name.empty()) return std::nullopt;
    while (i < n && blank(attributes[i])) ++i;
    if (i >= n || attributes[i] != '=') return std::nullopt;
    ++i;
    while (i < n && blank(attributes[i])) ++i;
    if (i >= n || (attributes[i] != '"' && attributes[i] != '\'')) return std::nullopt;
    const char quote = attributes[i++];
    const size_t value_start = i;
    while (i < n && attributes[i] != quote) ++i;
    const std::string_view value = attributes.substr(value_start, i - value_start);
    if (i < n) ++i;
    if (name == wanted) return decode_xml_entities(value);
  }
}

// Works in one pass and does not decode its own output: "&amp;lt;" becomes "&lt;" and not "<".
std::string decode_xml_entities(std::string_view text, const EntityHook& named) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp + 1;
    // The semicolon must come within 11 bytes of the "&", so a name has at most 10 characters. A
    // bare "&" in running text therefore does not pair with a semicolon far behind it.
    const size_t semi = text.substr(0, std::min(text.size(), amp + 12)).find(';', amp + 1);
    if (semi == std::string_view::npos || semi == amp + 1) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    bool decoded = true;
    if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "amp") out.push_back('&');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name[0] == '#') {
      if (auto c = numeric_reference(name)) append_utf8(out, *c);
      else decoded = false;
    } else if (auto hooked = named ? named(name) : std::nullopt) {
      out.append(*hooked);
    } else {
      decoded = false;
    }
    if (decoded) i = semi + 1;
    else out.push_back('&');
  }
  return out;
}

// A text box holds paragraphs of its own inside the paragraph that carries it, and their start
// tags would cut that one in two. Moved-from text appears again at its new place, and a fallback
// is the alternative to content given beside it, so reading them would double text.
bool is_skipped_docx_element(std::string_view name) {
  return element_name_is(name, "txbxContent") || element_name_is(name, "moveFrom") || name == "mc:Fallback";
}

// Goes through the tokens once. Frames give each paragraph its table position, the depth counters
// tell spoken text from properties and deletions, and `starts` with `anchored` pairs up comment
// ranges. Anchors refer to paragraphs by their index in body.paragraphs, with both ends inclusive.
DocumentBody walk_document_xml(const std::vector<XmlToken>& tokens) {
  DocumentBody body;
  std::vector<TableFrame> frames;
  uint64_t next_table = 0;
  size_t skip_depth = 0;
  bool para_open = false;
  DocumentParagraph para;
  size_t ppr_depth = 0, r_depth = 0, t_depth = 0, del_depth = 0;
  std::map<std::string, uint64_t> starts;  // comment id -> paragraph where its range began

  auto deliver = [&] {
    if (!para_open) return;
    body.paragraphs.push_back(std::move(para));
    // A moved-from paragraph has no dependable content, so it is reset before it is used again.
    para = {};
    para_open = false;
  };
  std::set<std::string> anchored;
  auto add_anchor = [&](const std::string& id, uint64_t first, uint64_t last) {
    body.anchors.push_back({id, first, last});
    anchored.insert(id);
  };
  auto has_anchor = [&](const std::string& id) { return anchored.count(id) > 0; };
  // Taking a start also removes it, so whatever remains in `starts` after the loop is a range that
  // was never closed.
  auto take_start = [&](const std::string& id, uint64_t fallback) {
    auto it = starts.find(id);
    if (it == starts.end()) return fallback;
    uint64_t s = it->second;
    starts.erase(it);
    return s;
  };

  for (const auto& tok : tokens) {
    if (tok.kind != XmlTokenKind::text && is_skipped_docx_element(tok.name)) {
      // Skipped elements can nest, so a depth is kept instead of a flag, and reading resumes only
      // after the outermost one ends.
      if (tok.kind == XmlTokenKind::start && !tok.self_closing) ++skip_depth;
      else if (tok.kind == XmlTokenKind::end) lower(skip_depth);
      continue;
    }
    if (skip_depth > 0) continue;

    if (tok.kind == XmlTokenKind::text) {
      // Text counts only within <w:t>, so the line breaks and indents between tags stay out.
      // Deleted text is left out as well.
      if (para_open && t_depth > 0 && del_depth == 0) para.text += decode_xml_entities(tok.text);
      continue;
    }
    const std::string_view name = tok.name;
    if (tok.kind == XmlTokenKind::end) {
      if (element_name_is(name, "tbl")) {
        // Popping a nested table uncovers the outer frame with its cell still open, so paragraphs
        // after the inner table belong to the outer cell again.
        if (!frames.empty()) frames.pop_back();
      } else if (element_name_is(name, "tc")) {
        if (!frames.empty()) frames.back().in_cell = false;
      } else if (element_name_is(name, "p")) {
        deliver();
      } else if (element_name_is(name, "pPr")) {
        lower(ppr_depth);
      } else if (element_name_is(name, "r")) {
        lower(r_depth);
      } else if (element_name_is(name, "del")) {
        lower(del_depth);
      } else if (element_name_is(name, "t")) {
        lower(t_depth);
      }
      continue;
    }

    // Start tags.
    if (element_name_is(name, "tbl")) {
      if (!tok.self_closing) frames.push_back(TableFrame{.table = next_table++});
    } else if (element_name_is(name, "tr")) {
      if (!frames.empty()) frames.back().start_row();
    } else if (element_name_is(name, "tc")) {
      // The span is not known yet; the cell's gridSpan corrects it below.
      if (!frames.empty()) frames.back().start_cell(1);
    } else if (element_name_is(name, "gridBefore")) {
      // Columns left empty before the first cell shift the whole row: with a value of 1 the first
      // cell stands in column 1. Inside a cell the element is ignored.
      if (!frames.empty() && !frames.back().in_cell) frames.back().next_column += attribute_number(tok.attributes, 0);
    } else if (element_name_is(name, "gridSpan")) {
      if (!frames.empty() && frames.back().in_cell) {
        auto& f = frames.back();
        f.cell_span = std::max<uint64_t>(attribute_number(tok.attributes, 1), 1);
        // start_cell assumed a span of 1, so the next column is worked out anew: a cell in column
        // 1 with span 2 puts the next one in column 3. A span of 0 is raised to 1.
        f.next_column = f.cell_column + f.cell_span;
      }
    } else if (element_name_is(name, "p")) {
      // A paragraph whose end tag is missing is delivered here instead of being overwritten.
      deliver();
      para = paragraph_in(frames);
      para_open = true;
      // Starting from zero keeps unbalanced tags in one paragraph from affecting the next.
      ppr_depth = r_depth = t_depth = del_depth = 0;
      if (tok.self_closing) deliver();
    } else if (para_open) {
      // The open paragraph is not in the list yet, so the current size is the index it will get.
      const uint64_t current = body.paragraphs.size();
      auto depth_of = [&]() -> size_t* {
        if (element_name_is(name, "pPr")) return &ppr_depth;
        if (element_name_is(name, "r")) return &r_depth;
        if (element_name_is(name, "del")) return &del_depth;
        // A <w:t> inside a deletion is not counted. Its end tag then finds depth 0, where lower()
        // leaves it.
        if (element_name_is(name, "t")) return del_depth == 0 ? &t_depth : nullptr;
        return nullptr;
      };
      if (size_t* depth = depth_of()) {
        if (!tok.self_closing) ++*depth;
      } else if (element_name_is(name, "pStyle")) {
        // Only a style in the paragraph's own properties counts, and the first one is kept.
        if (ppr_depth > 0 && !para.style) {
          if (auto v = word_attribute(tok.attributes, "val")) para.style = std::move(*v);
        }
      } else if (element_name_is(name, "tab") || element_name_is(name, "br")) {
        // A tab or break in a run becomes a space so the words around it stay apart. Inside the
        // paragraph properties a tab element describes a tab stop and adds no text.
        if (ppr_depth == 0 && r_depth > 0 && del_depth == 0) para.text.push_back(' ');
      } else if (element_name_is(name, "commentRangeStart")) {
        // emplace keeps the first start when an id is repeated.
        if (auto id = word_attribute(tok.attributes, "id")) starts.emplace(*id, current);
      } else if (element_name_is(name, "commentRangeEnd")) {
        // A range that began in paragraph 2 and ends in paragraph 4 gives the anchor 2 to 4.
        // Without a recorded start, both ends are the current paragraph.
        if (auto id = word_attribute(tok.attributes, "id")) add_anchor(*id, take_start(*id, current), current);
      } else if (element_name_is(name, "commentReference")) {
        // The reference to a comment with a range normally follows the range's end, where the
        // anchor was already made. This serves comments without a range, which are anchored to the
        // paragraph of the reference.
        if (auto id = word_attribute(tok.attributes, "id"); id && !has_anchor(*id))
          add_anchor(*id, take_start(*id, current), current);
      }
    } else {
      // Between paragraphs there is no open one to point at, so the index is that of the next
      // paragraph to be delivered.
      const uint64_t next = body.paragraphs.size();
      if (element_name_is(name, "commentRangeStart")) {
        if (auto id = word_attribute(tok.attributes, "id")) starts.emplace(*id, next);
      } else if (element_name_is(name, "commentReference")) {
        // One anchor per comment: a reference between paragraphs ends its range at the next one.
        if (auto id = word_attribute(tok.attributes, "id"); id && !has_anchor(*id))
          add_anchor(*id, take_start(*id, next), next);
      }
    }
  }
  deliver();
  // A range without an end or a reference is anchored to the paragraph where it began.
  for (const auto& [id, start] : starts) body.anchors.push_back({id, start, start});
  // Anchors were added as ranges ended, so they need sorting by where they begin. The stable sort
  // keeps the order of those that begin in the same paragraph.
  std::stable_sort(body.anchors.begin(), body.anchors.end(),
                   [](const CommentAnchor& a, const CommentAnchor& b) { return a.first_paragraph < b.first_paragraph; });
  return body;
}

std::optional<std::string> read_default_language(std::string_view styles_xml) {
  const size_t at = styles_xml.find("docDefaults");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view region = styles_xml.substr(at);
  // The cut falls just behind the "<" of the end tag. The tokenizer drops that unfinished tag, so
  // languages set by styles after the defaults are not seen.
  if (size_t end = region.find("/w:docDefaults"); end != std::string_view::npos) region = region.substr(0, end);
  for (const auto& tok : tokenize_xml(region)) {
    if (tok.kind != XmlTokenKind::start || !element_name_is(tok.name, "lang")) continue;
    auto value = word_attribute(tok.attributes, "val");
    // A lang element without this value is passed over, and the first one that has it decides:
    // "es-MX" gives SPA, "en-US" gives nullopt.
    if (!value) continue;
    const std::string lang = text::lower_unicode(*value);
    if (lang.size() > 1 && lang.starts_with("es")) return std::string("SPA");
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<DocumentComment> read_comments(std::string_view comments_xml) {
  std::vector<DocumentComment> comments;
  const auto tokens = tokenize_xml(comments_xml);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& tok = tokens[i];
    if (tok.kind != XmlTokenKind::start || !element_name_is(tok.name, "comment")) continue;
    DocumentComment c;
    c.id = word_attribute(tok.attributes, "id").value_or("");
    c.author = word_attribute(tok.attributes, "author").value_or("");
    c.date = word_attribute(tok.attributes, "date").value_or("");
    if (!tok.self_closing) {
      size_t end = i + 1;
      // Finds the end tag that matches this comment by counting nested ones. If there is none,
      // `end` stops at the token count and the comment takes all that is left.
      for (int level = 1; end < tokens.size(); ++end) {
        const auto& t = tokens[end];
        if (t.kind == XmlTokenKind::text || !element_name_is(t.name, "comment")) continue;
        if (t.kind == XmlTokenKind::start && !t.self_closing) ++level;
        else if (t.kind == XmlTokenKind::end && --level == 0) break;
      }
      const std::vector<XmlToken> inner(tokens.begin() + static_cast<ptrdiff_t>(i + 1),
                                        tokens.begin() + static_cast<ptrdiff_t>(end));
      std::string joined;
      // Only the paragraphs of this walk are used; its anchors are dropped.
      for (const auto& p : walk_document_xml(inner).paragraphs) {
        const std::string_view t = text::trim_unicode_view(p.text);
        // Blank paragraphs are passed over before the separator is added, so they leave no extra
        // space.
        if (t.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(t);
      }
      c.text = text::collapse_whitespace(joined);
      // Continues at the matching end tag, so the tokens of the comment's body are not searched
      // again.
      i = end;
    }
    comments.push_back(std::move(c));
  }
  return comments;
}

}  // namespace tobrel::script_docs
