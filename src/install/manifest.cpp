// The SHA-256 manifest of an installed tree: written at install time, checked before a staged or
// swept copy is put into place.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/sha256.hpp"
#include "install/install.hpp"

namespace tobrel::install {
namespace {

// Streams the file through the digest, so a large binary never sits in memory whole.
Result<std::string> sha256_of(const fs::path& path, std::string_view prefix, bool is_link) {
  // The prefix is hashed ahead of the content, so a link to `a` is digested as "symlink\na" while
  // a regular file holding just `a` is digested as `a`. For a link only the text of its target
  // counts; what it points to is not read.
  Sha256 digest;
  digest.update(prefix);
  if (is_link) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec).string();
    if (ec) return fail(fmt::format("{}: {}", path.string(), files::os_error_text(ec.value())));
    digest.update(target);
  } else {
    // O_NOFOLLOW makes the open fail if the path has become a link since add_entry looked at it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(fmt::format("{}: {}", path.string(), files::os_error_text(errno)));
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close() may overwrite errno, so the read error is saved first.
        int err = errno;
        ::close(fd);
        return fail(fmt::format("{}: {}", path.string(), files::os_error_text(err)));
      }
      if (n == 0) break;
      digest.update(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
  }
  return digest.final_hex();
}

using Entries = std::map<std::string, std::string>;  // relative path -> digest

Result<void> add_entry(Entries& entries, const fs::path& root, const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return fail(fmt::format("{}: {}", path.string(), files::os_error_text(ec.value())));
  auto relative = path.lexically_relative(root).generic_string();
  // Directories get no entry, so an empty one is neither recorded nor missed by a check. The
  // manifest is skipped because it cannot hold its own digest.
  if (fs::is_directory(status) || relative == manifest_name) return {};
  if (relative.empty() || relative.rfind("..", 0) == 0) return fail(fmt::format("{} is outside {}", path.string(), root.string()));
  // The manifest has one entry per line, so a line break in a name would split its entry in two.
  if (relative.find('\n') != std::string::npos) return fail(fmt::format("{}: the name holds a line break", relative));
  bool link = fs::is_symlink(status);
  // Refusing other kinds here also keeps sha256_of from blocking when it opens a FIFO.
  if (!link && !fs::is_regular_file(status)) return fail(fmt::format("{}: not a regular file", relative));
  auto digest = sha256_of(path, link ? "symlink\n" : "", link);
  if (!digest) return fail(digest.error());
  entries.emplace(std::move(relative), std::move(*digest));
  return {};
}

Result<Entries> scan(const fs::path& root) {
  Entries entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return fail(fmt::format("{}: {}", root.string(), files::os_error_text(ec.value())));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(fmt::format("{}: {}", root.string(), files::os_error_text(ec.value())));
    if (auto added = add_entry(entries, root, it->path()); !added) return fail(added.error());
  }
  // A failed increment leaves the end iterator, which ends the loop before its inner check runs;
  // without this one a scan cut short would pass as complete.
  if (ec) return fail(fmt::format("{}: {}", root.string(), files::os_error_text(ec.value())));
  return entries;
}

std::string format(const Entries& entries) {
  std::string text;
  // The map is sorted by path, so the same tree gives the same text, whatever order the directory
  // walk took.
  for (const auto& [path, digest] : entries) text += digest + "  " + path + "\n";
  return text;
}

}  // namespace

Result<std::string> build_manifest(const fs::path& root) {
  auto entries = scan(root);
  if (!entries) return fail(entries.error());
  return format(*entries);
}

Result<void> write_manifest(const fs::path& root, std::span<const fs::path> only) {
  std::string text;
  // An empty `only` means the whole tree. A manifest of listed files passes verify_manifest only
  // if the tree holds no others, since that scans everything.
  if (only.empty()) {
    auto built = build_manifest(root);
    if (!built) return fail(built.error());
    text = std::move(*built);
  } else {
    Entries entries;
    for (const auto& file : only)
      if (auto added = add_entry(entries, root, file); !added) return fail(added.error());
    text = format(entries);
  }
  return files::write_file_atomically(root / std::string(manifest_name), text);
}

Result<void> verify_manifest(const fs::path& root) {
  auto text = files::read_file(root / std::string(manifest_name));
  if (!text) return fail(fmt::format("{} has no readable manifest: {}", root.string(), text.error()));
  Entries expected;
  size_t line_no = 0, start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    // The last line may lack its line break and is still read in full.
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    ++line_no;
    // 64 hex digits, two spaces and at least one path character make 67.
    if (line.size() < 67 || line.substr(64, 2) != "  " ||
        !std::all_of(line.begin(), line.begin() + 64, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return fail(fmt::format("the manifest of {} is damaged (line {})", root.string(), line_no));
    expected.emplace(std::string(line.substr(66)), std::string(line.substr(0, 64)));
  }
  auto actual = scan(root);
  if (!actual) return fail(actual.error());
  for (const auto& [path, digest] : expected) {
    auto found = actual->find(path);
    if (found == actual->end()) return fail(fmt::format("{} is missing", path));
    if (found->second != digest) return fail(fmt::format("{} does not match the manifest", path));
  }
  // The loop above finds missing and changed files; this one finds files the manifest does not
  // list.
  for (const auto& entry : *actual)
    if (!expected.count(entry.first)) return fail(fmt::format("{} is not in the manifest", entry.first));
  return {};
}

}  // namespace tobrel::install
