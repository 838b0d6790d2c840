#pragma once
// Small file helpers every subsystem shares.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::files {

namespace fs = std::filesystem;

// A file as the caches key it: replacing or rewriting it under the same name changes its size
// or its modification time (nanoseconds since the epoch).
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// None when the file's metadata cannot be read.
std::optional<FileStamp> file_stamp(const fs::path& path);

// Writes bytes under a sibling temporary name (".{name}.XXXXXX.tmp", unique to this call),
// flushes them and renames over the target, so a failure leaves the old file whole and a reader
// never sees a partial file.
Result<void> write_file_atomically(const fs::path& target, std::string_view bytes);

// The unique sibling temporary file those replacing writes use: created exclusively (never
// through a link), mode 0600, its descriptor open for writing.
struct TempBeside {
  int fd;
  fs::path path;
};
// Fails with the operating system's errno, for callers that choose by the cause.
tl::expected<TempBeside, int> create_temp_beside(const fs::path& target);

Result<std::string> read_file(const fs::path& path);

// Readers of outside paths open through these: a FIFO or a device put where a file was
// expected would block the reader for ever or never end, so it is refused at once. The error is
// the operating system's cause (os_error_text; a folder is EISDIR), or k_not_regular_text.
// open_regular_file opens without blocking and checks what it opened.
inline constexpr const char* k_not_regular_text = "not a regular file";
Result<int> open_regular_file(const fs::path& path);
// The same for a path that must be read as it stands, such as a checked canonical path: no
// component may be a symbolic link, so a link swapped in after the checks fails (ELOOP) and the
// descriptor is the file the checks looked at.
Result<int> open_regular_file_without_links(const fs::path& path);
// The same check by name, for readers that open the path themselves (libav*, ffprobe).
Result<void> check_regular_file(const fs::path& path);
// Only the refusal of something that exists and is not a regular file or folder (a FIFO, a
// device, a socket): for callers that leave a missing file to the tool's own message.
Result<void> check_not_special_file(const fs::path& path);

// Folders walked without following any link: each step opens one entry of a folder already
// open, so a link put anywhere along the way (or swapped in meanwhile) is never gone through.
// A folder entry and its own status (a link's, not its target's).
struct FolderEntry {
  std::string name;
  struct stat st;
};
// The entries of the open folder `dir_fd`, "." and ".." left out, and those whose status cannot
// be read; none when it cannot be listed.
std::vector<FolderEntry> folder_entries_at(int dir_fd);
// The folder `name` inside `dir_fd` opened for listing; -1 (errno ELOOP, ENOTDIR) when it is a
// link or no folder. `dir_fd` may be AT_FDCWD with a path, whose last component only is checked.
int open_folder_at(int dir_fd, const char* name);
// Removes `name` in `dir_fd`, a folder with everything in it (the deepest first); a link is
// removed as the entry it is, never followed. False when something could not be removed (the
// rest still is), and for a tree nested past 256 folders, whose deeper part stays.
bool remove_tree_at(int dir_fd, const char* name);

// A file's text read once into private memory, for large documents read once from start to
// end: `release_before` hands the memory behind the reader back, so the file never sits whole
// in memory beside what is built from it. The text is a copy: a file cut or rewritten while it
// is read gives an error, never a fault on a vanished page.
class FileText {
 public:
  // Fails as open_regular_file does; a file that changes size while read is an error too.
  static Result<FileText> open(const fs::path& path);
  FileText(FileText&& o) noexcept;
  FileText& operator=(FileText&&) = delete;
  FileText(const FileText&) = delete;
  ~FileText();

  std::string_view text() const { return {data_, size_}; }
  // Memory before p is given back; it must not be read again.
  void release_before(const char* p);

 private:
  FileText(char* data, size_t size) : data_(data), size_(size) {}
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

// A name from a file or the page made safe as one path component: no separators, no "." or
// "..", no control characters; empty becomes "_".
std::string safe_component(std::string_view name);

// This process's private temporary folder (mode 0700, made once with mkdtemp under TMPDIR as
// "tobrel-XXXXXX"); removed at exit.
Result<fs::path> process_temp_dir();
// Removes that folder now: for a program that ends through _Exit, which skips exit handlers.
void remove_process_temp_dir();
// At start-up: removes the temporary folders that earlier runs of this program left behind when
// they died; a folder whose owner still runs (it holds its lock) is never touched.
void sweep_stale_temp_dirs();

// A new unique file in the process temporary folder, "{prefix}XXXXXX{suffix}", created empty.
Result<fs::path> unique_temp_file(std::string_view prefix, std::string_view suffix);

// "{what} (os error {errno})": the form of an operating-system cause in messages.
std::string os_error_text(int err);

// The mode a newly created regular file gets under the process's umask (0666 less the mask).
mode_t new_file_mode();

}  // namespace tobrel::files
