/*
 * Checks how a clip window is divided into the pieces that ship. Each case builds a group from
 * timed words and audio rolls, registers its media, then runs either the window planner, which
 * decides cut by cut what leaves the clip, or the piece planner, which also lays the result over
 * the recorded files. Cuts are judged against sentence ends, promised words and, for long wordless
 * pauses, the measured level of real audio. Plans are mostly compared as text through describe();
 * what that text leaves out, such as measured values and promise checks, is asserted on its own.
 */
#include "export/stringouts/ship_plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

using W = test::TimedWord;
TranscriptLine say(bool interviewer, std::vector<W> words) { return test::spoken_line(interviewer, words); }
TranscriptLine ana(std::vector<W> words) { return say(false, std::move(words)); }
TranscriptLine asks(std::vector<W> words) { return say(true, std::move(words)); }

// Placement on the group's timeline in seconds. The last number is a length, not an end:
// {"/b.wav", 11, 30} rolls from 11 to 41.
struct Roll {
  std::string path;
  double at, duration;
};

// By default one file rolls from 0 to 100, longer than any window used with it, so file changes
// and holes occur only in cases that pass their own rolls.
ExportGroup group_of(std::vector<TranscriptLine> lines, std::vector<Roll> rolls = {{"/cam.wav", 0, 100}}) {
  ExportGroup g;
  g.id = "g1";
  // With no lines the transcript stays unset instead of becoming an empty one, which is how the
  // piece tests reach the path without a transcript.
  if (!lines.empty()) g.transcript = ExportTranscript{"complete", std::move(lines)};
  for (const auto& r : rolls) test::place_audio_file(g, r.path, r.at, r.duration);
  return g;
}

std::string span(const TimeSpan& s) { return fmt::format("({:.2f},{:.2f})", s.first, s.second); }

// One line per decision, then the outcome: enough to read a plan at a glance and to compare it whole.
std::string describe(const WindowPlan& p) {
  // Indexed directly by the verdict number, so the order here must follow those numbers.
  static const char* verdicts[] = {"cut", "silent_cut", "measured_cut", "kept"};
  std::string out;
  for (const auto& d : p.decisions) {
    out += fmt::format("{} {} c{}", verdicts[d.verdict], span(d.span), d.span_class);
    // A cut prints the span asked for and the span actually removed, since widening or a promise
    // can make them differ. A kept span has no cut to print, only its reason number.
    if (d.is_cut()) out += fmt::format(" -> {}{}", span(d.cut), d.widened ? " widened" : "");
    else out += fmt::format(" reason {}", d.reason);
    out += "\n";
  }
  switch (p.pieces.kind) {
    case PlannedKind::absent: out += "absent"; break;
    case PlannedKind::no_subject_speech: out += "no subject speech"; break;
    case PlannedKind::spans:
      out += "pieces";
      for (const auto& s : p.pieces.spans) out += " " + span(s);
  }
  for (const auto& d : p.dropped) out += fmt::format("\ndropped {} '{}'", span({d.start, d.end}), d.lost_text);
  return out;
}

// Passes the full line range, so only start and end limit what is planned. A group without a
// transcript passes 0 as its last line, which avoids subtracting from a missing size.
WindowPlan plan(const ExportGroup& g, double start, double end, std::optional<std::string_view> promise = {},
                const std::vector<RemovalSpan>& removals = {}) {
  const auto media = register_group_assets({g}, 25.0);
  const uint64_t last = g.transcript ? g.transcript->lines.size() - 1 : 0;
  return plan_shipped_window(g, 0, last, media, promise, removals, start, end);
}

// Ana's sentence broken by the interviewer's "Right." at 4-6 (lines in transcript order: her line
// first, so one run holds the interjection).
std::vector<TranscriptLine> interrupted(double entry_end) {
  // entry_end is both the end of "Right." and the start of "the", so it alone sets the length of
  // the gap: 4.8 gives 0.8 s, 6 gives 2 s. Her words stay in one line, so the gap falls inside a
  // line and not between two.
  return {ana({{"I", 0, 0.5}, {"was", 0.5, 1}, {"there.", 1, 1.5}, {"We", 2, 2.5}, {"went", 2.5, 3}, {"to", 3, 4},
               {"the", entry_end, 6.5}, {"house.", 6.5, 7}, {"After", 7.5, 8}, {"that", 8, 8.5}, {"we", 8.5, 9},
               {"left.", 9, 10}}),
          asks({{"Right.", 4, entry_end}})};
}

// "Hello. I went home and" / "Why?" / "then slept. More later." — the question's gap falls inside
// a sentence, so cutting it reaches out to "Hello." and "More".
std::vector<TranscriptLine> question_mid_sentence() {
  // The broken sentence runs from "I" at 2 to "slept." at 6. The gap from 3 to 5 therefore widens
  // back to the end of "Hello." at 0.5 and on to "More" at 6.5.
  return {ana({{"Hello.", 0, 0.5}, {"I", 2, 2.2}, {"went", 2.2, 2.5}, {"home", 2.5, 2.8}, {"and", 2.8, 3}}),
          asks({{"Why?", 3.5, 4.5}}),
          ana({{"then", 5, 5.5}, {"slept.", 5.5, 6}, {"More", 6.5, 7}, {"later.", 7, 8}})};
}

TEST(ShippedWindow, Decisions) {
  auto interjection = [](double entry_end) {
    auto g = group_of(interrupted(entry_end));
    // The speech map labels the gap as the interviewer's and has to follow entry_end, or it would
    // disagree with the words.
    g.speech_map_entries = {{0, 4, "subject_speech"}, {4, entry_end, "likely_interviewer"}};
    return g;
  };
  // The only sentence end before the gap is "Well." at 0.5, so widening would have to reach back
  // 23 - 0.5 = 22.5 s.
  auto long_reach = group_of({ana({{"Well.", 0, 0.5}, {"We", 20.5, 21}, {"went", 21, 22}, {"to", 22, 23}}),
                              asks({{"Where?", 23.2, 24.8}}), ana({{"the", 25, 25.5}, {"house.", 25.5, 26}})});
  // In the expected text, c0 marks interviewer gaps and c1 wordless pauses, while c3 and c4 come
  // from the third value of the removals passed in. A piece ending on a sentence gets up to 0.5 s
  // of tail: 2 becomes 2.50, but 1.5 becomes 1.98, 0.02 short of "We" at 2. In the tie, the first
  // two pieces last 1.5 s each and the later one ships. The one-second "Hello." piece ships as a
  // whole sentence, while "seven eight", just as long, is dropped.
  struct Case {
    const char* name;
    ExportGroup group;
    double start, end;
    std::optional<std::string_view> promise;
    std::vector<RemovalSpan> removals;
    const char* expected;
  } cases[] = {
      {"a pause after a whole sentence is cut whole",
       group_of({ana({{"I", 0, 0.5}, {"went", 0.5, 1}, {"home.", 1, 2}}),
                 ana({{"Then", 5, 5.5}, {"I", 5.5, 6}, {"slept.", 6, 7}})}),
       0, 7, {}, {}, "cut (2.00,5.00) c1 -> (2.00,5.00)\npieces (0.00,2.50) (5.00,7.00)"},
      {"the same pause after a broken sentence stays",
       group_of({ana({{"I", 0, 0.5}, {"went", 0.5, 1}, {"home", 1, 2}}),
                 ana({{"then", 5, 5.5}, {"I", 5.5, 6}, {"slept.", 6, 7}})}),
       0, 7, {}, {}, "kept (2.00,5.00) c1 reason 0\npieces (0.00,7.00)"},
      {"an interjection under the floor", interjection(4.8), 0, 10, {}, {},
       "kept (4.00,4.80) c0 reason 3\npieces (0.00,10.00)"},
      {"an interjection widened to whole sentences", interjection(6), 0, 10, {}, {},
       "cut (4.00,6.00) c0 -> (1.50,7.50) widened\npieces (0.00,1.98) (7.50,10.00)"},
      {"a widening of 22.5 s is refused", long_reach, 0, 26, {}, {},
       "kept (23.00,25.00) c0 reason 2\npieces (0.00,26.00)"},
      {"a promise narrows the cut to its legal side", group_of(question_mid_sentence()), 0, 8,
       "I went home and", {},
       "cut (3.00,5.00) c0 -> (0.50,2.00)\npieces (0.00,1.00) (2.00,8.00)"},
      {"a promise with no legal side refuses the cut", group_of(question_mid_sentence()), 0, 8,
       "went home and", {}, "kept (3.00,5.00) c0 reason 5\npieces (0.00,8.00)"},
      {"without the promise the widened cut goes through", group_of(question_mid_sentence()), 0, 8, {}, {},
       "cut (3.00,5.00) c0 -> (0.50,6.50) widened\npieces (0.00,1.00) (6.50,8.00)"},
      {"all pieces short: the longest (the later on a tie) ships",
       group_of({ana({{"one", 0, 0.5}, {"two", 0.5, 1}, {"three", 1, 1.5}, {"four", 2.5, 3}, {"five", 3, 3.5},
                      {"six", 3.5, 4}, {"seven", 5, 5.5}, {"eight", 5.5, 6}})}),
       0, 6, {}, {{1.5, 2.5, 3}, {4, 5, 4}, {5.2, 5.8, 3}},
       "cut (1.50,2.50) c3 -> (1.50,2.50)\ncut (4.00,5.00) c4 -> (4.00,5.00)\nkept (5.20,5.80) c3 reason 6\n"
       "pieces (2.50,4.00)\ndropped (0.00,1.50) 'one two three'\ndropped (5.00,6.00) 'seven eight'"},
      {"only the interviewer", group_of({asks({{"Why?", 0, 1}})}), 0, 1, {}, {}, "no subject speech"},
      {"a window past the lines", group_of({ana({{"Hi.", 0, 1}})}), 5, 9, {}, {}, "absent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(plan(c.group, c.start, c.end, c.promise, c.removals)), c.expected) << c.name;
  }
}

TEST(ShippedWindow, SnapValuesAndPromiseChecks) {
  const auto wide = plan(group_of({ana({{"Well.", 0, 0.5}, {"We", 20.5, 21}, {"went", 21, 22}, {"to", 22, 23}}),
                                   asks({{"Where?", 23.2, 24.8}}), ana({{"the", 25, 25.5}, {"house.", 25.5, 26}})}),
                         0, 26);
  ASSERT_EQ(wide.decisions.size(), 1u);
  // The distances are 23 - 0.5 and 26 - 25. describe() prints only the reason for a refusal, so
  // they are checked here.
  EXPECT_EQ(wide.decisions[0].values, (std::pair{22.5, 1.0}));  // back to "Well.", on to the run's end

  const auto g = group_of(question_mid_sentence());
  // The promised words span 2 to 3, inside the widened cut from 0.5 to 6.5. What lies before them,
  // 0.5 to 2, runs from a sentence end to a sentence start, so that part alone is cut, and the
  // question at 3.5 stays in the clip.
  const auto narrowed = plan(g, 0, 8, "I went home and");
  ASSERT_EQ(narrowed.promise_checks.size(), 1u);
  EXPECT_EQ(narrowed.promise_checks[0],
            (PromiseCheck{1, {0.5, 2.0}, "i went home and", {0.5, 6.5}, {2.0, 3.0}, false, 0}));
  // Without the "I" the promise starts at 2.2. A cut up to there would end inside the sentence,
  // and one from 3 would begin inside it, so neither side is legal and the recorded cut is empty.
  const auto refused = plan(g, 0, 8, "went home and");
  ASSERT_EQ(refused.promise_checks.size(), 1u);
  EXPECT_EQ(refused.promise_checks[0],
            (PromiseCheck{0, {0.0, 0.0}, "went home and", {0.5, 6.5}, {2.2, 3.0}, false, 0}));
  // The interviewer's own words promised: the cut stands.
  const auto asked = plan(group_of({ana({{"Yes.", 0, 1}}), asks({{"Why", 1.5, 2.5}, {"so?", 2.5, 3.5}}),
                                    ana({{"Because.", 4, 5}})}),
                          0, 5, "why so");
  ASSERT_EQ(asked.promise_checks.size(), 1u);
  EXPECT_TRUE(asked.promise_checks[0].interviewer_only);
  EXPECT_EQ(asked.promise_checks[0].outcome, 1u);
  ASSERT_EQ(asked.decisions.size(), 1u);
  // The whole gap between her words goes, from the end of "Yes." to the start of "Because.". The
  // promise "why so" matched the question despite its capital and question mark.
  EXPECT_EQ(asked.decisions[0].cut, (TimeSpan{1, 4}));

  // A long promise is shortened to 80 characters, the ellipsis included.
  EXPECT_EQ(promise_text({{std::string(100, 'a'), 0, 1, 0}}), std::string(79, 'a') + "…");
}

// -25 dB tone (speech) around a 12 s pause at `pause_db`.
void write_pause(const fs::path& path, double pause_db) {
  // A sine's RMS level lies 10*log10(2), about 3 dB, below its peak, so that much is added to make
  // the RMS come out at db. For -25 the peak is about 0.08 and the RMS about 0.056.
  auto amp = [](double db) { return std::pow(10.0, (db + 10.0 * std::log10(2.0)) / 20.0); };
  std::string cat = "sox -D";
  const std::pair<double, double> parts[] = {{4, -25}, {12, pause_db}, {4, -25}};
  for (size_t i = 0; i < 3; ++i) {
    const fs::path part = path.string() + "." + std::to_string(i) + ".wav";
    // ASSERT macros need a function returning void, and a failure here leaves only this helper.
    // The -D switch turns dithering off, so no added noise shifts the quiet level.
    ASSERT_EQ(test::sh(fmt::format("sox -D -n -r 48000 -b 16 -c 1 '{}' synth {} sine 440 vol {}", part.string(),
                                   parts[i].first, amp(parts[i].second))),
              0);
    cat += " '" + part.string() + "'";
  }
  // Given several inputs, sox joins them in order: tone from 0 to 4, pause from 4 to 16, tone from
  // 16 to 20, matching the word times in the test below.
  ASSERT_EQ(test::sh(cat + " '" + path.string() + "'"), 0);
}

TEST(ShippedWindow, LongWordlessPausesAreMeasured) {
  test::TempDir dir;
  struct Case {
    double pause_db;
    const char* expected;
  } cases[] = {
      {-60, "silent_cut (4.00,16.00) c1 -> (4.75,15.25)\npieces (1.00,4.75) (15.25,19.00)"},
      {-40, "kept (4.00,16.00) c1 reason 4\npieces (1.00,19.00)"},
  };
  // The pause splits "to" from "the", in mid-sentence, yet the -60 dB one is cut because it
  // measures as silence, leaving 0.75 s at each side: 4.75 and 15.25. At -40 dB there is too much
  // sound, so it is kept with reason 4.
  for (const auto& c : cases) {
    const fs::path wav = dir / fmt::format("pause{}.wav", c.pause_db);
    write_pause(wav, c.pause_db);
    const auto g = group_of({ana({{"I", 1, 2}, {"went", 2, 3}, {"to", 3, 4}}), ana({{"the", 16, 17}, {"shop.", 17, 19}})},
                            {{wav.string(), 0, 20}});
    const auto p = plan(g, 0, 20);
    EXPECT_EQ(describe(p), c.expected) << c.pause_db;
    ASSERT_EQ(p.decisions.size(), 1u);
    // The two levels, pause first and speech second, sit in values when the pause is kept and in
    // measured when it is cut.
    const auto& m = p.decisions[0].verdict == k_verdict_kept ? p.decisions[0].values : p.decisions[0].measured;
    EXPECT_NEAR(m.first, c.pause_db, 1.0);
    EXPECT_NEAR(m.second, -25, 1.0);
  }
  // No file rolling under the pause: it cannot be measured.
  const auto off = plan(group_of({ana({{"I", 1, 2}, {"to", 3, 4}}), ana({{"the", 16, 17}, {"shop.", 17, 19}})},
                                 {{"/a.wav", 0, 3}}),
                        0, 20);
  // The only file stops at 3, before the pause begins at 4, so the span is reported as unmeasured.
  EXPECT_EQ(off.unmeasured, (std::vector<TimeSpan>{{4, 16}}));
}

TEST(ShippedPieces, FilesHolesAndFallbacks) {
  // Same full line range as plan(), but with no promise and no removals, so what differs between
  // these cases comes from rolls, words and window.
  const auto pieces = [](const ExportGroup& g, double start, double end) {
    const auto media = register_group_assets({g}, 25.0);
    const uint64_t last = g.transcript ? g.transcript->lines.size() - 1 : 0;
    return plan_shipped_pieces(g, media, 0, last, std::nullopt, {}, start, end);
  };
  // No transcript: the window ships whole, exactly, split only where files change.
  const auto across = pieces(group_of({}, {{"/a.wav", 0, 10}, {"/b.wav", 10, 20}}), 5, 15);
  EXPECT_FALSE(across.planned);
  EXPECT_TRUE(across.split);
  // Piece times stay on the group's timeline: /b.wav reads 10 to 15 although it only starts
  // rolling at 10.
  EXPECT_EQ(across.pieces, (std::vector<ShipPiece>{{"/a.wav", 5, 10, false}, {"/b.wav", 10, 15, false}}));
  EXPECT_EQ(across.switches, (std::vector<FileSwitch>{{"/a.wav", 10, "/b.wav"}}));
  const auto whole = pieces(group_of({}), 5, 15);
  EXPECT_EQ(whole.pieces, (std::vector<ShipPiece>{{"/cam.wav", 5, 15, false}}));
  EXPECT_FALSE(whole.split);

  // A second of nothing rolling: the 1.2 s before it is not a sentence and is dropped.
  const auto holed = pieces(group_of({}, {{"/a.wav", 0, 10}, {"/b.wav", 11, 30}}), 8.8, 20);
  // The gap between files counts as a hole and not as a file switch, so switches stays empty. The
  // last value of a piece is true only here, on the one that follows the hole.
  EXPECT_EQ(holed.holes, (std::vector<TimeSpan>{{10, 11}}));
  EXPECT_EQ(holed.pieces, (std::vector<ShipPiece>{{"/b.wav", 11, 20, true}}));
  ASSERT_EQ(holed.dropped.size(), 1u);
  // Compared with a tolerance because 10 - 8.8 is not exactly 1.2 in doubles.
  EXPECT_NEAR(holed.dropped[0].end - holed.dropped[0].start, 1.2, 1e-9);
  EXPECT_TRUE(holed.switches.empty());

  // Only the interviewer: nothing ships. No file in the media index: nothing either.
  EXPECT_EQ(pieces(group_of({asks({{"Why?", 0, 1}})}), 0, 1), ClipShipPlan{});
  auto unregistered = group_of({ana({{"Hi.", 0, 1}})});
  // The words alone would give a clip, but an empty media state offers no file to take it from, so
  // the whole plan equals a default one.
  EXPECT_EQ(plan_shipped_pieces(unregistered, ExportTimelineState{}, 0, 0, std::nullopt, {}, 0, 1), ClipShipPlan{});

  // A planned clip: outer edges breathe within the window, never into the next word.
  const auto planned = pieces(group_of({ana({{"I", 1, 1.5}, {"went", 1.5, 2}, {"home.", 2, 3}}),
                                        ana({{"Next.", 3.2, 4}})}),
                              0, 3.1);
  EXPECT_TRUE(planned.planned);
  EXPECT_EQ(planned.first_run_start, 1.0);
  // The start moves from the first word at 1 to 0.5. The end would reach 3.5, but the window stops
  // it at 3.1, before "Next." at 3.2. first_run_start still names the word's own start.
  EXPECT_EQ(planned.pieces, (std::vector<ShipPiece>{{"/cam.wav", 0.5, 3.1, false}}));
}

}  // namespace
}  // namespace tobrel::export_
