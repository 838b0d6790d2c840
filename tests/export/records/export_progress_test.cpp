/*
 * Checks what a progress report leaves behind: an event for the page, a last text that can be read
 * from anywhere, and an entry in a phase log held by the sink. The tests put their own function in
 * the global event sink, call emit_export_progress and read the results back. The event sink and
 * the last text outlive a test, so each test removes its sink before it ends.
 */
#include "export/records/export_progress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lib/events.hpp"

namespace tobrel::export_ {
namespace {

// The sink function holds this, so the object must outlive the emits. The destructor removes it
// even when an ASSERT leaves the test early.
struct EventCapture {
  std::vector<std::pair<std::string, std::string>> events;
  EventCapture() {
    events::set_sink([this](std::string_view name, const std::string& payload) { events.emplace_back(name, payload); });
  }
  ~EventCapture() { events::set_sink(nullptr); }
};

TEST(ExportProgress, EventLastTextAndPhaseLog) {
  EventCapture capture;
  clear_last_export_progress();
  ProgressSink sink{true, std::make_shared<PhaseLog>()};

  emit_export_progress(sink, "regions", "Listening for pauses", "Ana", 2, 3);
  ASSERT_EQ(capture.events.size(), 1u);
  EXPECT_EQ(capture.events[0].first, "export-progress");
  EXPECT_EQ(capture.events[0].second,
            R"({"phase":"regions","label":"Listening for pauses","subject":"Ana","i":2,"n":3})");
  EXPECT_EQ(last_export_progress(), "Listening for pauses — 2 of 3 · Ana");

  const struct {
    const char* subject;
    uint64_t i, n;
    const char* last;
  } rows[] = {
      {"Ana", 1, 1, "Listening for pauses · Ana"},  // one item: no count
      {"", 1, 1, "Listening for pauses"},
      {"", 4, 9, "Listening for pauses — 4 of 9"},
      {"", 0, 0, "Listening for pauses"},
  };
  for (const auto& r : rows) {
    emit_export_progress(sink, "regions", "Listening for pauses", r.subject, r.i, r.n);
    EXPECT_EQ(last_export_progress(), r.last);
    // The label in the event stays bare; count and subject are joined to it in the last text.
    EXPECT_NE(capture.events.back().second.find(R"("label":"Listening for pauses",)"), std::string::npos);
  }
  // One entry per emit, repeats kept: the two 1-of-1 rows give two equal entries.
  EXPECT_EQ(sink.phase_log->entries(),
            (std::vector<PhaseLogEntry>{{"regions", 2, 3}, {"regions", 1, 1}, {"regions", 1, 1}, {"regions", 4, 9},
                                        {"regions", 0, 0}}));

  // A run without a page still keeps its last step; without a log it keeps nothing else.
  emit_export_progress(ProgressSink{}, "writing", "Writing project files", "", 1, 1);
  // A default sink sends no event and has no log, so both stay at five: the first emit plus four
  // rows.
  EXPECT_EQ(capture.events.size(), 5u);
  EXPECT_EQ(last_export_progress(), "Writing project files");
  EXPECT_EQ(sink.phase_log->entries().size(), 5u);
  clear_last_export_progress();
  EXPECT_EQ(last_export_progress(), "");
}

TEST(ExportProgress, AFailingPageNeverReachesTheCaller) {
  events::set_sink([](std::string_view, const std::string&) { throw std::runtime_error("window gone"); });
  EXPECT_NO_THROW(emit_export_progress(ProgressSink{true, nullptr}, "build", "Building Final Cut Pro timelines", "", 1, 4));
  // The last text is kept although the sink threw.
  EXPECT_EQ(last_export_progress(), "Building Final Cut Pro timelines — 1 of 4");
  events::set_sink(nullptr);
}

// Reporters on several threads, and a sink that reads the last text while the event goes out:
// no lock is held then, so it must not wait forever.
TEST(ExportProgress, ManyThreadsAndASinkThatReadsBack) {
  std::atomic<int> seen{0};
  events::set_sink([&](std::string_view, const std::string&) {
    (void)last_export_progress();
    ++seen;
  });
  ProgressSink sink{true, std::make_shared<PhaseLog>()};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uint64_t i = 1; i <= 200; ++i) emit_export_progress(sink, "audit_text", "Checking export parity", "", i, 200);
      (void)t;
    });
  for (auto& th : threads) th.join();
  // The sink refers to seen, so it is removed while seen still exists.
  events::set_sink(nullptr);
  EXPECT_EQ(seen.load(), 800);
  EXPECT_EQ(sink.phase_log->entries().size(), 800u);
  // Any of the threads may report last, so the count after the label is not compared.
  EXPECT_TRUE(last_export_progress().starts_with("Checking export parity — "));
}

}  // namespace
}  // namespace tobrel::export_
