// Text lines out of the PDFs paperwork programs write. Our own reader rather than poppler:
// the lined-script and editor-log readers depend on exactly where lines break (a baseline move
// of more than half a unit) and on strings joined with nothing between them, which a layout
// engine's text extraction does not give. Objects are found by scanning, so a damaged
// cross-reference table costs nothing.
#include <algorithm>
#include <fmt/format.h>
#include <zlib.h>

#include "common/text.hpp"
#include "process/process.hpp"
#include "script_docs/paperwork.hpp"

namespace tobrel::script_docs {
namespace {

using Objects = std::unordered_map<uint32_t, std::string_view>;

bool is_pdf_space(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_pdf_delimiter(char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// Reads "N G" backwards from just before `pos` (which must be preceded by white space):
// the object number, or none when the shape is not there.
std::optional<uint32_t> number_pair_before(std::string_view s, size_t pos) {
  size_t i = pos;
  if (i == 0 || !is_pdf_space(s[i - 1])) return std::nullopt;
  while (i > 0 && is_pdf_space(s[i - 1])) --i;
  const size_t gen_end = i;
  while (i > 0 && is_digit(s[i - 1])) --i;
  if (i == gen_end || i == 0 || !is_pdf_space(s[i - 1])) return std::nullopt;
  while (i > 0 && is_pdf_space(s[i - 1])) --i;
  const size_t num_end = i;
  while (i > 0 && is_digit(s[i - 1])) --i;
  if (i == num_end) return std::nullopt;
  uint64_t v = 0;
  for (size_t k = i; k < num_end; ++k) {
    v = v * 10 + static_cast<uint64_t>(s[k] - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// One pass over the file: every "endobj" is found once, and each object's body ends at the
// first "endobj" after it or at the next object's header, whichever comes first. An object
// that never ends so no longer reaches to the end of the file, which made every later test on
// it, and the scan itself, cost the whole rest of the file again.
Objects scan_pdf_objects(std::string_view file) {
  struct Header {
    size_t start;  // where its number begins
    size_t after;  // just past "obj"
    uint32_t number;
  };
  std::vector<Header> headers;
  std::vector<size_t> ends;
  for (size_t from = 0;;) {
    const size_t at = file.find("obj", from);
    if (at == std::string_view::npos) break;
    from = at + 3;
    if (at >= 3 && file.substr(at - 3, 6) == "endobj") {
      ends.push_back(at - 3);
      continue;
    }
    const size_t after = at + 3;
    if (after < file.size() && !is_pdf_space(file[after]) && !is_pdf_delimiter(file[after])) continue;
    const auto number = number_pair_before(file, at);
    if (!number) continue;
    size_t start = at;  // back over "N G ", as number_pair_before read it
    for (int part = 0; part < 2; ++part) {
      while (start > 0 && is_pdf_space(file[start - 1])) --start;
      while (start > 0 && is_digit(file[start - 1])) --start;
    }
    headers.push_back({start, after, *number});
  }
  Objects objects;
  size_t e = 0;
  for (size_t h = 0; h < headers.size(); ++h) {
    const size_t after = headers[h].after;
    while (e < ends.size() && ends[e] < after) ++e;
    size_t end = e < ends.size() ? ends[e] : file.size();
    if (h + 1 < headers.size()) end = std::min(end, std::max(after, headers[h + 1].start));
    objects[headers[h].number] = file.substr(after, end - after);
  }
  return objects;
}

// zlib (not raw deflate), capped: a stream that would pass the cap gives nothing, like one that
// does not inflate, so a small crafted file cannot exhaust memory.
// `budget` is what the document may still inflate in all; what this stream inflates, kept or
// not, is taken from it, so many bombs cost no more than one budget.
std::optional<std::string> inflate_capped(std::string_view data, size_t& budget) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  std::string out;
  char chunk[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof chunk - zs.avail_out;
    budget -= std::min(budget, produced);
    if (out.size() + produced > kPdfStreamLimit || budget == 0) return std::nullopt;
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) return out;
    if (rc != Z_OK) return std::nullopt;
  }
}

std::optional<uint32_t> hex_number(std::string_view token, size_t max_digits) {
  // Leading zeros do not count against the width: <0041> is a one-byte source in some writers.
  size_t i = 0;
  while (i + 1 < token.size() && token[i] == '0') ++i;
  if (token.empty() || token.size() - i > max_digits) return std::nullopt;
  uint32_t v = 0;
  for (char c : token) {
    const int d = text::hex_digit_value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

std::string utf16_text(std::string_view token) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i + 4 <= token.size(); i += 4) {
    uint32_t u = 0;
    bool ok = true;
    for (size_t k = i; k < i + 4; ++k) {
      const int d = text::hex_digit_value(token[k]);
      if (d < 0) ok = false;
      u = u * 16 + static_cast<uint32_t>(std::max(d, 0));
    }
    if (ok) units.push_back(static_cast<uint16_t>(u));
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

// The sections between each `begin` and the next `end` (or the next `begin`, or the end).
std::vector<std::string_view> cmap_sections(std::string_view text, std::string_view begin, std::string_view end) {
  std::vector<std::string_view> out;
  size_t at = text.find(begin);
  while (at != std::string_view::npos) {
    const size_t start = at + begin.size();
    const size_t next_begin = text.find(begin, start);
    // The end is looked for before the next begin only, so sections without ends stay linear.
    const std::string_view section =
        text.substr(start, next_begin == std::string_view::npos ? std::string_view::npos : next_begin - start);
    out.push_back(section.substr(0, section.find(end)));
    at = next_begin;
  }
  return out;
}

// ---- Content streams ---------------------------------------------------------------------------

struct TextState {
  double b = 0, d = 1, y = 0, leading = 0;
  const PdfCodeMap* code_map = nullptr;
  bool shown = false;
  double baseline = 0;
  std::string line;
  std::vector<double> numbers;
  // The operands' strings joined: codes map one byte at a time, so joined they read the same,
  // and a run of many small strings costs no more than its bytes.
  std::string strings;
  std::vector<std::string> names;
  PdfPage lines;
  size_t* text_left = nullptr;  // the document's remaining text budget, in bytes
  bool over_limit = false;
};

// Stops once the text passes `limit` bytes: a map can make one code long.
std::string decode_string(const std::string& bytes, const PdfCodeMap* map, size_t limit) {
  std::string out;
  for (char ch : bytes) {
    if (out.size() > limit) break;
    const auto byte = static_cast<uint8_t>(ch);
    if (map) {
      if (auto it = map->find(byte); it != map->end()) {
        out += it->second;
        continue;
      }
    }
    if (byte >= 0x80) out += mac_roman_char(byte);
    else out.push_back(static_cast<char>(byte));
  }
  return out;
}

void flush_line(TextState& st) {
  if (!st.line.empty()) {
    st.lines.push_back(text::without_control_characters(st.line));
    // A line costs its record as well as its bytes: many tiny lines are held to the budget too.
    if (*st.text_left < sizeof(std::string)) st.over_limit = true;
    else *st.text_left -= sizeof(std::string);
  }
  st.line.clear();
}

void show(TextState& st) {
  if (!st.shown || std::abs(st.y - st.baseline) > 0.5) {
    flush_line(st);
    st.baseline = st.y;
  }
  std::string piece = decode_string(st.strings, st.code_map, *st.text_left);
  if (piece.size() > *st.text_left) {
    st.over_limit = true;
    return;
  }
  *st.text_left -= piece.size();
  st.line += piece;
  st.shown = true;
}

struct PageFonts {
  std::unordered_map<std::string, uint32_t> names;
};

void run_operator(TextState& st, std::string_view op, const PageFonts& fonts,
                  const std::unordered_map<uint32_t, std::optional<PdfCodeMap>>& font_table) {
  const auto& n = st.numbers;
  if (op == "BT") {
    st.shown = false;
    st.b = 0, st.d = 1, st.y = 0;
  } else if (op == "Tm") {
    if (n.size() >= 6) st.b = n[n.size() - 5], st.d = n[n.size() - 3], st.y = n.back();
  } else if (op == "Td" || op == "TD") {
    if (n.size() >= 2) {
      const double tx = n[n.size() - 2], ty = n.back();
      st.y += st.b * tx + st.d * ty;
      if (op == "TD") st.leading = -ty;
    }
  } else if (op == "TL") {
    if (!n.empty()) st.leading = n.back();
  } else if (op == "T*") {
    st.y -= st.leading * st.d;
  } else if (op == "Tf") {
    st.code_map = nullptr;
    if (!st.names.empty()) {
      if (auto it = fonts.names.find(st.names.back()); it != fonts.names.end()) {
        if (auto f = font_table.find(it->second); f != font_table.end() && f->second) st.code_map = &*f->second;
      }
    }
  } else if (op == "Tj" || op == "TJ") {
    show(st);
  } else if (op == "'" || op == "\"") {
    st.y -= st.leading * st.d;
    show(st);
  }
  st.numbers.clear();
  st.strings.clear();
  st.names.clear();
}

// Operators use the last six numbers and the last name at most: a run of operands without an
// operator keeps only its tail.
template <class T>
void keep_tail(std::vector<T>& operands) {
  if (operands.size() >= 64) operands.erase(operands.begin(), operands.end() - 8);
}

bool is_operator_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '"' || c == '\'' || c == '*';
}

PdfPage interpret_content(std::string_view s, const PageFonts& fonts,
                          const std::unordered_map<uint32_t, std::optional<PdfCodeMap>>& font_table,
                          size_t& text_left, bool& over_limit) {
  TextState st;
  st.text_left = &text_left;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && !st.over_limit) {
    const char c = s[i];
    if (is_pdf_space(c)) {
      ++i;
    } else if (c == '(') {
      std::string bytes;
      int depth = 1;
      ++i;
      while (i < n) {
        const char ch = s[i++];
        if (ch == '\\') {
          if (i >= n) break;
          const char e = s[i++];
          switch (e) {
            case 'n': bytes.push_back('\n'); break;
            case 'r': bytes.push_back('\r'); break;
            case 't': bytes.push_back('\t'); break;
            case 'b': bytes.push_back('\b'); break;
            case 'f': bytes.push_back('\f'); break;
            case '\n': break;
            case '\r':
              if (i < n && s[i] == '\n') ++i;
              break;
            default:
              if (e >= '0' && e <= '7') {
                unsigned v = static_cast<unsigned>(e - '0');
                for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + static_cast<unsigned>(s[i++] - '0');
                bytes.push_back(static_cast<char>(v & 0xFF));
              } else {
                bytes.push_back(e);
              }
          }
        } else if (ch == '(') {
          ++depth;
          bytes.push_back(ch);
        } else if (ch == ')') {
          if (--depth == 0) break;
          bytes.push_back(ch);
        } else {
          bytes.push_back(ch);
        }
      }
      st.strings += bytes;
    } else if (c == '<' && i + 1 < n && s[i + 1] == '<') {
      ++i;
    } else if (c == '<') {
      std::string bytes;
      int high = -1;
      ++i;
      while (i < n && s[i] != '>') {
        const int d = text::hex_digit_value(s[i++]);
        if (d < 0) continue;
        if (high < 0) {
          high = d;
        } else {
          bytes.push_back(static_cast<char>(high * 16 + d));
          high = -1;
        }
      }
      if (high >= 0) bytes.push_back(static_cast<char>(high * 16));
      if (i < n) ++i;
      st.strings += bytes;
    } else if (c == '/') {
      const size_t start = ++i;
      while (i < n && !is_pdf_space(s[i]) && !is_pdf_delimiter(s[i])) ++i;
      keep_tail(st.names);
      st.names.emplace_back(s.substr(start, i - start));
    } else if (c == '+' || c == '-' || c == '.' || is_digit(c)) {
      const size_t start = i++;
      while (i < n && (is_digit(s[i]) || s[i] == '.')) ++i;
      std::string_view run = s.substr(start, i - start);
      if (!run.empty() && run.front() == '+') run.remove_prefix(1);
      const size_t dots = static_cast<size_t>(std::count(run.begin(), run.end(), '.'));
      const bool has_digit = std::any_of(run.begin(), run.end(), is_digit);
      if (has_digit && dots <= 1 && (run.front() != '-' || run.size() > 1)) {
        try {
          keep_tail(st.numbers);
          st.numbers.push_back(std::stod(std::string(run)));
        } catch (...) {
        }
      }
    } else if (is_operator_char(c) && !is_digit(c)) {
      const size_t start = i;
      while (i < n && is_operator_char(s[i])) ++i;
      run_operator(st, s.substr(start, i - start), fonts, font_table);
    } else {
      ++i;
    }
  }
  flush_line(st);
  over_limit = st.over_limit;
  return std::move(st.lines);
}

PageFonts page_font_names(std::string_view resources) {
  PageFonts fonts;
  const size_t at = resources.find("/Font");
  if (at == std::string_view::npos) return fonts;
  size_t end = resources.find(">>", at);
  std::string_view section = resources.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  size_t pos = 1;  // past the key's own "/"
  while (pos <= section.size()) {
    size_t next = section.find('/', pos);
    if (next == std::string_view::npos) next = section.size();
    const std::string_view piece = section.substr(pos, next - pos);
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < piece.size() && words.size() < 2) {
      while (k < piece.size() && is_pdf_space(piece[k])) ++k;
      const size_t w = k;
      while (k < piece.size() && !is_pdf_space(piece[k])) ++k;
      if (k > w) words.push_back(piece.substr(w, k - w));
    }
    if (words.size() == 2) {
      uint64_t v = 0;
      bool ok = !words[1].empty();
      for (char c : words[1]) {
        if (!is_digit(c) || (v = v * 10 + static_cast<uint64_t>(c - '0')) > UINT32_MAX) {
          ok = false;
          break;
        }
      }
      if (ok) fonts.names[std::string(words[0])] = static_cast<uint32_t>(v);
    }
    pos = next + 1;
  }
  return fonts;
}

}  // namespace

std::optional<std::string> read_pdf_stream(std::string_view body) {
  size_t budget = kPdfStreamLimit + 1;
  return read_pdf_stream(body, budget);
}

std::optional<std::string> read_pdf_stream(std::string_view body, size_t& inflate_budget) {
  const size_t at = body.find("stream");
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + 6;
  if (start < body.size() && body[start] == '\r') ++start;
  if (start < body.size() && body[start] == '\n') ++start;
  const size_t end = body.find("endstream", start);
  const std::string_view data = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (contains(body.substr(0, at), "FlateDecode")) return inflate_capped(data, inflate_budget);
  return std::string(data);
}

// "/Page" must stand as a whole name: the catalog's "/Pages" key would otherwise make it a page.
bool is_pdf_page_object(std::string_view body) {
  if (!contains(body, "/Type") || contains(body, "/Kids")) return false;
  for (size_t at = body.find("/Page"); at != std::string_view::npos; at = body.find("/Page", at + 1)) {
    const size_t after = at + 5;
    if (after == body.size() || is_pdf_space(body[after]) || is_pdf_delimiter(body[after])) return true;
  }
  return false;
}

std::vector<uint32_t> collect_pdf_references(std::string_view text) {
  std::vector<uint32_t> out;
  for (size_t at = text.find('R'); at != std::string_view::npos; at = text.find('R', at + 1)) {
    if (auto n = number_pair_before(text, at)) out.push_back(*n);
  }
  return out;
}

std::optional<uint32_t> read_key_reference(std::string_view body, std::string_view key) {
  const size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  while (i < body.size() && is_pdf_space(body[i])) ++i;
  uint64_t v = 0;
  const size_t start = i;
  while (i < body.size() && is_digit(body[i])) {
    v = v * 10 + static_cast<uint64_t>(body[i++] - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  if (i == start) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::vector<std::string> read_cmap_tokens(std::string_view section) {
  std::vector<std::string> out;
  std::optional<std::string> open;
  for (char c : section) {
    if (c == '<') {
      open.emplace();
    } else if (c == '>') {
      if (open) out.push_back(std::move(*open));
      open.reset();
    } else if (open && !is_pdf_space(c)) {
      open->push_back(c);
    }
  }
  return out;
}

PdfCodeMap read_tounicode_map(std::string_view cmap_bytes) {
  const std::string text = process::utf8_lossy(cmap_bytes);
  PdfCodeMap map;
  for (auto section : cmap_sections(text, "beginbfchar", "endbfchar")) {
    const auto tokens = read_cmap_tokens(section);
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
      const auto source = hex_number(tokens[i], 8);
      if (!source || *source > 0xFF) continue;
      map[static_cast<uint8_t>(*source)] = utf16_text(tokens[i + 1]);
    }
  }
  for (auto section : cmap_sections(text, "beginbfrange", "endbfrange")) {
    const auto tokens = read_cmap_tokens(section);
    for (size_t i = 0; i + 2 < tokens.size(); i += 3) {
      const auto low = hex_number(tokens[i], 8), high = hex_number(tokens[i + 1], 8);
      const auto dest = tokens[i + 2].size() <= 8 ? hex_number(tokens[i + 2], 8) : std::nullopt;
      if (!low || !high || !dest || *low > 0xFF || *high > 0xFF) continue;
      for (uint32_t code = *low; code <= *high; ++code) {
        const uint64_t cp = static_cast<uint64_t>(*dest) + (code - *low);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        std::string s;
        text::append_utf8(s, static_cast<uint32_t>(cp));
        map[static_cast<uint8_t>(code)] = std::move(s);
      }
    }
  }
  return map;
}

std::string lookup_tounicode_code(const PdfCodeMap& map, uint8_t code) {
  if (auto it = map.find(code); it != map.end()) return it->second;
  if (code >= 0x80) return mac_roman_char(code);
  return std::string(1, static_cast<char>(code));
}

std::string mac_roman_char(uint8_t byte) {
  static constexpr uint16_t kHigh[128] = {
      0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
      0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
      0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
      0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
      0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
      0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
      0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
      0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
      0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
      0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
  std::string out;
  text::append_utf8(out, byte < 0x80 ? byte : kHigh[byte - 0x80]);
  return out;
}

Result<std::vector<PdfPage>> read_pdf_text(std::string_view file) {
  const Objects objects = scan_pdf_objects(file);
  std::vector<uint32_t> numbers;
  numbers.reserve(objects.size());
  for (const auto& [num, body] : objects) numbers.push_back(num);
  std::sort(numbers.begin(), numbers.end());

  // A stream named by many pages or fonts, or many times by one page, is inflated once; what
  // the whole document inflates, what its pages interpret, and the text they give are each held
  // to one budget.
  std::unordered_map<uint32_t, std::optional<std::string>> streams;
  size_t inflate_left = kPdfInflateLimit, content_left = kPdfContentLimit, text_left = kPdfTextLimit;
  const auto stream_of = [&](uint32_t ref, std::string_view body) -> const std::optional<std::string>& {
    auto [cached, fresh] = streams.try_emplace(ref);
    if (fresh) cached->second = read_pdf_stream(body, inflate_left);
    return cached->second;
  };
  const auto too_much_inflated = [] {
    return fail(fmt::format("its streams inflate to more than {} MiB, far more than any paperwork", kPdfInflateLimit >> 20));
  };

  std::unordered_map<uint32_t, std::optional<PdfCodeMap>> fonts;
  for (uint32_t num : numbers) {
    const std::string_view body = objects.at(num);
    if (!contains(body, "/Font") || !contains(body, "/Type")) continue;
    auto& entry = fonts[num];
    const auto ref = read_key_reference(body, "/ToUnicode");
    if (!ref) continue;
    auto it = objects.find(*ref);
    if (it == objects.end()) continue;
    if (const auto& bytes = stream_of(*ref, it->second)) entry = read_tounicode_map(*bytes);
    if (inflate_left == 0) return too_much_inflated();
  }

  // Several tree nodes: the lowest-numbered one is examined, so the result does not vary.
  std::vector<uint32_t> page_list;
  for (uint32_t num : numbers) {
    const std::string_view body = objects.at(num);
    if (!contains(body, "/Type") || !contains(body, "/Pages") || !contains(body, "/Kids")) continue;
    const size_t kids = body.find("/Kids");
    const size_t close = body.find(']', kids);
    page_list = collect_pdf_references(body.substr(kids, close == std::string_view::npos ? std::string_view::npos : close - kids));
    break;
  }
  if (page_list.empty()) {
    for (uint32_t num : numbers)
      if (is_pdf_page_object(objects.at(num))) page_list.push_back(num);
  }

  const auto too_much_content = [] {
    return fail(fmt::format("its pages hold more than {} MiB of content, far more than any paperwork",
                            kPdfContentLimit >> 20));
  };
  std::vector<PdfPage> pages;
  for (uint32_t num : page_list) {
    auto it = objects.find(num);
    if (it == objects.end() || contains(it->second, "/Kids")) continue;
    const std::string_view body = it->second;
    std::string_view resources = body;
    if (auto ref = read_key_reference(body, "/Resources")) {
      if (auto r = objects.find(*ref); r != objects.end()) resources = r->second;
    }
    const PageFonts page_fonts = page_font_names(resources);
    std::string content;
    if (const size_t at = body.find("/Contents"); at != std::string_view::npos) {
      const size_t start = at + 9;
      const size_t slash = body.find('/', start);
      const auto refs = collect_pdf_references(
          body.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      for (uint32_t ref : refs) {
        auto c = objects.find(ref);
        if (c == objects.end()) continue;
        const auto& bytes = stream_of(ref, c->second);
        if (inflate_left == 0) return too_much_inflated();
        if (!bytes) continue;
        if (bytes->size() + 1 > content_left) return too_much_content();
        content_left -= bytes->size() + 1;
        content += *bytes;
        content.push_back('\n');
      }
    }
    bool over_limit = false;
    pages.push_back(interpret_content(content, page_fonts, fonts, text_left, over_limit));
    if (over_limit)
      return fail(fmt::format("its pages give more than {} MiB of text, far more than any paperwork", kPdfTextLimit >> 20));
  }
  return pages;
}

}  // namespace tobrel::script_docs
