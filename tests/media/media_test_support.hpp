#pragma once
// Media fixtures shared by the native media tests: generated with ffmpeg, read back with ffprobe.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tobrel::test {

// Runs ffmpeg quietly with the given arguments (after "-y"); true on success.
bool ffmpeg(const std::string& args);
// ffprobe's one value for an -show_entries selection ("stream=width"), of the first stream
// selected by select ("v:0"), as plain text.
std::string ffprobe_value(const std::filesystem::path& file, const std::string& select,
                          const std::string& entries);
// "{width}x{height}" of the first video stream.
std::string ffprobe_size(const std::filesystem::path& file);
// Decodes an image to 8-bit grey pixels (width × height bytes).
std::vector<uint8_t> grey_pixels(const std::filesystem::path& image);

}  // namespace tobrel::test
