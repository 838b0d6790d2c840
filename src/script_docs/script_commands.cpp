// Command rows of the script documents: one document, or the script supervisor's whole folder.
// Both read files only, on the blocking pool; a body that ends abnormally answers the command's
// own "Couldn't read" sentence with the cause in it.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/guarded.hpp"
#include "common/files.hpp"
#include "common/text_parse.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "process/process.hpp"
#include "script_docs/docx/docx.hpp"
#include "script_docs/docx/docx_json.hpp"
#include "script_docs/paperwork_json.hpp"

namespace tobrel::script_docs {
namespace {

struct DocumentArgs {
  std::string path;
};
struct FolderArgs {
  std::string folder_path;
};

}  // namespace
}  // namespace tobrel::script_docs

namespace tobrel::json {
template <>
struct Describe<script_docs::DocumentArgs> {
  static constexpr auto fields = std::make_tuple(required("path", &script_docs::DocumentArgs::path));
};
template <>
struct Describe<script_docs::FolderArgs> {
  static constexpr auto fields = std::make_tuple(required("folderPath", &script_docs::FolderArgs::folder_path));
};
}  // namespace tobrel::json

namespace tobrel::script_docs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWord97Signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZipSignature = "PK\x03\x04";

// A feature script is a few hundred KB of text; a Word file may be larger for its pictures,
// which are never read. Past these no script goes, and the time and memory of reading grow
// with the size.
constexpr uint64_t kScriptTextLimit = uint64_t{16} << 20;
constexpr uint64_t kScriptContainerLimit = uint64_t{256} << 20;

// Whether the file begins as a Word container (.docx or .doc), from its first bytes alone.
bool starts_as_container(const fs::path& path) {
  auto fd = files::open_regular_file(path);
  if (!fd) return false;
  char head[8] = {};
  const ssize_t got = ::pread(*fd, head, sizeof head, 0);
  ::close(*fd);
  const std::string_view bytes(head, got > 0 ? static_cast<size_t>(got) : 0);
  return bytes.starts_with(kZipSignature) || bytes.starts_with(kWord97Signature);
}

// The first file in the same folder with the same stem and a .docx extension in any case.
std::optional<std::string> docx_twin(const fs::path& path) {
  const std::string stem = path.stem().string();
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (stem.empty() || !path.has_parent_path()) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> twin;
  while (const dirent* e = ::readdir(dir)) {
    const fs::path name = e->d_name;
    if (process::utf8_lossy(name.stem().string()) != process::utf8_lossy(stem)) continue;
    if (lower_ascii(name.extension().string()) != ".docx") continue;
    struct stat st {};
    if (::stat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    twin = process::utf8_lossy(name.string());
    break;
  }
  ::closedir(dir);
  return twin;
}

Result<ScriptDocumentImport> read_document(const std::string& path_text) {
  const fs::path path = path_text;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("There is nothing at {} to import.", path_text));
  const std::string file_name = process::utf8_lossy(path.filename().string());
  const std::string stem = process::utf8_lossy(path.stem().string());
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  extension = lower_ascii(process::utf8_lossy(extension));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kScriptTextLimit) {
    const uint64_t limit = starts_as_container(path) ? kScriptContainerLimit : kScriptTextLimit;
    if (static_cast<uint64_t>(st.st_size) > limit)
      return fail(fmt::format("{} is larger than {} MiB, which no script document reaches; it was not read.", file_name,
                              limit >> 20));
  }
  // The read gives the system's own cause (a folder is EISDIR, not an empty read).
  auto file = files::FileText::open(path);
  if (!file) return fail(fmt::format("{} could not be read ({}).", file_name, file.error()));
  const auto content = std::make_optional(std::string(file->text()));
  auto read = read_script_document(path_text, file_name, stem, extension, *content);
  if (read || !content->starts_with(kWord97Signature)) return read;
  if (auto twin = docx_twin(path))
    return fail(fmt::format("{} Its twin '{}' is in the same folder — add that instead.", read.error(), *twin));
  return read;
}

Result<ScriptDocumentImport> import_document(const DocumentArgs& a) {
  return media::guarded("Couldn't read that document ({}). Please try adding it again.", [&] { return read_document(a.path); });
}
Result<PaperworkFolderImport> import_folder(const FolderArgs& a) {
  return media::guarded("Couldn't read the script folder ({}). Please try adding it again.",
                        [&] { return import_paperwork_folder(a.folder_path); });
}

using ipc::CommandKind;
using ipc::with_args;
const ipc::CommandRow k_script_rows[] = {
    {"import_script_document", CommandKind::async_blocking, &with_args<DocumentArgs, import_document>},
    {"import_script_documents", CommandKind::async_blocking, &with_args<FolderArgs, import_folder>},
};

}  // namespace

std::span<const ipc::CommandRow> script_document_commands() { return k_script_rows; }

}  // namespace tobrel::script_docs
