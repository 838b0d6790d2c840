/*
 * Turns body XML into the bytes of a Word file: small string helpers write paragraphs, tables,
 * styles and comments, make_docx puts them under the part names of a Word package, and make_zip
 * packs the parts. Text and attribute values go into the XML unescaped, so a caller can plant
 * entities or raw markup, and must escape a plain ampersand or angle bracket. Nothing is shared
 * between calls.
 */
#pragma once
// Builds small .docx archives in memory from hand-written XML parts, for the reader's tests.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::test {

struct ZipPart {
  std::string name;
  std::string data;
  // False stores the bytes as they are, so the part's own text stays readable inside the archive.
  bool deflate = true;
};

// ZIP fields are little-endian, low byte first: 0x0102 is written as 02 01. Higher bits are
// dropped.
inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Negative window bits give a bare deflate stream without the zlib header and trailer, which is
// what ZIP method 8 holds. deflateBound sizes the buffer for these settings, so one Z_FINISH call
// can write everything.
inline std::string raw_deflate(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string make_zip(const std::vector<ZipPart>& parts) {
  std::string out, dir;
  for (const auto& p : parts) {
    const std::string body = p.deflate ? raw_deflate(p.data) : p.data;
    // The checksum covers the uncompressed data, whichever way the part is stored.
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), static_cast<uInt>(p.data.size())));
    // Must be taken before the local header is appended, because the directory entry points at the
    // header's first byte.
    const auto offset = static_cast<uint32_t>(out.size());
    const uint32_t method = p.deflate ? 8 : 0;
    // The fixed part of this header is 30 bytes, so a part's body starts at its offset plus 30
    // plus the length of its name.
    out += "PK\x03\x04";
    put16(out, 20); put16(out, 0); put16(out, method); put16(out, 0); put16(out, 0);
    put32(out, crc); put32(out, static_cast<uint32_t>(body.size())); put32(out, static_cast<uint32_t>(p.data.size()));
    put16(out, static_cast<uint32_t>(p.name.size())); put16(out, 0);
    out += p.name;
    out += body;
    // Directory entries gather in a second string, since they have to follow all the parts.
    dir += "PK\x01\x02";
    put16(dir, 20); put16(dir, 20); put16(dir, 0); put16(dir, method); put16(dir, 0); put16(dir, 0);
    put32(dir, crc); put32(dir, static_cast<uint32_t>(body.size())); put32(dir, static_cast<uint32_t>(p.data.size()));
    put16(dir, static_cast<uint32_t>(p.name.size())); put16(dir, 0); put16(dir, 0); put16(dir, 0); put16(dir, 0);
    put32(dir, 0); put32(dir, offset);
    dir += p.name;
  }
  const auto dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  out += "PK\x05\x06";
  put16(out, 0); put16(out, 0);
  put16(out, static_cast<uint32_t>(parts.size())); put16(out, static_cast<uint32_t>(parts.size()));
  put32(out, static_cast<uint32_t>(dir.size())); put32(out, dir_offset);
  put16(out, 0);
  return out;
}

constexpr const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// A paragraph with an optional style and one run of text.
inline std::string para(const std::string& text, const std::string& style = "") {
  std::string p = "<w:p>";
  // With neither style nor text the result is exactly an opening and a closing tag, which
  // headings_docx relies on.
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  if (!text.empty()) p += "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  return p + "</w:p>";
}

// One table of rows of cells, each cell one paragraph.
inline std::string table(const std::vector<std::vector<std::string>>& rows) {
  std::string t = "<w:tbl>";
  for (const auto& row : rows) {
    t += "<w:tr>";
    for (const auto& cell : row) t += "<w:tc>" + para(cell) + "</w:tc>";
    t += "</w:tr>";
  }
  return t + "</w:tbl>";
}

inline std::string document_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document ") + kWordNs + "><w:body>" + body +
         "</w:body></w:document>";
}

inline std::string styles_xml(const std::string& lang) {
  return std::string("<?xml version=\"1.0\"?><w:styles ") + kWordNs +
         "><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"" + lang +
         "\" w:eastAsia=\"zh-CN\"/></w:rPr></w:rPrDefault></w:docDefaults></w:styles>";
}

// The second string of each pair is author and text, split at the first bar: "Editor|On the
// heading." gives author Editor, and "|Lost." gives an empty author.
inline std::string comments_xml(const std::vector<std::pair<std::string, std::string>>& id_author_text) {
  std::string c = std::string("<?xml version=\"1.0\"?><w:comments ") + kWordNs + ">";
  for (const auto& [id, rest] : id_author_text) {
    const auto bar = rest.find('|');
    c += "<w:comment w:id=\"" + id + "\" w:author=\"" + rest.substr(0, bar) + "\" w:date=\"2024-05-01T10:00:00Z\">" +
         para(rest.substr(bar + 1)) + "</w:comment>";
  }
  return c + "</w:comments>";
}

// The comments argument is a whole comments part, as comments_xml returns it. An empty language or
// comments string leaves that part out of the archive.
inline std::string make_docx(const std::string& body, const std::string& lang = "", const std::string& comments = "") {
  std::vector<ZipPart> parts = {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml(body)}};
  if (!lang.empty()) parts.push_back({"word/styles.xml", styles_xml(lang)});
  if (!comments.empty()) parts.push_back({"word/comments.xml", comments});
  return make_zip(parts);
}

}  // namespace tobrel::test
