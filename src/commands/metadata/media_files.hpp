#pragma once
// The file and folder services of the ingest workspace: expanding a dropped folder into its
// media, opening and revealing items in the file manager, and handing files the program made
// back to the web view as data URIs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tobrel::media {

namespace fs = std::filesystem;

// Lower-case extensions a folder scan keeps.
bool is_media_extension(std::string_view lower_ext);

// What a scan left out besides files of other kinds.
struct FolderScan {
  std::vector<std::string> media;          // sorted by bytes, R3D segments reduced to one
  std::vector<std::string> skipped;        // "{path}: {why}" for folders and files left out
  uint32_t hidden = 0;                     // entries starting with "."
};

// identify: identify_r3d_file's answer for an .r3d path (1 clip, 4 ordinary file, else drop).
Result<FolderScan> scan_folder(const std::string& path, const std::function<int(const std::string&)>& identify);
// The command's body: scan_folder with the R3D SDK, what was skipped written to the log.
Result<std::vector<std::string>> scan_folder_for_media(const std::string& path);

// Opens a file or folder with its default application / shows it selected in the file
// manager. Only absolute paths of existing items; never an executable or a desktop entry.
Result<void> open_in_file_manager(const std::string& path);
Result<void> reveal_in_file_manager(const std::string& path);

// Largest file read_file_as_data_uri hands over.
inline constexpr uint64_t k_data_uri_max_bytes = 64ull << 20;
// True for the MIME types a data URI may carry (sound and pictures).
bool data_uri_mime_allowed(std::string_view mime);
// The folders of the open project's media (replacing the earlier project's); files under them
// whose extension is a media or picture type may be read as data URIs.
void set_project_media_files(const std::vector<std::string>& media_paths);
// Whether a file may be read: inside the program's cache or private temporary folder, or a
// media file under a folder of the open project's media.
bool data_uri_path_allowed(const std::string& path);

// "data:{mime};base64,{bytes}".
Result<std::string> read_file_as_data_uri(const std::string& path, const std::string& mime);
// Reads a frame JPEG the program wrote, removes it, answers "data:image/jpeg;base64,...".
Result<std::string> frame_jpeg_to_data_url(const std::string& path);

}  // namespace tobrel::media
