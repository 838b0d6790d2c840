/*
 * Checks the text helpers of the export report by comparing their results with exact strings,
 * dashes and spaces included. Most tests call a helper with literal input and need nothing else.
 * The date test is different: it compares against the real `date` command, then points PATH at a
 * temporary directory to force each fallback. No test hands data to another, so each can run
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/test_support.hpp"
#include "export/reports/report_blocks.hpp"

namespace tobrel::export_ {
namespace {

// Asks the system's `date` through a pipe, as an independent source to compare with. The read loop
// ends when fread returns 0, and the trailing newlines are then stripped. If the pipe cannot be
// opened the result is empty, which the caller's length check catches.
std::string date_by_shell() {
  std::string out;
  FILE* p = ::popen("date +%Y-%m-%d", "r");
  if (!p) return out;
  char buf[64];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ReportBlocks, ExportDate) {
  // The reference is taken on both sides of the call so that midnight cannot fail the test: with
  // before 2030-01-01 and after 2030-01-02, either day is accepted for ours.
  const std::string before = date_by_shell();
  const std::string ours = export_date();
  const std::string after = date_by_shell();
  // YYYY-MM-DD has 10 characters. Without this check, a failed reference command could give an
  // empty string to compare with.
  ASSERT_EQ(before.size(), 10u);
  EXPECT_TRUE(ours == before || ours == after) << ours;

  test::TempDir dir;
  {
    // PATH is replaced whole by an empty directory, so no `date` can be found by name. The
    // override is confined to its block, as in the blocks below.
    test::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(export_date(), "unknown-date");
  }
  // A `date` that prints bytes that are not UTF-8.
  const auto standin = dir / "date";
  // The doubled backslashes reach the script as octal escapes, and its printf turns them into the
  // bytes 0xFF and 0xFE, which cannot occur in UTF-8.
  test::write_text(standin, "#!/bin/sh\nprintf '2026-\\377\\376-01\\n'\n");
  // The script needs the execute bit, or the fallback would be returned because nothing ran and
  // not because of the bad bytes. The later rewrite of this path sets no permissions and relies on
  // these.
  std::filesystem::permissions(standin, std::filesystem::perms::owner_all);
  {
    test::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(export_date(), "unknown-date");
  }
  // The same stand-in printing a date is taken trimmed, whatever its exit status.
  test::write_text(standin, "#!/bin/sh\nprintf '  2030-01-02 \\n'\nexit 3\n");
  {
    test::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(export_date(), "2030-01-02");
  }
}

TEST(ReportBlocks, PlainReportWords) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Patterns are replaced only when complete: "(EI-204)" goes, while an unclosed "(EI-204" stays.
  // A removed phrase takes its own words but not the punctuation around it, hence "— , clean" in
  // the first pair. The minus signs before the decibel figures are the typographic character, not
  // a hyphen.
  const Case cases[] = {
      {"clip ends — then audio at −41.3 dB, clean", "clip ends — , clean"},
      {"cut kept (EI-204) at the breath [EDGE-17] here", "cut kept at the breath here"},
      {"cut kept (EI-204 at the breath", "cut kept (EI-204 at the breath"},
      {"tail [EDGE-9 runs on", "tail [EDGE-9 runs on"},
      {"the aligner found it; diarization split it and diarized the rest",
       "the app found it; speaker labelling split it and speaker-labelled the rest"},
      {"  Clip 3: pause kept (peak −30.0 dB) here  ", "  Clip 3: pause kept here"},
      {"Pause kept: the gap decodes to speech (p=0.91) so it stays",
       "Pause kept: the app heard something in it so it stays"},
      {"Kept: a confident letter inside the silence — keep", "Kept: the app heard something in it — keep"},
      {"cut: the words either side placed 40 ms clear, fine", "cut: the words either side are clear of it, fine"},
      {"cut: the aligner placed the words either side clear of it", "cut: the words either side are clear of it"},
      {"no delimiter before 3 dB here", "no delimiter before 3 dB here"},
      {"a — b — — c", "a — b — c"},
      {"plain text", "plain text"},
      // A missing aligner is a model to put in place; the app itself is running.
      {"Ana: the aligner is not installed — place wav2vec2-base-960h.onnx in the models folder to let the app clear "
       "pauses by itself",
       "Ana: the listening model is not installed — place wav2vec2-base-960h.onnx in the models folder to let the app "
       "clear pauses by itself"},
      {"the English aligner (ctc) is not installed; the aligner found none",
       "the English listening model (ctc) is not installed; the app found none"},
      {"the aligner for this script's language isn't installed", "the listening model for this script's language isn't installed"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_report_words(c.in), c.out) << c.in;
}

TEST(ReportBlocks, NumbersAndFixedSentences) {
  EXPECT_EQ(thousands_text(0), "0");
  EXPECT_EQ(thousands_text(999), "999");
  EXPECT_EQ(thousands_text(1000), "1,000");
  EXPECT_EQ(thousands_text(1234567), "1,234,567");
  // The largest 64-bit unsigned value, 20 digits long, so the grouping is exercised with six
  // commas and a leading group of two digits.
  EXPECT_EQ(thousands_text(18446744073709551615ull), "18,446,744,073,709,551,615");

  EXPECT_EQ(counted_noun(0, "read"), "0 reads");
  EXPECT_EQ(counted_noun(1, "read"), "1 read");
  EXPECT_EQ(counted_noun(2, "track"), "2 tracks");

  // The pronoun at the end must agree with the count as well as the noun: "it" for 1, "them" for
  // 0.
  EXPECT_EQ(transcript_taken_text(1), "1 line taken from the transcript where the audio decode missed it");
  EXPECT_EQ(transcript_taken_text(0), "0 lines taken from the transcript where the audio decode missed them");
  // Spot has a count of 0 and gets no sentence; the others keep their order, with "was" or "were"
  // chosen by the count.
  EXPECT_EQ(shared_reads_sentences({{"Promo", 1}, {"Spot", 0}, {"Tag", 3}}),
            (std::vector<std::string>{"1 read of lines shared with 'Promo' was given to 'Promo'.",
                                      "3 reads of lines shared with 'Tag' were given to 'Tag'."}));
}

TEST(ReportBlocks, NoTimelineSuffix) {
  // Stands in for the real row ordering and yields no rows, so the suffix has to explain why a
  // card has no timeline.
  const CardRowOrder none = [](const ExportCard&, const std::vector<ExcludedSegment>&,
                               const std::vector<SubjectOrderEntry>&) { return std::vector<const CardEntry*>{}; };
  // Yields the first entry, so it must be given a card that has one. The pointer refers into the
  // card passed in.
  const CardRowOrder one = [](const ExportCard& c, const std::vector<ExcludedSegment>&,
                              const std::vector<SubjectOrderEntry>&) {
    return std::vector<const CardEntry*>{&c.entries.front()};
  };
  ExportCard outside{"outside-the-brief", "Outside", "outside", {}};
  ExportCard theme{"anchor-1", "Trust", "anchor", {CardEntry{}}};
  ExportCard hero{"hero-quotes", "Hero", "hero", {}};
  EXPECT_EQ(no_timeline_suffix(outside, {}, {}, none), " — no timeline: nothing was found outside the brief");
  EXPECT_EQ(no_timeline_suffix(theme, {}, {}, none), " — no timeline: every segment is demoted or removed");
  EXPECT_EQ(no_timeline_suffix(theme, {}, {}, one), "");
  // A hero card gets no explanation even with no entries and no rows.
  EXPECT_EQ(no_timeline_suffix(hero, {}, {}, none), "");
  // With an entry present but still no rows, the reason changes from nothing found to everything
  // demoted or removed.
  outside.entries.push_back(CardEntry{});
  EXPECT_EQ(no_timeline_suffix(outside, {}, {}, none), " — no timeline: every segment is demoted or removed");
}

TEST(ReportBlocks, MessageTests) {
  // The split falls on the first colon followed by a space, so the second colon stays in the text.
  const auto split = split_label_at_colon("A001: runs past: the end");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "A001");
  EXPECT_EQ(split->second, "runs past: the end");
  EXPECT_FALSE(split_label_at_colon("A001:no space"));

  // The prefix must match up to its final space: "INFO — " alone gives an empty note, while "INFO
  // —x" remains a warning. Both lists keep the input order.
  const std::vector<std::string> messages = {"INFO — first note", "INFO — ", "warning one", "INFO —x", "INFO — second"};
  const auto parts = split_report_messages(messages);
  EXPECT_EQ(parts.notes, (std::vector<std::string>{"first note", "", "second"}));
  EXPECT_EQ(parts.warnings, (std::vector<std::string>{"warning one", "INFO —x"}));

  struct Case {
    const char* message;
    bool handle_short, transcript_marker, boundary;
  };
  const Case cases[] = {
      {"handle short", true, false, false},
      {"A001: tail handle short by 4 frames", true, false, false},
      {"INFO — A001: handle short", false, false, false},
      {"INFO — Transcript marker EDL written", false, true, false},
      {"INFO — start snapped to a word", false, false, true},
      {"INFO — opening guard kept", false, false, true},
      {"INFO — edge left alone", false, false, true},
      {"all fine", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_handle_short_warning(c.message), c.handle_short) << c.message;
    EXPECT_EQ(is_transcript_marker_note(c.message), c.transcript_marker) << c.message;
    EXPECT_EQ(is_boundary_note(c.message), c.boundary) << c.message;
  }

  // The search moves the caller's iterator past the line it returns. The first call leaves it at
  // index 1, the second skips "b" and leaves it at 3, and the third rejects "PARITY—d" for its
  // missing spaces and stops at the end.
  const std::vector<std::string> audit = {"INFO — PARITY — a", "b", "PARITY — c", "PARITY—d"};
  auto at = audit.cbegin();
  EXPECT_EQ(next_parity_line(at, audit.cend()), "INFO — PARITY — a");
  EXPECT_EQ(next_parity_line(at, audit.cend()), "PARITY — c");
  EXPECT_EQ(at, audit.cbegin() + 3);
  EXPECT_EQ(next_parity_line(at, audit.cend()), std::nullopt);
  EXPECT_EQ(at, audit.cend());
}

TEST(ReportBlocks, TakeStringouts) {
  ScriptStringouts s;
  s.script_id = "script-1";
  // Three conditions must hold together: the flag, at least one clip, and an id that is not a
  // document's. The steps below break one at a time.
  s.take_stringout = true;
  EXPECT_FALSE(has_take_stringouts(s));
  s.takes.clips.emplace_back();
  EXPECT_TRUE(has_take_stringouts(s));
  s.take_stringout = false;
  EXPECT_FALSE(has_take_stringouts(s));
  s.take_stringout = true;
  s.script_id = "doc:script-1";
  s.take_stringout = true;
  EXPECT_FALSE(has_take_stringouts(s));
}

TEST(ReportBlocks, TitleBlockAndRules) {
  std::string out;
  append_title_block(out, "2026-12-16");
  append_section_heading(out, "WHAT SHIPPED");
  std::string heavy, light;
  // Each box character takes three bytes in UTF-8, so a rule of 49 characters is 147 bytes long;
  // the width is counted in characters.
  for (int i = 0; i < 49; ++i) heavy += "═", light += "─";
  EXPECT_EQ(out, "TOBREL EXPORT REPORT\n" + heavy + "\nGenerated: 2026-12-16\n\nWHAT SHIPPED\n" + light + "\n");
  EXPECT_EQ(heavy.size(), 49u * 3);
}

}  // namespace
}  // namespace tobrel::export_
