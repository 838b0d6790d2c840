#pragma once
// Small file helpers every subsystem shares.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::files {

namespace fs = std::filesystem;

// Writes bytes under a sibling temporary name (".{name}.XXXXXX.tmp", unique to this call),
// flushes them and renames over the target, so a failure leaves the old file whole and a reader
// never sees a partial file.
Result<void> write_file_atomically(const fs::path& target, std::string_view bytes);

Result<std::string> read_file(const fs::path& path);

// A file read through a private read-only mapping, for large documents read once from start to
// end: `release_before` hands the pages behind the reader back, so the file never sits whole in
// memory beside what is built from it. A released page reads again from the file if touched.
class MappedFile {
 public:
  // Fails with the operating system's cause alone (os_error_text); a folder is EISDIR.
  static Result<MappedFile> open(const fs::path& path);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view text() const { return {data_, size_}; }
  void release_before(const char* p);

 private:
  MappedFile(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

// A name from a file or the page made safe as one path component: no separators, no "." or
// "..", no control characters; empty becomes "_".
std::string safe_component(std::string_view name);

// This process's private temporary folder (mode 0700, made once with mkdtemp under TMPDIR).
Result<fs::path> process_temp_dir();

// A new unique file in the process temporary folder, "{prefix}XXXXXX{suffix}", created empty.
Result<fs::path> unique_temp_file(std::string_view prefix, std::string_view suffix);

// "{what} (os error {errno})": the form of an operating-system cause in messages.
std::string os_error_text(int err);

}  // namespace tobrel::files
