#pragma once
// The export folder of one run. Before any work the run checks that every folder and file of
// the export can be made there; it then holds the folder for the run, builds the new export in
// a staging folder inside it (same disk, so moving a file in is a rename) and moves the files in
// only once every one of them is written: whole or not at all. What stands in the way of a move
// is found before the first one; the previous export's files are moved aside into the staging
// folder and put back when a later move fails all the same. A run that fails or is killed leaves
// the previous export as it was, or a staging folder that the next run into the folder finishes
// (when it was whole) or removes. That run finishes only a staging folder this program made;
// anything else named like one is left alone with a note. No file the export reads is moved,
// removed or written over.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "export/run/track_extraction.hpp"

namespace tobrel::export_ {

// Where an export's files go, relative to the export folder.
struct ExportLayout {
  std::filesystem::path fcp, resolve, premiere, report, manifest, routing, markers;
};
ExportLayout export_layout(std::string_view base);

// The first thing in the way of making `export_dir` and the export's folders and files in it:
// "Failed to create FinalCutPro directory: {folder}: {cause}" (or the DaVinciResolve, markers or
// Premiere folder), or "Failed to write {what}: {file}: {cause}" for a folder where a file goes.
Result<void> check_export_destination(const std::filesystem::path& export_dir, const ExportLayout& layout);

class ExportStaging {
 public:
  // Holds the export folder for this run (a second run into it fails), finishes or removes what
  // a killed run left there, and makes the staging folder. A folder named like a staging folder
  // that this program did not make, or that cannot be finished, is left alone with a note.
  static Result<ExportStaging> open(const std::filesystem::path& export_dir, SourceFiles sources,
                                    std::vector<std::string>& notes);
  ExportStaging(ExportStaging&& o) noexcept;
  ExportStaging& operator=(ExportStaging&&) = delete;
  ~ExportStaging();  // removes the staging folder unless it was installed

  const std::filesystem::path& dir() const { return staging_; }

  // Records the staging folder as whole, moves every file of it into the export folder, then
  // removes the previous export's tracks and marker lists that the new export does not hold.
  // What could not be removed is a note. On failure the export folder holds the previous export
  // as it was: "Failed to move the new export into place: {path}: {cause}".
  Result<void> install(std::vector<std::string>& notes);

 private:
  ExportStaging(std::filesystem::path export_dir, std::filesystem::path staging, int lock_fd, SourceFiles sources)
      : export_dir_(std::move(export_dir)), staging_(std::move(staging)), lock_fd_(lock_fd),
        sources_(std::move(sources)) {}
  std::filesystem::path export_dir_;
  std::filesystem::path staging_;
  int lock_fd_ = -1;
  SourceFiles sources_;
};

// The staging folders' names begin with this; they are hidden, and never an export's own.
inline constexpr std::string_view k_staging_prefix = ".tobrel-export-";

}  // namespace tobrel::export_
