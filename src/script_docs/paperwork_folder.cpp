// The script supervisor's folder in one call: every file is recognised by its content, the
// first copy of each document kind is kept, and the manifest says what each file turned out to be.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/metadata/media_files.hpp"
#include "commands/metadata/media_kind.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "process/process.hpp"
#include "script_docs/paperwork.hpp"
#include "script_docs/scripted_planning.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::script_docs {
namespace {

struct KindTexts {
  std::string_view kind, n0, n1, n2, w2;
};
constexpr KindTexts kCameraLog{"silverstack_csv", "Reads as a SilverStack log, but it holds no rows.",
                               "SilverStack Log — {} logged runs.",
                               "A SilverStack log was already read from this folder; this one was ignored.",
                               "A second SilverStack log ({}) was ignored."};
constexpr KindTexts kLinedScript{"lined_script", "", "Lined Script — {} scripts over {} pages.",
                                 "A lined script was already read from this folder; this one was ignored.",
                                 "A second lined script ({}) was ignored."};
constexpr KindTexts kEditorLog{"editor_log", "", "Editor Log — {} rows over {} pages.",
                               "An editor log was already read from this folder; this one was ignored.",
                               "A second editor log ({}) was ignored."};

// What a file's first bytes say it is, before the rest is read: the folder import reads the
// whole of a PDF, and of a text whose first line could be a camera log's header, and nothing
// else; a delivery folder often holds the clips as well.
constexpr size_t kHeadBytes = 64 << 10;
enum class FileKind { pdf, camera_log, ale, other };

FileKind kind_of_head(std::string_view head, bool whole) {
  if (head.starts_with("%PDF")) return FileKind::pdf;
  if (head.size() >= 7 && head.starts_with("Heading")) return FileKind::ale;  // never a camera log's header
  // The header test reads the first line that is not blank: when the head holds it whole, the
  // head decides as the whole file would. A head without a whole line is no log: no header
  // runs to 64 KiB, and media and long text look so.
  const size_t last_break = whole ? head.size() : head.rfind('\n');
  if (last_break == std::string_view::npos) return FileKind::other;
  return is_camera_log_header(process::utf8_lossy(head.substr(0, last_break))) ? FileKind::camera_log : FileKind::other;
}

// Clips, sound and pictures by their names: a delivery folder often holds the shoot's media
// beside the paperwork, and none of it is opened.
bool named_as_media(const std::string& path) { return media::is_media_extension(media::lower_extension(path)); }

// Reads a regular file's head, and the rest only for a kind the import reads and only within the
// cap; the file is opened without following a link swapped in since the listing.
enum class ReadOutcome { ok, failed, too_large };
ReadOutcome read_paperwork_file(const std::string& path, std::string& out, FileKind& kind) {
  const files::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (!file.open()) return ReadOutcome::failed;
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadOutcome::failed;
  out.clear();
  char chunk[1 << 16];
  bool head_seen = false;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadOutcome::failed;
    if (got > 0) out.append(chunk, static_cast<size_t>(got));
    if (!head_seen && (got == 0 || out.size() >= kHeadBytes)) {
      head_seen = true;
      kind = kind_of_head(out, got == 0);
      if (kind == FileKind::ale || kind == FileKind::other) return ReadOutcome::ok;
      // Known by its head, so the editor can be told which document was too large.
      if (static_cast<uint64_t>(st.st_size) > kPaperworkFileLimit) return ReadOutcome::too_large;
    }
    // A file that grows while it is read is still held to the cap.
    if (out.size() > kPaperworkFileLimit) return ReadOutcome::too_large;
    if (got == 0) break;
  }
  return ReadOutcome::ok;
}

// The warnings of a camera log read only in part.
void warn_of_cuts(const CameraLogCuts& cuts, const std::string& filename, std::vector<std::string>& warnings) {
  if (cuts.rows_left_unread)
    warnings.push_back(fmt::format("{} holds more than {} rows; only the first {} were read.", filename,
                                   kCameraLogRowLimit, kCameraLogRowLimit));
  if (cuts.long_rows > 0)
    warnings.push_back(fmt::format("{}, line {}: {} row(s) longer than {} KiB were read only to their first {} KiB.",
                                   filename, cuts.first_long_line, cuts.long_rows, kCameraLogRowBytes >> 10,
                                   kCameraLogRowBytes >> 10));
  if (cuts.refused_rates == 1)
    warnings.push_back(fmt::format("{}, line {}: the FPS \"{}\" is no frame rate a camera runs at (above 0, at most {} "
                                   "fps); that run's timecode was counted as if the log gave no rate.",
                                   filename, cuts.first_refused_rate_line, cuts.first_refused_rate,
                                   timebase::k_max_frame_rate));
  else if (cuts.refused_rates > 1)
    warnings.push_back(fmt::format("{}, line {}: the FPS \"{}\" is no frame rate a camera runs at (above 0, at most {} "
                                   "fps), nor is that of {} more row(s); their timecode was counted as if the log gave "
                                   "no rate.",
                                   filename, cuts.first_refused_rate_line, cuts.first_refused_rate,
                                   timebase::k_max_frame_rate, cuts.refused_rates - 1));
}

// A run's label past the rate its log writes is read on, and named to the editor.
void warn_of_labels_past_rate(const std::vector<LoggedRun>& runs, const std::string& filename,
                              std::vector<std::string>& warnings) {
  for (const auto& run : runs) {
    const LabelRule rule = label_rule(run.fps_label, kUnstatedRule);
    for (const auto& [column, label] : {std::pair{"Timecode In", &run.tc_in}, std::pair{"Timecode Out", &run.tc_out}})
      if (const auto why = timebase::label_fault(text::trim_unicode_view(*label), rule.rate, rule.drop))
        warnings.push_back(fmt::format("{}, slate {} take {}: {} {} is past its rate ({}); it was read as {}.", filename,
                                       run.slate, run.take ? fmt::format("{}", *run.take) : std::string("?"), column,
                                       *label, *why,
                                       timebase::parse_timecode(text::trim_unicode_view(*label), rule.rate, rule.drop)
                                           ->text()));
  }
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

template <class Record>
void keep_first(std::vector<Record>& slot, std::vector<Record> records, const KindTexts& texts,
                ScriptDocumentReport& report, std::vector<std::string>& warnings, std::optional<uint64_t> pages) {
  report.kind = std::string(texts.kind);
  report.rows = records.size();
  if (records.empty()) {
    report.note = std::string(texts.n0);
  } else if (slot.empty()) {
    report.note = pages ? fmt::format(fmt::runtime(texts.n1), records.size(), *pages)
                        : fmt::format(fmt::runtime(texts.n1), records.size());
    report.parsed = true;
    slot = std::move(records);
  } else {
    warnings.push_back(fmt::format(fmt::runtime(texts.w2), report.filename));
    report.note = std::string(texts.n2);
  }
}

}  // namespace

std::vector<std::string> list_folder_files(const std::string& folder) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return files;
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.starts_with('.')) continue;
    std::string path = prefix + std::string(name);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) folders.push_back(std::move(path));
    else if (type == DT_REG) files.push_back(std::move(path));
  }
  ::closedir(dir);
  // Byte order of the names is component order here: every path shares the same prefix.
  std::sort(folders.begin(), folders.end());
  for (const auto& sub : folders) {
    auto inner = list_folder_files(sub);
    files.insert(files.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
  }
  return files;
}

Result<PaperworkFolderImport> import_paperwork_folder(const std::string& folder_path) {
  struct stat st {};
  if (::stat(folder_path.c_str(), &st) != 0) return fail(fmt::format("There is nothing at {} to import.", folder_path));
  if (!S_ISDIR(st.st_mode))
    return fail(fmt::format("{} is a file, not a folder. Drop the folder the script supervisor delivered.", folder_path));
  const auto paths = list_folder_files(folder_path);
  if (paths.empty()) return fail(fmt::format("{} holds no readable files.", folder_path));

  PaperworkFolderImport out;
  out.folder_path = folder_path;
  std::string content;
  for (const auto& path : paths) {
    ScriptDocumentReport report;
    report.path = process::utf8_lossy(path);
    report.filename = process::utf8_lossy(base_name(path));
    FileKind kind = FileKind::other;
    const ReadOutcome read = named_as_media(path) ? ReadOutcome::ok : read_paperwork_file(path, content, kind);
    if (read == ReadOutcome::failed) {
      report.note = "Could not be read.";
    } else if (read == ReadOutcome::too_large) {
      report.note = fmt::format("Not read: larger than {} MiB.", kPaperworkFileLimit >> 20);
      out.warnings.push_back(fmt::format("{} is larger than {} MiB, which no paperwork reaches; it was not read.",
                                         report.filename, kPaperworkFileLimit >> 20));
    } else if (kind == FileKind::other) {
      report.note = "Not one of the three documents.";
    } else if (kind == FileKind::ale) {
      report.note = "An Avid ALE (despite the .pdf extension) — this arc does not read it.";
    } else if (kind == FileKind::camera_log) {
      const std::string text = text::without_control_characters(process::utf8_lossy(content));
      content = std::string();
      if (is_camera_log_header(text)) {
        CameraLogCuts cuts;
        auto runs = read_camera_log(text, &cuts);
        if (out.runs.empty()) warn_of_labels_past_rate(runs, report.filename, out.warnings);
        keep_first(out.runs, std::move(runs), kCameraLog, report, out.warnings, std::nullopt);
        warn_of_cuts(cuts, report.filename, out.warnings);
      } else {
        report.note = "Not one of the three documents.";
      }
    } else {
      auto read_pages = read_pdf_text(content);
      if (!read_pages) {
        // Only this file is passed over; the import goes on with the others.
        report.note = fmt::format("Not read: {}.", read_pages.error());
        out.warnings.push_back(fmt::format("{} was not read: {}.", report.filename, read_pages.error()));
        out.manifest.documents.push_back(std::move(report));
        continue;
      }
      const auto& pages = *read_pages;
      report.pages = pages.size();
      std::vector<std::string> lines;
      for (const auto& page : pages) lines.insert(lines.end(), page.begin(), page.end());
      if (is_lined_script(lines)) {
        std::vector<size_t> unread_targets;
        keep_first(out.scripts, read_lined_script(lines, &unread_targets), kLinedScript, report, out.warnings,
                   report.pages);
        for (size_t line : unread_targets)
          out.warnings.push_back(fmt::format(
              "{}, line {}: the scene heading's length does not read as a number; that scene has no target length.",
              report.filename, line));
      } else if (is_editor_log(lines)) {
        keep_first(out.log_entries, read_editor_log(lines), kEditorLog, report, out.warnings, report.pages);
      } else {
        std::string first;
        for (const auto& l : lines) {
          if (auto t = text::trim_unicode(l); !t.empty()) {
            first = text::upper_unicode(t);
            break;
          }
        }
        report.note = !first.empty() && first.front() != '\0'
                          ? fmt::format("Not one of the three documents — it calls itself “{}”.", first)
                          : "A PDF this importer does not read.";
      }
    }
    out.manifest.documents.push_back(std::move(report));
  }

  if (out.runs.empty())
    out.warnings.push_back(
        "No SilverStack log was found. Without it there are no circled takes and no take boundaries — the script "
        "text imports, nothing else does.");
  if (out.scripts.empty())
    out.warnings.push_back("No lined script was found. Takes and circles import; the script text and its numbered lines do not.");
  if (out.log_entries.empty())
    out.warnings.push_back(
        "No editor log was found. Takes and circles import; the NG/OK/BSF/FAV grades and the sub-take numbering do not "
        "— they exist in no other document.");

  std::unordered_map<std::string, std::string> slate_language;
  for (const auto& r : out.runs)
    if (r.language) slate_language.try_emplace(r.slate, *r.language);
  for (auto& s : out.scripts) {
    if (s.language) continue;
    for (const auto& slate : s.slates) {
      if (auto it = slate_language.find(slate); it != slate_language.end()) {
        s.language = it->second;
        break;
      }
    }
  }
  out.manifest.folder_path = folder_path;
  out.manifest.slate_languages = collect_slate_languages(out.scripts, out.runs);
  return out;
}

}  // namespace tobrel::script_docs
