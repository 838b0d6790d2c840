/*
 * Runs ffmpeg, ffprobe and the raw driver as child processes and hands their results to the tests.
 * The ffmpeg and ffprobe helpers go through a shell command line, while the driver is started with
 * an argument list and a time limit and its output is split into lines.
 */
#include "media/media_test_support.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::test {

namespace {
// The exit status is not passed on: a command that cannot start or prints nothing gives an empty
// string, so callers judge by the text.
std::string capture(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}
// Keeps spaces in a path from splitting the shell command; the path itself must hold no single
// quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
}  // namespace

bool ffmpeg(const std::string& args) {
  return sh("ffmpeg -nostdin -hide_banner -loglevel error -y " + args) == 0;
}

std::string ffprobe_value(const std::filesystem::path& file, const std::string& select,
                          const std::string& entries) {
  std::string out = capture("ffprobe -v error -select_streams " + select + " -show_entries " +
                            entries + " -of default=nw=1:nk=1 " + quoted(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string ffprobe_size(const std::filesystem::path& file) {
  std::string out = capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " + quoted(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

RawDriverRun run_raw_driver(const std::vector<std::string>& args, std::chrono::seconds limit) {
  auto out = process::run({.program = fixture_program("raw_driver").string(), .args = args, .time_limit = limit});
  // EXPECT, because ASSERT needs a function returning void. Lines are returned even after a failed
  // run, so callers check their count before indexing.
  EXPECT_TRUE(out.ok()) << out.describe() << out.err_tail();
  RawDriverRun r;
  std::istringstream in(out.out);
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  r.err = out.err;
  return r;
}

std::string raw_driver_output(const std::string& line) {
  auto at = line.find(" out=");
  // 5 is the length of " out=".
  return at == std::string::npos ? "" : line.substr(at + 5);
}

std::vector<uint8_t> grey_pixels(const std::filesystem::path& image) {
  std::string out = capture("ffmpeg -nostdin -loglevel error -i " + quoted(image) +
                            " -f rawvideo -pix_fmt gray -");
  return {out.begin(), out.end()};
}

}  // namespace tobrel::test
