/*
 * Opens single members of a ZIP archive whose bytes are already in memory, using zlib for the
 * deflated ones. parse_zip_directory finds the end record and walks the central directory into a
 * list of entries. read_zip_entry takes that list with the same bytes, finds a member by name,
 * checks its local header and passes deflated data to inflate_zip_entry. No state is kept between
 * calls, so an entry's offset has meaning only against the content it was parsed from. Malformed
 * or unsupported input comes back as a failed Result, an unlisted name as a success holding an
 * empty optional.
 */
#include <zlib.h>

#include <fmt/format.h>

#include <cstring>

#include "process/process.hpp"
#include "script_docs/docx/docx.hpp"

namespace tobrel::script_docs {
namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kCommentReach = 65536;  // a trailing comment of up to 65,535 bytes
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kReservedEntries = 4096;  // a forged count must not reserve a huge list

// Builds the value from little-endian bytes, so 34 12 reads as 0x1234 on any host. Nothing is
// bounds-checked here: the caller must already know that at + 1 lies inside s.
uint16_t u16_at(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t u32_at(std::string_view s, size_t at) {
  return static_cast<uint32_t>(u16_at(s, at)) | static_cast<uint32_t>(u16_at(s, at + 2)) << 16;
}

bool signature_at(std::string_view s, size_t at, const char (&sig)[5]) {
  return at + 4 <= s.size() && std::memcmp(s.data() + at, sig, 4) == 0;
}

}  // namespace

Result<std::vector<ZipEntry>> parse_zip_directory(std::string_view content) {
  if (content.size() < kEndRecordSize) return fail("no end-of-central-directory record");
  std::optional<size_t> end_record;
  const size_t last = content.size() - kEndRecordSize;
  // Searches backwards from the last place a 22-byte record fits, so the match nearest the end
  // wins. A file of exactly 22 bytes has last = 0 and gets one try.
  for (size_t back = 0; back < kCommentReach && back <= last; ++back) {
    if (signature_at(content, last - back, "PK\x05\x06")) {
      end_record = last - back;
      break;
    }
  }
  if (!end_record) return fail("no end-of-central-directory record");
  const uint16_t count = u16_at(content, *end_record + 10);
  const uint32_t dir_size = u32_at(content, *end_record + 12);
  const uint32_t dir_offset = u32_at(content, *end_record + 16);
  if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF)
    return fail("a zip64 archive, which this reader does not open");
  // Widening first matters: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
  if (uint64_t{dir_offset} + dir_size > content.size()) return fail("the central directory runs past the end of the file");

  std::vector<ZipEntry> entries;
  entries.reserve(std::min<size_t>(count, kReservedEntries));
  uint64_t at = dir_offset;
  for (uint16_t i = 0; i < count; ++i) {
    // The previous entry's extra and comment lengths were added without a check, so at may already
    // be past the end; testing that first keeps the unsigned subtraction from wrapping.
    if (at > content.size() || content.size() - at < kDirectoryEntrySize) return fail("a central directory entry is truncated");
    const auto pos = static_cast<size_t>(at);
    if (!signature_at(content, pos, "PK\x01\x02")) return fail("a central directory entry has no signature");
    const uint16_t name_len = u16_at(content, pos + 28);
    const uint16_t extra_len = u16_at(content, pos + 30);
    const uint16_t comment_len = u16_at(content, pos + 32);
    if (pos + kDirectoryEntrySize + name_len > content.size()) return fail("an entry name runs past the end of the file");
    ZipEntry e;
    e.method = u16_at(content, pos + 10);
    e.compressed_size = u32_at(content, pos + 20);
    e.uncompressed_size = u32_at(content, pos + 24);
    e.local_header_offset = u32_at(content, pos + 42);
    e.name = process::utf8_lossy(content.substr(pos + kDirectoryEntrySize, name_len));
    entries.push_back(std::move(e));
    at += kDirectoryEntrySize + uint64_t{name_len} + extra_len + comment_len;
  }
  return entries;
}

Result<std::string> inflate_zip_entry(std::string_view entry_name, std::string_view data, uint64_t stated_size) {
  z_stream zs{};
  // Negative window bits select raw deflate, since ZIP data carries no zlib header or checksum
  // trailer.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
    return fail(fmt::format("{}: could not be decompressed ({})", entry_name, zs.msg ? zs.msg : "the decoder would not start"));
  // Declared only after a successful start, so inflateEnd runs once on each return below and not
  // for a decoder that never began.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::string out;
  // Untouched reserved pages cost nothing; the stated size is only a hint, the cap still holds.
  out.reserve(static_cast<size_t>(std::min(stated_size, kZipEntryLimit)) + 1);
  char chunk[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // Entry data is at most 4 GiB (32-bit directory sizes), which avail_in holds.
  zs.avail_in = static_cast<uInt>(data.size());
  // zlib advances next_in and avail_in itself; only the output window is reset on each pass. The
  // cap is tested before the append, so out never grows past kZipEntryLimit.
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof chunk - zs.avail_out;
    if (out.size() + produced > kZipEntryLimit) return fail(fmt::format("{}: larger than this reader will open", entry_name));
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Each pass offers an empty 64 KiB window, so no progress with no input left means the stream
    // was cut short.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0)
      return fail(fmt::format("{}: could not be decompressed ({})", entry_name, "unexpected end of data"));
    return fail(fmt::format("{}: could not be decompressed ({})", entry_name, zs.msg ? zs.msg : zError(rc)));
  }
  return out;
}

Result<std::optional<std::string>> read_zip_entry(std::string_view content, const std::vector<ZipEntry>& entries,
                                                  std::string_view name) {
  const ZipEntry* entry = nullptr;
  for (const auto& e : entries) {
    if (e.name == name) {
      entry = &e;
      break;
    }
  }
  if (!entry) return std::optional<std::string>();
  const std::string& n = entry->name;
  if (content.size() < entry->local_header_offset + kLocalHeaderSize)
    return fail(fmt::format("{}: its local header is past the end of the file", n));
  const auto pos = static_cast<size_t>(entry->local_header_offset);
  if (!signature_at(content, pos, "PK\x03\x04")) return fail(fmt::format("{}: no local header where the directory says", n));
  // The local header's own lengths count, as its extra field may differ from the directory's. A
  // header at 100 with an 11-byte name and 20 extra bytes puts the data at 161.
  const uint64_t data_start = entry->local_header_offset + kLocalHeaderSize + u16_at(content, pos + 26) + u16_at(content, pos + 28);
  if (entry->compressed_size > UINT64_MAX - data_start) return fail(fmt::format("{}: its size overflows", n));
  const uint64_t data_end = data_start + entry->compressed_size;
  if (data_end > content.size()) return fail(fmt::format("{}: its data runs past the end of the file", n));
  if (entry->uncompressed_size > kZipEntryLimit) return fail(fmt::format("{}: larger than this reader will open", n));
  const std::string_view data = content.substr(static_cast<size_t>(data_start), static_cast<size_t>(entry->compressed_size));
  switch (entry->method) {
    case 0: return std::optional<std::string>(process::utf8_lossy(data));
    case 8: {
      auto bytes = inflate_zip_entry(n, data, entry->uncompressed_size);
      if (!bytes) return fail(std::move(bytes).error());
      return std::optional<std::string>(process::utf8_lossy(*bytes));
    }
    default: return fail(fmt::format("{}: compression method {} is not one this reader opens", n, entry->method));
  }
}

}  // namespace tobrel::script_docs
