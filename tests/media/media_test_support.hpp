#pragma once
// Media fixtures shared by the native media tests: generated with ffmpeg, read back with ffprobe.
#include <chrono>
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

// One run of build/fixtures/fixture_raw_driver, a program with the stand-in camera SDKs beside
// it ("--" separates its calls, one output line each). A run that does not exit 0 fails the
// test; the caller sets the environment.
struct RawDriverRun {
  std::vector<std::string> lines;
  std::string err;
};
RawDriverRun run_raw_driver(const std::vector<std::string>& args,
                            std::chrono::seconds limit = std::chrono::seconds(30));
// What a driver line reports after " out="; "" when it has none.
std::string raw_driver_output(const std::string& line);

}  // namespace tobrel::test
