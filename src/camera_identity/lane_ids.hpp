#pragma once
// Camera lane identity: which camera or sound recorder each file of a group most likely came
// from, as the lane the sync engine groups files by.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/file_metadata.hpp"

namespace tobrel::camera_identity {

using media::FileMetadata;

// Path -> lane for every file (a path given twice keeps the lane of its last occurrence).
std::map<std::string, std::string> derive_lane_ids(const std::vector<FileMetadata>& files);

// The identity key of each file, in input order ("reel:", "audio:", "name:", "dir:", "file:").
std::vector<std::string> identity_keys(const std::vector<FileMetadata>& files);

// The rules' small pieces.
bool is_sound_recorder_file(const FileMetadata& f);
std::string file_stem_or_name(const FileMetadata& f);
std::optional<std::string> split_counter_suffix(std::string_view stem);
std::optional<std::string> first_name_token(std::string_view filename);
std::optional<std::string> parent_dir_name(std::string_view path);
std::optional<std::pair<std::string, int64_t>> split_last_number(std::string_view filename);
size_t common_prefix_len(std::string_view a, std::string_view b);
bool has_meaningful_lane_id(const FileMetadata& f);

}  // namespace tobrel::camera_identity
