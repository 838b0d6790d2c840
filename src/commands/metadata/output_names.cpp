/*
 * Builds output names from a clip's stem plus a hash of its path, creates the folders they go in,
 * and runs ffmpeg with fixed leading options. A caller writes to the name from partial_sibling
 * and, once that file is complete, hands both paths to publish_partial.
 */
#include "commands/metadata/output_names.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/sha256.hpp"
#include "paths/paths.hpp"

namespace tobrel::media {

namespace {
// Stems longer than this are cut so "{stem}_{key}_..." stays under the 255-byte name limit.
constexpr size_t k_stem_bytes = 150;
}  // namespace

// Hashes the path text, not the file, so the key stays the same when the content changes.
std::string source_key(std::string_view path) {
  return sha256_hex(path).substr(0, 16);
}

std::string source_stem(const std::string& path, std::string_view fallback) {
  std::string stem = fs::path(path).stem().string();
  if (stem.empty()) return std::string(fallback);
  if (stem.size() > k_stem_bytes) {
    // If a three-byte character fills bytes 149 to 151, byte 150 is a continuation byte, so the
    // cut steps back to 149 and drops the whole character.
    size_t cut = k_stem_bytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    stem.resize(cut);
  }
  return stem;
}

std::string output_base(const std::string& path, std::string_view fallback) {
  return source_stem(path, fallback) + "_" + source_key(path);
}

bool ensure_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An error is ignored when the folder exists after all.
  if (ec && !fs::is_directory(dir)) {
    logf("[MEDIA OUT]", "could not create {}: {}", dir.string(), ec.message());
    return false;
  }
  return true;
}

Result<fs::path> scratch_folder(std::string_view name) {
  auto base = files::process_temp_dir();
  if (!base) return fail(base.error());
  fs::path dir = *base / std::string(name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && !fs::is_directory(dir)) return fail(files::os_error_text(ec.value()));
  return dir;
}

bool path_inside(const fs::path& child, const fs::path& root) {
  fs::path c = child.lexically_normal(), r = root.lexically_normal();
  // Compares whole components, so "/a/bc" is not inside "/a/b". A root written "/a/b/" ends in an
  // empty component, which the second test accepts as a match.
  auto [ri, ci] = std::mismatch(r.begin(), r.end(), c.begin(), c.end());
  return ri == r.end() || (std::next(ri) == r.end() && ri->empty());
}

// The process id separates processes and the atomic counter separates calls: "clip.mp4" may become
// ".partial812_0_clip.mp4". Staying in the target's folder lets the later rename replace it in one
// step.
fs::path partial_sibling(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  std::string name = fmt::format(".partial{}_{}_{}", ::getpid(), counter.fetch_add(1), target.filename().string());
  return target.parent_path() / name;
}

Result<void> publish_partial(const fs::path& partial, const fs::path& target) {
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) {
    const int err = ec.value();  // before the removal below reuses ec
    fs::remove(partial, ec);
    return fail(files::os_error_text(err));
  }
  return {};
}

std::string fixed_decimals(double v, int decimals) {
  // NaN and infinity would otherwise print as words; they become zero.
  if (!std::isfinite(v)) v = 0;
  return fmt::format("{:.{}f}", v, decimals);
}

process::Output run_ffmpeg(std::vector<std::string> args, std::chrono::seconds limit, FfmpegLog log) {
  // An input that is a FIFO or a device would hold ffmpeg until its limit: refused at once.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-i" || !args[i + 1].starts_with("file:")) continue;
    const std::string path = args[i + 1].substr(5);
    if (auto regular = files::check_not_special_file(path); !regular) {
      process::Output refused;
      refused.start_error = path + ": " + regular.error();
      return refused;
    }
  }
  // The progress lines of the default level cost the child time and bury the error.
  if (log == FfmpegLog::errors) args.insert(args.begin(), {"-v", "error"});
  // Goes in after the log options so that it lands ahead of them: -nostdin -hide_banner -v error,
  // then the caller's arguments.
  args.insert(args.begin(), {"-nostdin", "-hide_banner"});
  return process::run({.program = paths::resolve_sidecar_path("ffmpeg"), .args = std::move(args), .time_limit = limit});
}

std::string ffmpeg_failure_text(const process::Output& out) {
  if (out.outcome == process::Outcome::could_not_start) return out.start_error;
  if (out.outcome != process::Outcome::exited) return out.describe() + ": " + out.err_text();
  return out.err_text();
}

std::string first_chars(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length: "é" starts with 0xC3 and advances two. A
    // character cut short at the end can push i past the text, hence the min below.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace tobrel::media
