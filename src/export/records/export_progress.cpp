#include "export/records/export_progress.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "lib/events.hpp"

namespace tobrel::export_ {

namespace {

std::mutex g_last_mutex;
std::string g_last_progress;

}  // namespace

void PhaseLog::append(PhaseLogEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<PhaseLogEntry> PhaseLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void emit_export_progress(const ProgressSink& sink, std::string_view phase, std::string_view label,
                          std::string_view subject, uint64_t i, uint64_t n) {
  try {
    std::string text(label);
    if (n >= 2) text += fmt::format(" — {} of {}", i, n);
    if (!subject.empty()) text += fmt::format(" · {}", subject);
    {
      std::lock_guard lock(g_last_mutex);
      g_last_progress = std::move(text);
    }
    // The two locks are taken one after the other, and the event goes out with neither held.
    if (sink.phase_log) sink.phase_log->append({std::string(phase), i, n});
    if (sink.to_page) {
      const ExportProgressEvent event{std::string(phase), std::string(label), std::string(subject), i, n};
      events::emit_text("export-progress", json::write_compact(event));
    }
  } catch (...) {
    // Progress is advice: a step that could not be reported still runs.
  }
}

std::string last_export_progress() {
  std::lock_guard lock(g_last_mutex);
  return g_last_progress;
}

void clear_last_export_progress() {
  std::lock_guard lock(g_last_mutex);
  g_last_progress.clear();
}

}  // namespace tobrel::export_
