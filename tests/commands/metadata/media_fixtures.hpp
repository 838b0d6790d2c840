#pragma once
// Small media files made with ffmpeg at test time. Each is made once per build tree (under
// build/test-media, named by its recipe) and shared by the test processes; a file appears
// whole or not at all.
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::test {

// recipe: a shell command line with {out} where the output file goes.
inline std::filesystem::path media_fixture(const std::string& name, const std::string& recipe) {
  namespace fs = std::filesystem;
  fs::path dir = build_dir() / "test-media";
  fs::create_directories(dir);
  fs::path target = dir / fmt::format("{:016x}-{}", std::hash<std::string>{}(recipe), name);
  if (fs::exists(target)) return target;
  fs::path tmp = dir / fmt::format("tmp{}-{}", ::getpid(), name);
  std::string line = recipe;
  for (size_t at; (at = line.find("{out}")) != std::string::npos;) line.replace(at, 5, "'" + tmp.string() + "'");
  if (sh(line + " >/dev/null 2>&1") != 0) return {};
  fs::rename(tmp, target);
  return target;
}

inline std::string ffmpeg_gen(const std::string& args) { return "ffmpeg -nostdin -v error -y " + args + " {out}"; }

// ffprobe's own JSON of a file, for comparing fields.
inline nlohmann::json ffprobe_json(const std::filesystem::path& p) {
  auto out = process::run({.program = "ffprobe",
                           .args = {"-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", p.string()}});
  return nlohmann::json::parse(out.out);
}

}  // namespace tobrel::test
