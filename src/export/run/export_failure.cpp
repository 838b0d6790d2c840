/*
 * Turns a failed export into a sealed file in the diagnostics folder and holds its path until it
 * is asked for. Keeping a record composes the text, seals it, writes it and then fills a
 * mutex-guarded slot; taking it empties that slot. A failure at any writing step leaves the slot
 * empty.
 */
#include "export/run/export_failure.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "common/result.hpp"
#include "export/run/export_run.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

std::mutex g_slot_mutex;
std::optional<std::string> g_slot;

std::string base_name(const ExportFailure& f, const std::tm& now) {
  return export_base_name(f.export_dir, f.project_name, fmt::format("{:%Y-%m-%d}", now));
}

// The text is sealed in memory before anything is written, so the plain record never reaches the
// disk. `now` serves both the text and the name: a failure at 14:05:09 ends in
// "_failure_140509.age".
Result<std::string> write_record(const ExportFailure& failure, const std::tm& now) {
  const std::string text = export_failure_record_text(failure, now, build::version());
  const fs::path dir = commands::diagnostics_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  auto sealed = commands::seal_diagnostics(text);
  if (!sealed) return fail(sealed.error());
  const fs::path file = dir / fmt::format("{}_failure_{:%H%M%S}.age", base_name(failure, now), now);
  if (auto r = files::write_file_atomically(file, *sealed); !r) return fail(r.error());
  return file.string();
}

}  // namespace

std::string export_failure_record_text(const ExportFailure& f, const std::tm& now, std::string_view version) {
  return fmt::format(
      "TOBREL EXPORT FAILURE RECORD\nGenerated: {:%Y-%m-%d %H:%M:%S}\nApp version: {}\nProject: {}\nDestination: "
      "{}\nLast phase: {}\nError: {}\n",
      now, version, base_name(f, now), f.export_dir, f.last_phase.empty() ? "none" : f.last_phase, f.error);
}

void keep_export_failure_record(const ExportFailure& failure) {
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  // `localtime_r` fills a local struct, where `std::localtime` would use a buffer shared between
  // threads.
  localtime_r(&t, &now);
  auto written = write_record(failure, now);
  // Locked only after the file is written, so a concurrent take never waits for the disk.
  std::lock_guard lock(g_slot_mutex);
  if (written)
    g_slot = std::move(*written);
  else
    g_slot.reset();
}

std::optional<std::string> take_export_failure_record() {
  std::lock_guard lock(g_slot_mutex);
  return std::exchange(g_slot, std::nullopt);
}

}  // namespace tobrel::export_
