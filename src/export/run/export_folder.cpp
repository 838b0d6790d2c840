#include "export/run/export_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "export/run/track_extraction.hpp"

namespace tobrel::export_ {

namespace fs = std::filesystem;

namespace {

// Written last into a staging folder: the list of its files. A staging folder that holds it is
// a whole export, one without it was cut short.
constexpr const char* k_whole_list = ".whole";

std::string cause(int err) { return std::error_code(err, std::generic_category()).message(); }

// The nearest of `dir` and its parents that exists, or `dir` when none does.
fs::path existing_ancestor(const fs::path& dir) {
  std::error_code ec;
  fs::path p = dir;
  while (!p.empty() && !fs::exists(fs::symlink_status(p, ec)) && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Why `dir` cannot be made or written into, naming the path in the way; none when it can.
std::optional<std::string> folder_blocked(const fs::path& dir) {
  std::error_code ec;
  const fs::path at = existing_ancestor(dir);
  if (at.empty()) return std::nullopt;
  if (!fs::is_directory(at, ec)) return fmt::format("{}: {}", at.string(), cause(ENOTDIR));
  if (::access(at.c_str(), W_OK | X_OK) != 0) return fmt::format("{}: {}", at.string(), cause(errno));
  return std::nullopt;
}

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const fs::path rel = it->path().lexically_relative(root);
    const std::string name = rel.filename().string();
    // A replacing write's temporary that a failure left is no file of the export.
    if (rel != k_whole_list && !(name.starts_with(".") && name.ends_with(".tmp"))) out.push_back(rel);
  }
  return out;
}

Result<void> write_whole_list(const fs::path& staging, const std::vector<fs::path>& files) {
  std::string text;
  for (const auto& f : files) text += f.string() + '\n';
  return files::write_file_atomically(staging / k_whole_list, text);
}

std::vector<fs::path> read_whole_list(const fs::path& staging) {
  std::vector<fs::path> out;
  auto text = files::read_file(staging / k_whole_list);
  if (!text) return out;
  size_t at = 0;
  while (at < text->size()) {
    const size_t end = std::min(text->find('\n', at), text->size());
    const fs::path rel = text->substr(at, end - at);
    // Only paths inside the folder: the list is ours, but it is read back from the disk.
    if (!rel.empty() && rel.is_relative() && rel.lexically_normal().string().rfind("..", 0) != 0) out.push_back(rel);
    at = end + 1;
  }
  return out;
}

// Moves the listed files in (a file already moved by an earlier attempt is skipped), then
// clears what the previous export left that the new one does not hold.
Result<void> move_in(const fs::path& export_dir, const fs::path& staging, const std::vector<fs::path>& files,
                     std::vector<std::string>& notes) {
  std::set<fs::path> keep;
  for (const auto& rel : files) {
    const fs::path from = staging / rel, to = export_dir / rel;
    keep.insert(to);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    fs::create_directories(to.parent_path(), ec);
    if (::rename(from.c_str(), to.c_str()) != 0)
      return fail(fmt::format("Failed to move the new export into place: {}: {}", to.string(), cause(errno)));
  }
  remove_previous_export(export_dir, keep, notes);
  return {};
}

// What a killed run left: a whole export is moved in, a partial one removed.
void settle_left_over(const fs::path& export_dir, const fs::path& staging, std::vector<std::string>& notes) {
  std::error_code ec;
  if (fs::exists(staging / k_whole_list, ec)) (void)move_in(export_dir, staging, read_whole_list(staging), notes);
  fs::remove_all(staging, ec);
}

}  // namespace

ExportLayout export_layout(std::string_view base_view) {
  const std::string base(base_view);
  ExportLayout l;
  l.fcp = fs::path("FinalCutPro") / (base + ".fcpxml");
  l.resolve = fs::path("DaVinciResolve") / (base + "_resolve.fcpxml");
  l.premiere = fs::path("Premiere") / (base + "_premiere.xml");
  l.report = base + "_report.txt";
  l.manifest = "_manifest.json";
  l.routing = fs::path("DaVinciResolve") / "_routing.json";
  l.markers = fs::path("DaVinciResolve") / "markers";
  return l;
}

Result<void> check_export_destination(const fs::path& export_dir, const ExportLayout& layout) {
  const std::pair<fs::path, const char*> folders[] = {
      {"FinalCutPro", "FinalCutPro"},
      {"DaVinciResolve", "DaVinciResolve"},
      {layout.markers, "markers"},
      {"Premiere", "Premiere"},
  };
  // The export folder itself first: what is in the way of it is in the way of every folder.
  if (auto blocked = folder_blocked(export_dir))
    return fail(fmt::format("Failed to create FinalCutPro directory: {}", *blocked));
  for (const auto& [rel, name] : folders)
    if (auto blocked = folder_blocked(export_dir / rel))
      return fail(fmt::format("Failed to create {} directory: {}", name, *blocked));
  const std::pair<const fs::path*, const char*> files[] = {
      {&layout.fcp, "FCPXML file"},         {&layout.resolve, "Resolve FCPXML file"},
      {&layout.premiere, "Premiere XML file"}, {&layout.report, "export report"},
      {&layout.manifest, "export manifest"}, {&layout.routing, "_routing.json"},
  };
  for (const auto& [rel, what] : files) {
    std::error_code ec;
    const fs::path p = export_dir / *rel;
    if (fs::is_directory(fs::symlink_status(p, ec)))
      return fail(fmt::format("Failed to write {}: {}: {}", what, p.string(), cause(EISDIR)));
  }
  return {};
}

Result<ExportStaging> ExportStaging::open(const fs::path& export_dir) {
  std::error_code ec;
  fs::create_directories(export_dir, ec);
  if (ec) return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), ec.message()));
  const int fd = ::open(export_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), cause(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(fmt::format("Another export into {} is still running; try again when it has finished",
                            export_dir.string()));
  }
  std::vector<std::string> ignored;
  for (fs::directory_iterator it(export_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(k_staging_prefix) &&
        it->symlink_status(ec).type() == fs::file_type::directory)
      settle_left_over(export_dir, it->path(), ignored);
  std::string name = (export_dir / k_staging_prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("Failed to create FinalCutPro directory: {}: {}", export_dir.string(), cause(err)));
  }
  return ExportStaging(export_dir, fs::path(name), fd);
}

ExportStaging::ExportStaging(ExportStaging&& o) noexcept
    : export_dir_(std::move(o.export_dir_)), staging_(std::exchange(o.staging_, {})),
      lock_fd_(std::exchange(o.lock_fd_, -1)) {}

ExportStaging::~ExportStaging() {
  std::error_code ec;
  if (!staging_.empty()) fs::remove_all(staging_, ec);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<void> ExportStaging::install(std::vector<std::string>& notes) {
  const std::vector<fs::path> files = files_under(staging_);
  if (auto w = write_whole_list(staging_, files); !w)
    return fail(fmt::format("Failed to write the export's list of files: {}", w.error()));
  auto moved = move_in(export_dir_, staging_, files, notes);
  // A move cut short stays whole in the staging folder, for the next run to finish.
  if (!moved) {
    staging_.clear();
    return moved;
  }
  return {};
}

}  // namespace tobrel::export_
