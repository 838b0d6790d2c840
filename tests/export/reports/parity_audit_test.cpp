/*
 * Checks the parity audit, which compares shipped clips with their transcript and then listens at
 * their cuts. Most tests build a group with ana() and clips with clip_of(), run them through
 * run_audit() and compare all counters at once, with the report lines checked against reference
 * files or literal text. The last tests take the longer path, in which collect_audit_clips derives
 * the clips from cards. Two things outlive a single audit in the process: the cache of measured
 * tails, and the edge check log, which the tests using it clear before and after.
 */
#include "export/reports/parity_audit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "align/edge_callers.hpp"
#include "align/evidence.hpp"
#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/stringouts/row_resolution.hpp"
#include "export/support/level_media.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using W = test::TimedWord;
TranscriptLine tline(bool interviewer, std::vector<W> words) { return test::spoken_line(interviewer, words); }

// A media file laid on the group clock: it covers `at` to `at` + `secs`, whatever the file on disk
// holds, or whether it exists.
struct FileAt {
  std::string path;
  double at = 0.0;
  double secs = 120.0;
};

// Ana, on the group clock of her files (no timecode): a question, an answer, the interviewer's
// "Really?" from 10 s to `interviewer_end`, and a second answer.
ExportGroup ana(std::vector<FileAt> files, double interviewer_end = 11.0, bool with_words = true) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.transcript = ExportTranscript{"complete", {}};
  // Without words the transcript is present but has no lines, so the text checks find nothing and
  // the audio counters can be tested alone.
  if (with_words) {
    g.transcript->lines = {
        tline(true, {{"What", 0.0, 0.4}, {"happened?", 0.4, 1.0}}),
        tline(false, {{"We", 2.0, 2.4},
                      {"walked", 2.4, 2.8},
                      {"down", 2.8, 3.2},
                      {"to", 3.2, 3.6},
                      {"the", 3.6, 4.0},
                      {"harbour", 4.0, 4.4},
                      {"at", 4.4, 4.8},
                      {"dawn.", 4.8, 5.2}}),
        tline(true, {{"Really?", 10.0, interviewer_end}}),
        tline(false, {{"The", 12.0, 12.4}, {"boats", 12.4, 12.8}, {"were", 12.8, 13.2}, {"already", 13.2, 13.6},
                      {"gone.", 13.6, 14.0}}),
    };
  }
  for (const auto& f : files) test::place_audio_file(g, f.path, f.at, f.secs);
  return g;
}

// Lines are counted from zero, so the default 1 to 1 is Ana's first answer, and 3 is the one about
// the boats.
AuditClip clip_of(std::string promise, std::vector<TimeSpan> pieces, uint64_t first_line = 1, uint64_t last_line = 1,
                  std::string card = "★ Selects") {
  AuditClip c;
  c.subject = "Ana";
  c.promise = std::move(promise);
  c.pieces = std::move(pieces);
  c.card = std::move(card);
  c.first_line = first_line;
  c.last_line = last_line;
  // A clip with no pieces has no cut. NaN marks that, since zero would be a valid time on the
  // group clock.
  c.clip_end = c.pieces.empty() ? std::nan("") : c.pieces.back().second;
  return c;
}

// The stamped times are what the edge check was asked about, and the last two are what it settled
// on. The record is filed as a select's; a test that needs a soundbite's changes caller_tag.
align::EdgeLogRecord edge_of(align::EdgeKind kind, double stamped_start, double stamped_end, double start,
                             double end) {
  align::EdgeLogRecord e;
  e.kind = kind;
  e.group_id = "g1";
  e.requested_start = stamped_start;
  e.requested_end = stamped_end;
  e.result_start = start;
  e.result_end = end;
  e.caller_tag = align::k_edge_caller_select;
  return e;
}

// Adds the inconclusive count to the manifest's counters, so that one comparison covers both.
Json counters(const ParityAuditResult& r) {
  Json j = parity_audit_manifest(r);
  j["inconclusive"] = r.audio_inconclusive;
  return j;
}

// Every counter zero but those given.
Json counts(Json moved) {
  // Starting from a zero result means a case names just the counters it moves, and any other
  // counter that moves makes the comparison fail.
  ParityAuditResult zero;
  Json j = counters(zero);
  j.update(moved);
  return j;
}

// The lines of every case, compared at the end with a reviewed reference (TOBREL_UPDATE_REF=1
// rewrites it).
class Golden {
 public:
  // The name is a file under tests/ref/export in the source tree.
  explicit Golden(std::string name) : name_(std::move(name)) {}
  void add(const std::string& title, const std::vector<std::string>& lines) {
    text_ += "## " + title + "\n";
    for (const auto& l : lines) text_ += l + "\n";
  }
  void check() const {
    const auto ref = test::source_dir() / "tests/ref/export" / name_;
    // The rewrite comes before the read, so an update run compares the new text with itself and
    // passes. The changed reference must then be read by a person.
    if (std::getenv("TOBREL_UPDATE_REF")) test::write_text(ref, text_);
    EXPECT_EQ(text_, test::read_text(ref));
  }

 private:
  std::string name_;
  std::string text_;
};

// With no listening given, the audit measures the real media; tests pass their own functions to
// count the calls or to fake the levels.
ParityAuditResult run_audit(const std::vector<AuditClip>& clips, const std::vector<ExportGroup>& groups,
                            const AuditListening& listening = {}, const ProgressSink& sink = {}) {
  // The assets are registered afresh for every run, so anything a second run remembers comes from
  // the process and not from this state.
  const auto state = register_group_assets(groups, 25.0);
  ParityAuditResult r;
  audit_clips(clips, groups, state, sink, listening, r);
  return r;
}

TEST(ParityAudit, TextTierCases) {
  // The media is offline here: every case also counts its one tail as not heard.
  const FileAt offline{"/offline/ana.wav", 0.0, 120.0};
  const std::vector<ExportGroup> one_file{ana({offline})};
  // "to" (3.2–3.6) falls where neither recorder was rolling.
  const std::vector<ExportGroup> hole{ana({{"/offline/a.wav", 0.0, 3.3}, {"/offline/b.wav", 3.5, 100.0}})};
  // Stretches "Really?" to 1.2 s, which is 12% of a 10 s clip. The default 1.0 s is 10% and goes
  // unreported.
  const std::vector<ExportGroup> long_question{ana({offline}, 11.2)};
  // The resulting times equal the pieces of the clips they are attached to. With such a record a
  // missing head or a cut inside a word counts as a contradiction of the stamps, not as a fault of
  // the clip.
  const auto head_fix = edge_of(align::EdgeKind::start_later, 2.0, 5.2, 3.0, 5.2);
  const auto tail_fix = edge_of(align::EdgeKind::end_later, 12.0, 12.3, 12.0, 12.43);
  const std::string promise = "We walked down to the harbour at dawn.";
  auto with_edge = [](AuditClip c, const align::EdgeLogRecord& e) {
    c.edge = e;
    return c;
  };
  auto stored = [](AuditClip c) {
    c.stored_window = true;
    return c;
  };
  // Words get 0.25 s of slack at either end of a piece. A start at 2.2 still holds "We" from 2.0,
  // but a start at 3.0 loses "We" and "walked". For the removed word, the pieces reach 3.44 and
  // 3.45 with slack, so "to" (3.2–3.6) fits neither, while "down" and "the" still do. For the
  // tails, "boats" starts at 12.4: a cut at 12.41 is tolerated, one at 12.43 is not, and one
  // exactly at 12.4 has a counter of its own.
  struct Case {
    const char* name;
    const std::vector<ExportGroup>* groups;
    AuditClip clip;
    Json moved;
  } cases[] = {
      {"promise inside the pieces, with the slack", &one_file, clip_of(promise, {{2.2, 5.2}}),
       {{"containment_checked", 1}}},
      {"first words outside", &one_file, clip_of(promise, {{3.0, 5.2}}),
       {{"containment_checked", 1}, {"containment_missing", 1}}},
      {"head the edge check measured", &one_file, with_edge(clip_of(promise, {{3.0, 5.2}}), head_fix),
       {{"containment_checked", 1}, {"stamp_contradictions", 1}}},
      {"last words outside", &one_file, clip_of(promise, {{2.0, 4.39}}),
       {{"containment_checked", 1}, {"containment_missing", 1}}},
      {"none of the promise ships", &one_file, clip_of(promise, {{20.0, 25.0}}),
       {{"containment_checked", 1}, {"containment_missing", 1}}},
      {"a word removed from the middle", &one_file, clip_of(promise, {{2.0, 3.19}, {3.7, 5.2}}),
       {{"containment_checked", 1}, {"containment_missing", 1}}},
      {"a word in a coverage hole", &hole, clip_of(promise, {{2.0, 3.19}, {3.7, 5.2}}),
       {{"containment_checked", 1}, {"containment_missing", 1}}},
      {"a promise the lines do not carry", &one_file, clip_of("Something never said.", {{2.0, 5.2}}),
       {{"containment_unverifiable", 1}}},
      {"end 0.01 s into a word", &one_file, clip_of("", {{12.0, 12.41}}, 3, 3), {}},
      {"end 0.03 s into a word", &one_file, clip_of("", {{12.0, 12.43}}, 3, 3), {{"tail_flow", 1}}},
      {"end on the next word's start", &one_file, clip_of("", {{12.0, 12.4}}, 3, 3),
       {{"tail_ends_on_next_word", 1}}},
      {"end inside a word at a measured tail", &one_file, with_edge(clip_of("", {{12.0, 12.43}}, 3, 3), tail_fix),
       {{"stamp_contradictions", 1}}},
      {"interviewer 1.0 s of 10 s", &one_file, clip_of("", {{5.0, 15.0}}, 1, 3), {}},
      {"interviewer 1.2 s of 10 s", &long_question, clip_of("", {{5.0, 15.0}}, 1, 3),
       {{"interviewer_overlap", 1}}},
      {"interviewer at a soundbite's edge", &long_question, clip_of("", {{10.5, 13.19}}, 2, 3, "★ Soundbites"),
       {{"interviewer_overlap", 1}}},
      {"interviewer in a stored window", &long_question,
       stored(clip_of("", {{10.5, 13.19}}, 2, 3, "★ Soundbites")), {{"interviewer_overlap", 1}}},
      {"interviewer at a select's edge", &long_question, clip_of("", {{10.5, 13.19}}, 2, 3),
       {{"interviewer_overlap", 1}}},
  };
  // The counters tell which check fired; the reference file holds the wording of each case.
  Golden golden("parity_audit_text.txt");
  for (const auto& c : cases) {
    Json moved = c.moved;
    moved["clips"] = 1;
    // The offline tail is added here, so the table lists the text counters only.
    moved["audio_unheard"] = 1;
    const auto r = run_audit({c.clip}, *c.groups);
    EXPECT_EQ(counters(r), counts(moved)) << c.name;
    golden.add(c.name, r.lines);
  }
  golden.check();
}

TEST(ParityAudit, PromisedWordSlackAndEdgeEvidence) {
  const auto clip = clip_of("", {{2.0, 3.0}, {5.0, 6.0}});
  struct Case {
    double start, end;
    bool missing;
  } cases[] = {{1.75, 3.25, false}, {1.74, 2.5, true}, {2.9, 3.26, true}, {4.75, 6.25, false}, {3.1, 4.9, true}};
  for (const auto& c : cases)
    EXPECT_EQ(promised_word_missing(clip, {"w", c.start, c.end}), c.missing) << c.start << "–" << c.end;
  // With no pieces there is nothing a word could fit into, so it is missing.
  EXPECT_TRUE(promised_word_missing(clip_of("", {}), {"w", 2.0, 2.5}));
  const std::vector<PromisedWord> words{{"we", 0, 1}, {"walked", 1, 2}};
  EXPECT_EQ(word_texts(words), "we walked");

  // The edge log is shared by the whole process. It is cleared first so that earlier records
  // cannot match, and last so that these do not reach another test.
  align::clear_edge_checks_for_export(false);
  auto bite = edge_of(align::EdgeKind::end_later, 1.0, 2.0, 1.0, 2.5);
  bite.caller_tag = align::k_edge_caller_bite;
  auto first = edge_of(align::EdgeKind::start_later, 1.0, 2.0, 1.2, 2.0);
  auto second = first;
  // Same window as `first` but a different kind, which shows which of the two the lookup returns.
  second.kind = align::EdgeKind::start_earlier;
  {
    // Log writes need the mutex. The block lets go of it before the lookups start.
    std::lock_guard lock(align::edge_check_mutex());
    align::edge_check_state().log = {bite, first, second};
  }
  EXPECT_FALSE(find_edge_evidence("g1", true, 1.0, 2.5));  // a soundbite's, not a select's
  // The same window is found once a soundbite is asked for. It matches the result, 1.0–2.5, and
  // not the requested 1.0–2.0.
  ASSERT_TRUE(find_edge_evidence("g1", false, 1.0, 2.5));
  // Both ends are 0.0005 s off and still match; 0.0015 s off, as tested below, does not. Resolved
  // times may therefore differ by rounding but not by much more.
  const auto found = find_edge_evidence("g1", true, 1.2005, 1.9995);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, align::EdgeKind::start_later);  // the first that matches
  EXPECT_FALSE(find_edge_evidence("g1", true, 1.2015, 2.0));
  EXPECT_FALSE(find_edge_evidence("g2", true, 1.2, 2.0));
  align::clear_edge_checks_for_export(false);
}

TEST(ParityAudit, TailSpeechSummary) {
  std::vector<std::string> lines;
  // Bo is given first and Ana's tails are out of order, to show that subjects come out by name and
  // tails by level, lowest first. Only three are named: the tail at 7.0 dB is counted among Ana's
  // four but not listed.
  summarize_tail_speech({{"Bo", "Bo ★ Selects #0", 1.0},
                         {"Ana", "Ana ★ Selects #2", 6.04},
                         {"Ana", "Ana ★ Soundbites #0", -1.5},
                         {"Ana", "Ana ★ Selects #0", 2.0},
                         {"Ana", "Ana ★ Selects #1", 7.0}},
                        1, lines);
  ASSERT_EQ(lines.size(), 2u);
  // The total is printed as passed in, which is why it reads "4 of 1" here. Levels are rounded to
  // one decimal and signed, so 6.04 becomes +6.0.
  EXPECT_EQ(lines[0], "PARITY — Ana: SPEECH CONTINUES PAST THE CUT on 4 of 1 shipped clip tail — the 0.35s after the "
                      "out-point measures within 8 dB of the speech around it. Tightest: Ana ★ Soundbites #0 (-1.5 dB), "
                      "Ana ★ Selects #0 (+2.0 dB), Ana ★ Selects #2 (+6.0 dB). The sentences are complete; the "
                      "deliveries are not.");
  EXPECT_TRUE(lines[1].starts_with("PARITY — Bo: SPEECH CONTINUES PAST THE CUT on 1 of 1 shipped clip tail —"));
}

// The real measurements, counted.
struct CountedListening {
  // Held by pointer so that the lambda and any copy of the listening keep adding to the same
  // number. It must stay declared before `listening`, whose initialiser copies it.
  std::shared_ptr<size_t> count = std::make_shared<size_t>(0);
  AuditListening listening{[n = count](const std::string& path, double start, double duration) {
    ++*n;
    return export_::mean_volume(path, start, duration);
  }};
  size_t runs() const { return *count; }
};

TEST(ParityAudit, TailLevelsAndTheProcessCache) {
  test::TempDir dir;
  CountedListening heard;
  const fs::path media = dir / "levels.wav";
  // Each 5 s stretch: 4 s of speech level, then the level past the cut at 4 s.
  test::write_levels(media, {{4, -20}, {1, -25}, {4, -30}, {1, -40}, {4, -25}, {1, -50}});
  const std::vector<ExportGroup> groups{ana({{media.string(), 0.0, 15.0}}, 11.0, false)};
  struct Case {
    const char* name;
    AuditClip clip;
    Json moved;
  } cases[] = {
      {"5 dB below: speech goes on", clip_of("", {{0.5, 4.0}}), {{"audio_tail_speech", 1}}},
      {"10 dB below at -40 dB: inconclusive", clip_of("", {{5.5, 9.0}}), {{"inconclusive", 1}}},
      {"25 dB below at -50 dB: clean", clip_of("", {{10.5, 14.0}}), {{"audio_clean", 1}}},
  };
  Golden golden("parity_audit_tails.txt");
  std::vector<AuditClip> all;
  for (const auto& c : cases) {
    Json moved = c.moved;
    moved["clips"] = 1;
    // One cut is one probe region, yet it takes two measurements: the speech before it and the
    // tail after it.
    moved["audio_probe_regions"] = 1;
    const size_t before = heard.runs();
    const auto r = run_audit({c.clip}, groups, heard.listening);
    EXPECT_EQ(counters(r), counts(moved)) << c.name;
    EXPECT_EQ(heard.runs() - before, 2u) << c.name;
    golden.add(c.name, r.lines);
    all.push_back(c.clip);
    // Numbers the clips 0 to 2 so that their lines can be told apart in the joint run.
    all.back().number = all.size() - 1;
  }
  // A later audit in the process hears the same tails from the cache.
  const size_t before = heard.runs();
  auto sink = ProgressSink{false, std::make_shared<PhaseLog>()};
  // The verdicts are the same as before, but no probe region is counted: a tail taken from the
  // cache costs nothing towards that number.
  const auto again = run_audit(all, groups, heard.listening, sink);
  EXPECT_EQ(heard.runs(), before);
  EXPECT_EQ(counters(again), counts({{"clips", 3}, {"audio_tail_speech", 1}, {"inconclusive", 1}, {"audio_clean", 1}}));
  golden.add("the three again", again.lines);
  // The text check runs over all clips before any listening starts, so the log holds three text
  // entries and then three audio ones.
  std::vector<PhaseLogEntry> phases;
  for (uint64_t i = 1; i <= 3; ++i) phases.push_back({"audit_text", i, 3});
  for (uint64_t i = 1; i <= 3; ++i) phases.push_back({"audit_audio", i, 3});
  EXPECT_EQ(sink.phase_log->entries(), phases);
  golden.check();
}

TEST(ParityAudit, OfflineMediaIsHeardOnceBackAndAReplacedFileAfresh) {
  test::TempDir dir;
  const fs::path media = dir / "roll.wav";
  const std::vector<ExportGroup> groups{ana({{media.string(), 0.0, 5.0}}, 11.0, false)};
  const auto clip = clip_of("", {{0.5, 4.0}});
  // The file does not exist yet. The cut counts as unheard without a probe region, because nothing
  // was measured.
  auto offline = run_audit({clip}, groups);
  EXPECT_EQ(counters(offline), counts({{"clips", 1}, {"audio_unheard", 1}}));
  ASSERT_EQ(offline.lines.size(), 2u);
  EXPECT_EQ(offline.lines[0], "INFO — PARITY — the audio tier could not listen to 1 clip boundary — the media is "
                              "offline, unreadable, or no single file covers the cut. Nothing is wrong with the "
                              "export; it simply was not heard.");

  // Present but unreadable: measured, failed, and not kept.
  test::write_text(media, "not audio");
  EXPECT_EQ(counters(run_audit({clip}, groups)), counts({{"clips", 1}, {"audio_unheard", 1}, {"audio_probe_regions", 1}}));

  fs::remove(media);
  // The body is at -25 dB and the tail 25 dB lower, which is clean. It also proves that neither
  // earlier failure was remembered.
  test::write_levels(media, {{4, -25}, {1, -50}});
  EXPECT_EQ(counters(run_audit({clip}, groups)), counts({{"clips", 1}, {"audio_clean", 1}, {"audio_probe_regions", 1}}));
  // The file is unchanged, so the verdict is kept and the probe region is gone from the counters.
  EXPECT_EQ(counters(run_audit({clip}, groups)), counts({{"clips", 1}, {"audio_clean", 1}}));

  // Another recording under the same name is listened to again.
  fs::remove(media);
  // Only 4 dB lies between body and tail now, so a verdict kept under the path alone would wrongly
  // stay clean. The tail stretch is also longer, which gives the file another size.
  test::write_levels(media, {{4, -20}, {1.5, -24}});
  EXPECT_EQ(counters(run_audit({clip}, groups)),
            counts({{"clips", 1}, {"audio_tail_speech", 1}, {"audio_probe_regions", 1}}));
}

// Here the file stays the same while the measurement fails once and then works, so only the
// handling of the failure can make the second audit listen again.
TEST(ParityAudit, AFailedMeasurementIsNotKept) {
  test::TempDir dir;
  const fs::path media = dir / "roll.wav";
  test::write_text(media, "unchanged between the audits");
  const std::vector<ExportGroup> groups{ana({{media.string(), 0.0, 5.0}}, 11.0, false)};
  bool fail = true;
  size_t calls = 0;
  AuditListening listening;
  listening.mean_volume = [&](const std::string&, double, double duration) -> std::optional<double> {
    ++calls;
    if (fail) return std::nullopt;
    // The 4 s request is the speech before the cut and the other is the tail, 25 dB below it,
    // which gives a clean verdict.
    return duration == 4.0 ? -25.0 : -50.0;
  };
  const auto clip = clip_of("", {{0.5, 4.0}});
  EXPECT_EQ(counters(run_audit({clip}, groups, listening)),
            counts({{"clips", 1}, {"audio_unheard", 1}, {"audio_probe_regions", 1}}));
  fail = false;
  calls = 0;
  EXPECT_EQ(counters(run_audit({clip}, groups, listening)),
            counts({{"clips", 1}, {"audio_clean", 1}, {"audio_probe_regions", 1}}));
  // Both levels are measured again; a remembered failure would have left this at zero.
  EXPECT_EQ(calls, 2u);
}

TEST(ParityAudit, SilentInteriorOfALongClip) {
  test::TempDir dir;
  const std::string words =
      "We walked down to the harbour before dawn, because the boats leave early in the season, and by the time the "
      "sun came up over the hills the whole quay was full of people carrying nets and crates and talking about the "
      "weather and the price of fish.";
  // Padding before the trim makes the speech exactly 11 s long however fast the voice talks. The
  // parts share one rate and channel count because sox joins them end to end. The test needs
  // espeak-ng and sox on the machine and stops here without them.
  ASSERT_EQ(test::sh(fmt::format("espeak-ng -w '{0}/talk.wav' \"{1}\" && "
                                 "sox '{0}/talk.wav' -r 48000 -c 1 -b 16 '{0}/speech.wav' pad 0 12 trim 0 11 && "
                                 "sox -n -r 48000 -c 1 -b 16 '{0}/quiet.wav' trim 0 5 && "
                                 "sox -n -r 48000 -c 1 -b 16 '{0}/end.wav' trim 0 4 && "
                                 "sox '{0}/speech.wav' '{0}/quiet.wav' '{0}/speech.wav' '{0}/end.wav' '{0}/long.wav'",
                                 dir.path().string(), words)),
            0);
  // Speech 0–11 s, silence 11–16 s, speech 16–27 s, silence to 31 s; the samples fall at 7.25,
  // 14 and 20.75 s, the second in the silence.
  const std::vector<ExportGroup> groups{ana({{(dir / "long.wav").string(), 0.0, 31.0}}, 11.0, false)};
  // The clip is 27 s long and is sampled at its quarters, 6.75 s apart: 0.5 + 6.75 = 7.25, then 14
  // and 20.75. With the tail at 27.5 s that makes the four probe regions expected below.
  const auto r = run_audit({clip_of("", {{0.5, 27.5}})}, groups);
  EXPECT_EQ(counters(r), counts({{"clips", 1}, {"audio_interior_silence", 1}, {"audio_clean", 1},
                                 {"audio_probe_regions", 4}}));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], "PARITY — Ana ★ Selects #0: 1 of 3 interior sample inside this 27.0s clip measure as SILENCE "
                        "— dead air the transcript does not show (its words are stamped back to back).");
}

TEST(ParityAudit, ProbeCeiling) {
  test::TempDir dir;
  const fs::path media = dir / "roll.wav";
  // The file has to exist, or the cuts would count as offline. Its content does not matter, as
  // both measurements are replaced below.
  test::write_text(media, "never read");
  const std::vector<ExportGroup> groups{ana({{media.string(), 0.0, 1000.0}}, 11.0, false)};
  std::vector<AuditClip> clips;
  for (int i = 0; i < 401; ++i) {
    // Half-second clips one second apart, so every cut is at a time of its own and none can be
    // answered from the cache.
    clips.push_back(clip_of("", {{5.0 + i, 5.5 + i}}));
    clips.back().number = i;
  }
  size_t calls = 0;
  std::vector<double> measured_at;
  AuditListening counting;
  counting.mean_volume = [&](const std::string&, double start, double duration) -> std::optional<double> {
    ++calls;
    // Keeps the start of the speech measurement only, giving one entry per cut instead of two.
    if (duration == 4.0) measured_at.push_back(start);
    return duration == 4.0 ? -20.0 : -70.0;
  };
  counting.gap_silence = [&](const std::string&, double, double) {
    ADD_FAILURE() << "no clip here is long enough for interior samples";
    return GapLoudness{};
  };
  auto sink = ProgressSink{false, std::make_shared<PhaseLog>()};
  const auto r = run_audit(clips, groups, counting, sink);
  // The clip past the ceiling is in no audio counter, not even the unheard one; the INFO line
  // checked below is what reports it.
  EXPECT_EQ(counters(r), counts({{"clips", 401}, {"audio_clean", 400}, {"audio_probe_regions", 400}}));
  // 400 regions at two measurements each.
  EXPECT_EQ(calls, 800u);
  ASSERT_EQ(measured_at.size(), 400u);
  // The 400th clip has i = 399 and ends at 5.5 + 399 = 404.5.
  EXPECT_DOUBLE_EQ(measured_at.back(), 404.5 - 4.0);  // the 400th clip's tail; the 401st is never measured
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[r.lines.size() - 2], "INFO — PARITY — the audio tier stopped after 400 probe regions (its ceiling) — "
                                         "the clips after that point were not listened to.");
  const auto phases = sink.phase_log->entries();
  // 401 text entries and 401 audio entries: progress still runs to the end after the ceiling is
  // reached, so a progress display does not stop short.
  ASSERT_EQ(phases.size(), 802u);
  EXPECT_EQ(phases.back(), (PhaseLogEntry{"audit_audio", 401, 401}));
}

// The writers' inputs for one interview: a hero card with a select, a soundbite, one suppressed
// and one unverifiable soundbite, on speech made with espeak-ng.
struct HeroExport {
  test::TempDir dir;
  std::vector<ExportGroup> groups;
  ReportCards cards;
  ExportTimelineState state;

  HeroExport() {
    // A constructor cannot use the ASSERT macros, so a failed command is reported here and the
    // set-up carries on. The speech is padded to 30 s; its real word times are not used, as ana()
    // brings its own.
    EXPECT_EQ(test::sh(fmt::format("espeak-ng -w '{0}/talk.wav' \"What happened? We walked down to the harbour at "
                                   "dawn. Really? The boats were already gone.\" && "
                                   "sox '{0}/talk.wav' -r 48000 -c 1 -b 16 '{0}/ana.wav' pad 0 30 trim 0 30",
                                   dir.path().string())),
              0);
    groups = {ana({{(dir / "ana.wav").string(), 0.0, 30.0}})};
    ExportCard hero{"hero-quotes", "Hero quotes", "hero", {}};
    CardEntry select;
    select.group_id = "g1";
    select.lines = {1, 1};
    select.summary = "the walk to the harbour";
    select.select_text = "We walked down to the harbour at dawn.";
    select.select_start = 2.0;
    select.select_end = 5.2;
    select.select_source = "user";
    CardEntry bite;
    bite.group_id = "g1";
    bite.lines = {3, 3};
    bite.summary = "the boats had gone";
    bite.soundbite_text = "The boats were already gone.";
    bite.soundbite_start = 12.0;
    bite.soundbite_end = 14.0;
    // Copied from the soundbite and then moved to the first answer. The flag keeps it from
    // shipping, and the audit counts it as a suppressed window.
    CardEntry suppressed = bite;
    suppressed.lines = {1, 1};
    suppressed.soundbite_text = "We walked down to the harbour at dawn.";
    suppressed.soundbite_start = 2.0;
    suppressed.soundbite_end = 5.2;
    suppressed.bite_suppressed = true;
    suppressed.bite_suppress_reason = "interviewer_line";
    CardEntry unverifiable = bite;
    unverifiable.lines = {0, 0};
    unverifiable.soundbite_text = "What happened?";
    unverifiable.soundbite_start = 0.0;
    unverifiable.soundbite_end = 1.0;
    unverifiable.bite_unverifiable = true;
    unverifiable.off_interview = true;
    hero.entries = {select, bite, suppressed, unverifiable};
    cards.cards = {hero};
    // Comes last because the state is built from the groups; changing the groups afterwards would
    // leave it out of step.
    state = register_group_assets(groups, 25.0);
  }
};

TEST(ParityAudit, HeroCardOfAnExport) {
  // The clips collected first must carry no edge record, so the log has to be empty before the
  // export is built.
  align::clear_edge_checks_for_export(false);
  HeroExport ex;
  const auto clips = collect_audit_clips(ex.groups, ex.cards, ex.state);
  ASSERT_GE(clips.size(), 2u);
  EXPECT_EQ(clips.front().card, "★ Selects");
  EXPECT_EQ(clips.front().promise, "We walked down to the harbour at dawn.");
  EXPECT_EQ(clips.back().card, "★ Soundbites");
  for (const auto& c : clips) EXPECT_FALSE(c.edge);

  // The edge check re-measured the select's head: the audit finds its outcome by the window the
  // writers resolved.
  const CardEntry& row = ex.cards.cards.front().entries.front();
  std::vector<std::string> notes;
  // Resolves the select as the writers do. The lookup compares result times, so the record logged
  // below needs this resolved window and not the card's raw 2.0–5.2.
  const auto resolved = resolve_transcript_lines(row, ex.groups, ex.state, 0, notes, std::pair{2.0, 5.2});
  ASSERT_TRUE(resolved);
  {
    std::lock_guard lock(align::edge_check_mutex());
    align::edge_check_state().log.push_back(edge_of(align::EdgeKind::start_later, 2.0, 5.2,
                                                    resolved->window_start_secs, resolved->window_end_secs));
  }
  // Edge records are looked up while the clips are collected, so the first list stays as it was
  // and a new one is needed to see the change.
  const auto again = collect_audit_clips(ex.groups, ex.cards, ex.state);
  ASSERT_EQ(again.size(), clips.size());
  EXPECT_TRUE(again.front().edge);

  auto sink = ProgressSink{false, std::make_shared<PhaseLog>()};
  const auto r = audit_export_parity(ex.groups, ex.cards, ex.state, sink);
  EXPECT_EQ(r.clips, clips.size());
  EXPECT_EQ(r.suppressed_windows, 1u);
  EXPECT_EQ(r.window_unverifiable, 1u);
  size_t text_events = 0, audio_events = 0;
  // Anything that is not a text phase is counted as audio, so an unexpected phase name would show
  // up as too many audio events.
  for (const auto& p : sink.phase_log->entries()) (p.phase == "audit_text" ? text_events : audio_events)++;
  EXPECT_EQ(text_events, clips.size());
  EXPECT_EQ(audio_events, clips.size());
  Golden golden("parity_audit_hero.txt");
  golden.add("hero card", r.lines);
  golden.check();
  align::clear_edge_checks_for_export(false);
}

TEST(ParityAudit, NoHeroCardGivesOnlyTheClosingLine) {
  HeroExport ex;
  // The cards and their entries stay; only the id changes. That alone leaves the audit with no
  // clips, and the suppressed and unverifiable soundbites are not counted either.
  ex.cards.cards.front().id = "q-1";
  auto sink = ProgressSink{false, std::make_shared<PhaseLog>()};
  const auto r = audit_export_parity(ex.groups, ex.cards, ex.state, sink);
  EXPECT_EQ(counters(r), counts(Json::object()));
  EXPECT_EQ(r.lines, std::vector<std::string>{
                         "INFO — PARITY — audit complete — 0 shipped clips checked: 0 text containment, 0 tail flow, 0 "
                         "interviewer overlap, 0 audio (0 clean, 0 inconclusive, 0 not listened to). 0 unverifiable "
                         "promises (0 named by the panel, 0 by this walk). 0 probe regions."});
  // With no clips there is no progress to report, so not even an empty phase is logged.
  EXPECT_TRUE(sink.phase_log->entries().empty());
}

}  // namespace
}  // namespace tobrel::export_
