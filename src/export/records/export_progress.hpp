#pragma once
// "export-progress": how long export passes tell the page which step they are on, and the
// process-wide text of the last step that an export failure records as its last phase.
// Callable from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tobrel::export_ {

// The event's payload; the page reads exactly these keys in this order.
struct ExportProgressEvent {
  std::string phase;  // "bwf", "audio_tails", "build", "audit_text", "audit_audio", "writing", "regions"
  std::string label;  // the step's words as shown, without the counts
  std::string subject;
  uint64_t i = 0;  // from 1
  uint64_t n = 0;
  bool operator==(const ExportProgressEvent&) const = default;
};

struct PhaseLogEntry {
  std::string phase;
  uint64_t i = 0;
  uint64_t n = 0;
  bool operator==(const PhaseLogEntry&) const = default;
};

// The steps of one run in the order they were reported, for a run that keeps them.
class PhaseLog {
 public:
  void append(PhaseLogEntry entry);
  std::vector<PhaseLogEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PhaseLogEntry> entries_;
};

struct ProgressSink {
  bool to_page = false;  // a run without a window reports to no page
  std::shared_ptr<PhaseLog> phase_log;
};

// Records the step as the last progress text, in the phase log and, for a run with a page,
// sends the event. Never fails towards its caller.
void emit_export_progress(const ProgressSink& sink, std::string_view phase, std::string_view label,
                          std::string_view subject, uint64_t i, uint64_t n);

// "Listening for pauses — 2 of 3 · Ana": the label, the counts when there are two or more
// items and the subject when there is one.
std::string last_export_progress();
void clear_last_export_progress();

}  // namespace tobrel::export_

namespace tobrel::json {

template <> struct Describe<export_::ExportProgressEvent> {
  using T = export_::ExportProgressEvent;
  static constexpr std::string_view name = "ExportProgressEvent";
  static constexpr auto fields = std::make_tuple(required("phase", &T::phase), required("label", &T::label),
                                                 required("subject", &T::subject), required("i", &T::i),
                                                 required("n", &T::n));
};

}  // namespace tobrel::json
