#pragma once
// The script supervisor's delivery folder: PDF text, the lined script, the editor log, the
// camera log, the slate and language rules they share, and the folder import that ties them.
// Every reader is a pure function; only the PDF text reader refuses (a document past its
// budgets) and the folder import has errors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "records/script_records.hpp"

namespace tobrel::script_docs {

// ---- Slates and languages ----------------------------------------------------------------------

std::string split_on_hyphen(std::string_view text);
std::optional<std::string> lettered_slate_base(std::string_view text);
std::optional<std::string> find_language_tag(std::string_view text);
std::optional<std::string> language_code_from_tag(std::string_view tag);
std::optional<std::string> non_english_language_code(std::string_view tag);
// Sorted by slate, byte-wise; a run's language wins over a script's, the first over later ones.
std::vector<SlateLanguage> collect_slate_languages(const std::vector<ScriptRecord>& scripts,
                                                   const std::vector<LoggedRun>& runs);

// ---- PDF text ----------------------------------------------------------------------------------

// The most a FlateDecode stream may inflate to: 64 MiB, as for ZIP entries.
inline constexpr size_t kPdfStreamLimit = 0x4000000;

using PdfPage = std::vector<std::string>;
using PdfCodeMap = std::unordered_map<uint8_t, std::string>;

// What one document's pages may interpret (content streams, counted each time a page names
// them) and the text they may give: far past any lined script or editor log, and a bound on
// the time and memory of a crafted file.
inline constexpr size_t kPdfContentLimit = 0x4000000;
inline constexpr size_t kPdfInflateLimit = 0x10000000;  // all its streams together
inline constexpr size_t kPdfTextLimit = 0x1000000;

// Pages in page order, each its text lines (untrimmed, control characters other than tab and
// newline left out). What it cannot read is passed over; it fails only for a document past the
// limits above, with the reason.
Result<std::vector<PdfPage>> read_pdf_text(std::string_view file);
std::optional<std::string> read_pdf_stream(std::string_view body);
// The same, what it inflates taken from `inflate_budget`; nothing once the budget runs out.
std::optional<std::string> read_pdf_stream(std::string_view body, size_t& inflate_budget);
bool is_pdf_page_object(std::string_view body);
std::vector<uint32_t> collect_pdf_references(std::string_view text);
std::optional<uint32_t> read_key_reference(std::string_view body, std::string_view key);
std::vector<std::string> read_cmap_tokens(std::string_view section);
PdfCodeMap read_tounicode_map(std::string_view cmap_bytes);
std::string lookup_tounicode_code(const PdfCodeMap& map, uint8_t code);
// The Mac OS Roman character of a byte, as UTF-8.
std::string mac_roman_char(uint8_t byte);

// ---- Lined script ------------------------------------------------------------------------------

enum class CameraMark { none, on, off };
struct ScriptCue {
  uint32_t number = 0;
  CameraMark mark = CameraMark::none;
  bool operator==(const ScriptCue&) const = default;
};

bool is_lined_script(const std::vector<std::string>& lines);
// A heading whose target does not read as a number gives a record without a target; its line
// (1-based, in `lines`) is added to `unread_targets` when given.
std::vector<ScriptRecord> read_lined_script(const std::vector<std::string>& lines,
                                            std::vector<size_t>* unread_targets = nullptr);
std::optional<ScriptCue> parse_trailing_count(std::string_view line);

// ---- Editor log --------------------------------------------------------------------------------

bool is_editor_log(const std::vector<std::string>& lines);
std::vector<EditorLogEntry> read_editor_log(const std::vector<std::string>& lines);
bool is_duration_line(std::string_view line);

// ---- Camera log --------------------------------------------------------------------------------

// What one camera log may give: far past the runs of a shoot and the length of a row, and a
// bound on the work and the answer of a file that only begins like a log.
inline constexpr size_t kCameraLogRowLimit = 50000;
inline constexpr size_t kCameraLogRowBytes = 64 << 10;
struct CameraLogCuts {
  bool rows_left_unread = false;  // the log holds rows past kCameraLogRowLimit
  size_t long_rows = 0;           // rows taken only to kCameraLogRowBytes
  size_t first_long_line = 0;     // the first of them, 1-based
  // Rows whose FPS is a number but no camera's rate (0, negative, past 1000 fps): their labels
  // are counted as if the log gave no rate.
  size_t refused_rates = 0;
  size_t first_refused_rate_line = 0;
  std::string first_refused_rate;  // its FPS as written, shortened
};

bool is_camera_log_header(std::string_view text);
// At most kCameraLogRowLimit runs, each from at most kCameraLogRowBytes of its row; `cuts`
// says what was left out.
std::vector<LoggedRun> read_camera_log(std::string_view text, CameraLogCuts* cuts = nullptr);
std::vector<std::string> split_csv_row(std::string_view line);

// ---- The folder --------------------------------------------------------------------------------

// A file larger than this is no paperwork and is not read.
inline constexpr uint64_t kPaperworkFileLimit = 0x4000000;

struct PaperworkFolderImport {
  std::string folder_path;
  std::vector<ScriptRecord> scripts;
  std::vector<LoggedRun> runs;
  std::vector<EditorLogEntry> log_entries;
  ScriptDocumentsManifest manifest;
  std::vector<std::string> warnings;
  bool operator==(const PaperworkFolderImport&) const = default;
};

// Regular files only (no links, nothing whose name begins with "."): a folder's own files in
// listing order, then each subfolder's, subfolders in byte order of their paths.
std::vector<std::string> list_folder_files(const std::string& folder);
Result<PaperworkFolderImport> import_paperwork_folder(const std::string& folder_path);

}  // namespace tobrel::script_docs
