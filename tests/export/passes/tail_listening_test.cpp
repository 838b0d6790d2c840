#include "export/passes/tail_listening.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/test_support.hpp"
#include "export/passes/asset_registry.hpp"
#include "export/passes/clip_edges.hpp"
#include "process/process.hpp"
#include "transcription/sentence_rules.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// A group "g1" whose one sound file (a real path, placed at 0) lasts `duration` seconds, with
// one subject word every second from 0: (k, k + 0.5).
ExportGroup timed_group(const fs::path& file, double duration, int words) {
  std::string lines;
  for (int k = 0; k < words; ++k) {
    if (k) lines += ',';
    lines += fmt::format(R"({{"start_secs":{0},"end_secs":{0}.5,"text":"w","words":[)"
                         R"({{"text":"w","start_secs":{0},"end_secs":{0}.5}}]}})",
                         k);
  }
  auto g = test::interview(lines);
  ExportFile f;
  f.path = file.string();
  f.filename = file.filename().string();
  f.file_type = "audio";
  f.duration_secs = duration;
  g.files.push_back(f);
  ExportFileOffset o;
  o.file_path = f.path;
  o.placement_method = PlacementMethod::audio_match;
  g.file_offsets.push_back(o);
  return g;
}

// The roll's sound file: the pass only needs a path that exists, the listening is stood in for.
fs::path roll_file(const test::TempDir& dir) {
  const fs::path file = dir / "roll.wav";
  std::ofstream(file) << "x";
  return file;
}

// Stands in for the listening and counts its calls.
struct CountingMeasurer {
  int calls = 0;
  TailListening answer{TailOutcome::no_quiet_window, std::nullopt};
  TailMeasurer fn() {
    return [this](const std::string&, double, double, double) {
      ++calls;
      return answer;
    };
  }
};

uint64_t measurement_count() {
  uint64_t n = 0;
  with_audio_tail_state([&](AudioTailState& s) { n = s.measurement_count; });
  return n;
}
bool ceiling_reached() {
  bool b = false;
  with_audio_tail_state([&](AudioTailState& s) { b = s.ceiling_reached; });
  return b;
}

TEST(TailListening, Verdicts) {
  constexpr const char* lines = R"(
    {"start_secs":10,"end_secs":12,"text":"a b","words":[
      {"text":"a","start_secs":10,"end_secs":11},{"text":"b","start_secs":11.96,"end_secs":12}]},
    {"start_secs":14,"end_secs":15,"text":"c","words":[{"text":"c","start_secs":14,"end_secs":14.6}]},
    {"start_secs":15,"end_secs":16,"text":"d","words":[{"text":"d","start_secs":15.5,"end_secs":15.5},
      {"text":"[laughs]","start_secs":15.6,"end_secs":15.9}]},
    {"start_secs":17.4,"end_secs":18,"text":"e","words":[{"text":"e","start_secs":17.4,"end_secs":18}]})";
  const auto g = test::interview(lines);
  struct Case {
    double t;
    uint8_t want;
  };
  const Case cases[] = {
      {11.0, 0},   // "b" starts 0.96 s after the cut
      {11.5, 0},   // "b" starts 0.46 s after the cut
      {12.0, 1},   // a word squeezed onto the end of a two-second line, 2 s before "c"
      {14.6, 3},   // ordinary timing, the next spoken word 2.4 s away (the zero-length "d" is not spoken)
      {16.0, 1},   // the last speakable word has no duration
      {18.0, 2},   // nothing is said after it
      {9.0, 3},    // no word before it
      {std::numeric_limits<double>::quiet_NaN(), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(tail_listen_verdict(g, c.t), c.want) << c.t;
  EXPECT_EQ(tail_listen_verdict(ExportGroup{}, 12.0), 3);
}

TEST(TailListening, CutsThatAreNotMeasured) {
  test::TempDir dir;
  const fs::path file = roll_file(dir);
  auto g = timed_group(file, 1000, 60);
  g.transcript->lines[31].words[0] = {"w", 32.9, 33.4};  // 2.4 s after the word ending at 30.5
  g.transcript->lines[32].words[0] = {"w", 33.5, 34.0};
  const auto state = register_group_assets({g}, 25.0);
  clear_tail_registry();
  CountingMeasurer fake;
  struct Case {
    const char* label;
    double end, limit;
  };
  const Case cases[] = {
      {"the next word 2.4 s after the cut", 30.5, 1e9},
      {"a limit 0.15 s after the cut", 20.6, 20.75},
      {"a cut 3 s into its file", 2.6, 1e9},
      {"a cut past every file", 2000.6, 1e9},
  };
  for (const auto& c : cases) EXPECT_EQ(extend_tail_by_listening(g, state, c.end, c.limit, fake.fn()), c.end) << c.label;
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(measurement_count(), 0u);
  fs::remove(file);  // metadata unreadable: nothing is measured either
  EXPECT_EQ(extend_tail_by_listening(g, state, 20.6, 1e9, fake.fn()), 20.6);
  EXPECT_EQ(fake.calls, 0);
}

TEST(TailListening, CeilingCacheAndRegisteredTails) {
  test::TempDir dir;
  const fs::path file = roll_file(dir);
  const auto g = timed_group(file, 1000, 300);
  const auto state = register_group_assets({g}, 25.0);
  CountingMeasurer fake;
  fake.answer = {TailOutcome::quiet_point, TailMeasure{0.2, -40, -20}};

  clear_tail_registry();  // an earlier export measures the cut at 5.6
  EXPECT_NEAR(extend_tail_by_listening(g, state, 5.6, 1e9, fake.fn()), 5.8, 1e-9);
  EXPECT_EQ(fake.calls, 1);

  clear_tail_registry();  // this export
  fake.answer = {TailOutcome::no_quiet_window, std::nullopt};
  for (int k = 10; k < 210; ++k) EXPECT_EQ(extend_tail_by_listening(g, state, k + 0.6, 1e9, fake.fn()), k + 0.6);
  EXPECT_EQ(fake.calls, 201);
  EXPECT_FALSE(ceiling_reached());
  EXPECT_EQ(extend_tail_by_listening(g, state, 210.6, 1e9, fake.fn()), 210.6);  // the 201st
  EXPECT_EQ(fake.calls, 201);
  EXPECT_TRUE(ceiling_reached());
  // Answered from the cache without counting, and registered for this export.
  EXPECT_NEAR(extend_tail_by_listening(g, state, 5.6, 1e9, fake.fn()), 5.8, 1e-9);
  EXPECT_EQ(fake.calls, 201);
  EXPECT_EQ(measurement_count(), 200u);
  EXPECT_TRUE(span_registry_contains("g1", 5.85));

  // A registered tail: its start gets its new end again, without listening; any other end inside
  // it (or up to 0.1 s past it) comes back as it is.
  const double again[][2] = {{5.6, 5.8}, {5.6005, 5.8}, {5.7, 5.7}, {5.89, 5.89}};
  for (const auto& [end, want] : again) EXPECT_NEAR(extend_tail_by_listening(g, state, end, 1e9, fake.fn()), want, 1e-9);
  EXPECT_EQ(fake.calls, 201);

  // What could not be measured is not kept: the next export listens again.
  clear_tail_registry();
  fake.answer = {TailOutcome::unmeasured, std::nullopt};
  EXPECT_EQ(extend_tail_by_listening(g, state, 250.6, 1e9, fake.fn()), 250.6);
  EXPECT_EQ(extend_tail_by_listening(g, state, 250.6, 1e9, fake.fn()), 250.6);
  EXPECT_EQ(fake.calls, 203);
  EXPECT_EQ(measurement_count(), 2u);
  clear_tail_registry();
}

// The registry is looked up near the time asked: a long tail, a tail of another group and one
// with no end still answer as a reading of every tail would.
TEST(TailListening, RegisteredTailsFoundNearTheirTime) {
  test::TempDir dir;
  const fs::path file = roll_file(dir);
  const auto g = timed_group(file, 1000, 10);
  const auto state = register_group_assets({g}, 25.0);
  CountingMeasurer fake;
  clear_tail_registry();
  register_tail_span("g1", TailSpan{5.6, 5.8, -40, -20, 0});
  register_tail_span("g1", TailSpan{100, 140, -40, -20, 0});
  register_tail_span("g0", TailSpan{300, 300.5, -40, -20, 0});
  struct Case {
    const char* group;
    double t;
    bool inside;
  };
  const Case cases[] = {
      {"g1", 5.6, true},    {"g1", 5.5999, false}, {"g1", 5.9, true},     {"g1", 5.92, false},
      {"g1", 99.9, false},  {"g1", 120.0, true},   {"g1", 140.1, true},   {"g1", 140.11, false},
      {"g1", 300.2, false}, {"g0", 300.2, true},   {"g3", 5.7, false},
  };
  for (const auto& c : cases) EXPECT_EQ(span_registry_contains(c.group, c.t), c.inside) << c.group << " " << c.t;
  // A tail's start, within a millisecond, gets its end again; a time inside it comes back as it is.
  const double again[][2] = {{100.0009, 140}, {99.9995, 140}, {120, 120}, {5.6005, 5.8}, {140.05, 140.05}};
  for (const auto& [end, want] : again) EXPECT_EQ(extend_tail_by_listening(g, state, end, 1e9, fake.fn()), want) << end;
  EXPECT_EQ(fake.calls, 0);
  register_tail_span("g2", TailSpan{50, std::numeric_limits<double>::infinity(), -40, -20, 0});
  for (const auto& c : cases) EXPECT_EQ(span_registry_contains(c.group, c.t), c.inside) << c.group << " " << c.t;
  EXPECT_TRUE(span_registry_contains("g2", 1e7));
  EXPECT_FALSE(span_registry_contains("g2", 49.9));
  // A clear forgets the long tail's length along with the tails.
  clear_tail_registry();
  register_tail_span("g1", TailSpan{5.6, 5.8, -40, -20, 0});
  EXPECT_FALSE(span_registry_contains("g1", 120.0));
  EXPECT_TRUE(span_registry_contains("g1", 5.7));
  clear_tail_registry();
}

// With the index the word lookups are searches; they answer as the word-by-word reading does on
// overlapping words, equal ends of the interviewer's and the subject's words, untimed words and
// times on every edge.
TEST(TailListening, IndexedWordLookupsAnswerAsTheReadingDoes) {
  constexpr const char* lines = R"(
    {"start_secs":1,"end_secs":3,"text":"a b","words":[
      {"text":"a","start_secs":1,"end_secs":2.5},{"text":"b","start_secs":2.98,"end_secs":3}]},
    {"is_interviewer":true,"start_secs":1.5,"end_secs":2.2,"text":"q","words":[
      {"text":"q","start_secs":1.5,"end_secs":2.2}]},
    {"is_interviewer":true,"start_secs":10,"end_secs":11,"text":"r","words":[
      {"text":"r","start_secs":10,"end_secs":11}]},
    {"start_secs":10.2,"end_secs":11,"text":"s","words":[{"text":"s","start_secs":10.2,"end_secs":11}]},
    {"start_secs":11.3,"end_secs":12,"text":"t","words":[{"text":"t","start_secs":11.3,"end_secs":12}]},
    {"start_secs":20.2,"end_secs":21,"text":"u","words":[{"text":"u","start_secs":20.2,"end_secs":21}]},
    {"is_interviewer":true,"start_secs":20,"end_secs":21,"text":"v","words":[
      {"text":"v","start_secs":20,"end_secs":21}]},
    {"start_secs":21.2,"end_secs":23,"text":"w","words":[{"text":"w","start_secs":21.2,"end_secs":22}]},
    {"start_secs":28,"end_secs":30,"text":"x y","words":[
      {"text":"x","start_secs":28,"end_secs":29.96},{"text":"y","start_secs":29.97,"end_secs":30}]},
    {"start_secs":29.5,"end_secs":30,"text":"z","words":[{"text":"z","start_secs":29.5,"end_secs":30}]},
    {"start_secs":31,"end_secs":32,"text":"...","words":[{"text":"...","start_secs":31,"end_secs":31.5},
      {"text":"[laughs]","start_secs":31.5,"end_secs":31.9},{"text":"n","start_secs":32,"end_secs":32},
      {"text":"late","start_secs":33,"end_secs":32.5},{"text":"nan","start_secs":33,"end_secs":34}]},
    {"start_secs":35,"end_secs":36,"text":"last","words":[{"text":"last","start_secs":35,"end_secs":36}]})";
  std::vector<ExportGroup> groups{test::interview(lines)};
  auto& words = groups[0].transcript->lines[10].words;
  words[4].end_secs = std::numeric_limits<double>::quiet_NaN();
  const ExportGroup& g = groups[0];
  std::vector<double> times{0.0, 15.0, 40.0};
  for (const auto& line : g.transcript->lines)
    for (const auto& w : line.words)
      for (const double edge : {w.start_secs, w.end_secs})
        for (const double d : {0.0, 1e-9, 2e-9, 0.001, 0.02, 0.0201, 0.3})
          for (const double t : {edge - d, edge + d}) times.push_back(t);
  std::vector<std::pair<double, uint8_t>> read;
  for (const double t : times) read.emplace_back(tail_breath_limit(g, t), tail_listen_verdict(g, t));
  const SpokenWordIndex index(groups);
  for (size_t k = 0; k < times.size(); ++k) {
    const double t = times[k];
    if (std::isnan(read[k].first)) {
      EXPECT_TRUE(std::isnan(tail_breath_limit(g, t))) << t;
    } else {
      EXPECT_EQ(tail_breath_limit(g, t), read[k].first) << t;
    }
    EXPECT_EQ(tail_listen_verdict(g, t), read[k].second) << t;
  }
  // Equal ends: the word first in the transcript decides. The interviewer's "r" comes first, so
  // a cut inside it stays; the subject's "u" comes first, so a cut there reaches 0.02 s short of "w".
  EXPECT_EQ(tail_breath_limit(g, 10.5), 10.5);
  EXPECT_NEAR(tail_breath_limit(g, 20.5), 21.18, 1e-9);
  // "y" and "z" end together; "y" comes first, a word squeezed onto the end of a two-second line.
  EXPECT_EQ(tail_listen_verdict(g, 30.0), 1);
}

// Exports running at once share the count: never more than 200 new measurements between clears.
TEST(TailListening, TheCeilingHoldsAcrossThreads) {
  test::TempDir dir;
  const fs::path file = roll_file(dir);
  const auto g = timed_group(file, 1000, 400);
  const auto state = register_group_assets({g}, 25.0);
  clear_tail_registry();
  std::atomic<int> calls = 0;
  const TailMeasurer fake = [&](const std::string&, double, double, double) {
    ++calls;
    return TailListening{TailOutcome::no_quiet_window, std::nullopt};
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 6; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) extend_tail_by_listening(g, state, 10 + k * 50 + i + 0.6, 1e9, fake);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 200);
  EXPECT_EQ(measurement_count(), 200u);
  EXPECT_TRUE(ceiling_reached());
  clear_tail_registry();
}

// sox's RMS level in dB of [start, start + duration] of a file.
double sox_rms_db(const fs::path& file, double start, double duration) {
  auto r = process::run({"/usr/bin/sox", {file.string(), "-n", "trim", fmt::format("{:.6f}", start),
                                 fmt::format("{:.6f}", duration), "stats"}});
  const std::string text = r.err_text();
  const size_t at = text.find("RMS lev dB");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return 0;
  return std::stod(text.substr(at + 10));
}

TEST(TailListening, MeasuresASpokenTailOnRealAudio) {
  test::TempDir dir;
  const fs::path words = dir / "words.wav", speech = dir / "speech.wav", tail = dir / "tail.wav",
                 quiet = dir / "quiet.wav", take = dir / "take.wav";
  ASSERT_EQ(test::sh("espeak-ng -s 120 -w '" + words.string() + "' 'one two three four five six seven eight'"), 0);
  ASSERT_EQ(test::sh("sox '" + words.string() + "' -r 48000 -b 16 -c 1 '" + speech.string() + "' pad 0.5 0"), 0);
  auto length = process::run({"/usr/bin/soxi", {"-D", speech.string()}});
  ASSERT_TRUE(length.ok());
  const double cut = std::stod(length.out_text());
  ASSERT_GT(cut, 4.2);
  // The voice goes on 0.3 s past the last word at 3 dB under the speech, then drops 40 dB.
  const double reference = sox_rms_db(speech, cut - 4, 4);
  auto sine = [](double db) { return std::pow(10.0, (db + 10.0 * std::log10(2.0)) / 20.0); };
  ASSERT_EQ(test::sh(fmt::format("sox -D -n -r 48000 -b 16 -c 1 '{}' synth 0.3 sine 220 vol {}", tail.string(),
                                 sine(reference - 3))),
            0);
  ASSERT_EQ(test::sh(fmt::format("sox -D -n -r 48000 -b 16 -c 1 '{}' synth 2 sine 220 vol {}", quiet.string(),
                                 sine(reference - 40))),
            0);
  ASSERT_EQ(test::sh("sox -D '" + speech.string() + "' '" + tail.string() + "' '" + quiet.string() + "' '" +
                     take.string() + "'"),
            0);

  auto g = timed_group(take, cut + 2.3, 0);
  g.transcript->lines.push_back(TranscriptLine{});
  g.transcript->lines[0].words = {{"one", 0.5, 1.0}, {"eight.", cut - 0.6, cut}};
  const auto state = register_group_assets({g}, 25.0);
  clear_tail_registry();
  ASSERT_EQ(tail_listen_verdict(g, cut), 2);
  const double end = extend_tail_by_listening(g, state, cut, std::numeric_limits<double>::infinity());
  EXPECT_NEAR(end - cut, 0.3, 1e-9);  // the first window wholly past the tail

  TailSpan span;
  with_audio_tail_state([&](AudioTailState& s) {
    ASSERT_EQ(s.span_registry.size(), 1u);
    span = s.span_registry.begin()->second;
  });
  EXPECT_NEAR(span.start, cut, 1e-9);
  EXPECT_NEAR(span.end, end, 1e-9);
  EXPECT_EQ(span.onset_verdict, 2);
  EXPECT_NEAR(span.reference_db, reference, 0.2);
  EXPECT_NEAR(span.tail_db, sox_rms_db(take, cut + 0.3, 0.2), 0.2);
  clear_tail_registry();
}

TEST(TailListening, BiteWindowWidensWithinTheSpeech) {
  constexpr const char* lines = R"(
    {"start_secs":10,"end_secs":20,"text":"a b.","words":[
      {"text":"a","start_secs":10,"end_secs":12},{"text":"b.","start_secs":19,"end_secs":20}]})";
  constexpr const char* other_voice = R"({"start_secs":9.7,"end_secs":9.9,"classification":"likely_interviewer"})";
  const ExportTimelineState state;
  clear_tail_registry();
  struct Case {
    std::string speech_map;
    double start;
  };
  for (const auto& c : {Case{"", 9.84}, Case{other_voice, 9.9}}) {
    const auto g = test::interview(lines, c.speech_map);
    std::vector<std::string> notes;
    const auto [s, e] = refine_bite_window(g, state, notes, 10, 20, 25);
    EXPECT_NEAR(s, c.start, 1e-9);
    EXPECT_NEAR(e, 20.08, 1e-9);  // two frames; nothing is said after
    EXPECT_TRUE(notes.empty());
  }
  // The window ends on what the listening heard for it.
  const auto g = test::interview(lines);
  {
    std::lock_guard lock(align::edge_check_mutex());
    align::edge_check_state().verdicts[align::edge_key("g1", 9.84, 20.08)] = {align::EdgeKind::start_later, 10.02, 0};
  }
  std::vector<std::string> notes;
  EXPECT_EQ(refine_bite_window(g, state, notes, 10, 20, 25), (std::pair<double, double>{10.02, 20.08}));
  align::clear_edge_checks_for_export(false);
  // No frame rate: no widening.
  EXPECT_EQ(refine_bite_window(g, state, notes, 10, 20, 0), (std::pair<double, double>{10, 20}));
}

TEST(TailListening, CoverageNotesAndSpans) {
  EXPECT_DOUBLE_EQ(uncovered_secs({{1, 3}, {2, 5}}, 0, 6), 2.0);
  EXPECT_DOUBLE_EQ(uncovered_secs({{-5, 1}, {5, 9}}, 0, 6), 4.0);
  EXPECT_DOUBLE_EQ(uncovered_secs({}, 6, 0), 0.0);

  std::vector<std::string> notes;
  note_window_past_file("Ana", "a soundbite", "A001.mov", notes, 0.01, 0.01);
  EXPECT_TRUE(notes.empty());
  note_window_past_file("Ana", "a soundbite", "A001.mov", notes, 0.0, 0.03);
  note_window_past_file("Ana", "a soundbite", "A001.mov", notes, 0.3, 0.03);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "Ana: a soundbite runs past the end of \"A001.mov\" — 0.03s at the tail of speech is MISSING FROM THE CLIP. "
            "No single file covers this whole moment, so the window was cut back to the one chosen to cover it. "
            "Resolution: check this subject's sync placement, or move the segment boundary so the moment sits inside "
            "one clip.");
  EXPECT_NE(notes[1].find("— 0.30s at the head and 0.03s at the tail of speech"), std::string::npos);

  const auto g = test::interview(
      R"({"start_secs":6.2,"end_secs":7,"text":"x","words":[{"text":"x","start_secs":6.2,"end_secs":7}]})");
  const auto padded = pad_spans_within_bounds({{1, 2}, {3, 4}, {5, 6}, {7, 7}}, 2, 0.8, 6.3, g);
  ASSERT_EQ(padded.size(), 3u);  // the empty one dropped
  EXPECT_EQ(padded[0], (TimeSpan{0.8, 2}));
  EXPECT_EQ(padded[1], (TimeSpan{3, 4}));
  EXPECT_EQ(padded[2].first, 5);
  EXPECT_NEAR(padded[2].second, 6.18, 1e-9);  // 0.02 s short of the next word
  EXPECT_EQ(pad_spans_within_bounds({{1, 2}}, 0, 0, 9, ExportGroup{}), (std::vector<TimeSpan>{{0.5, 2.5}}));

}

// The warning names the moment by the label the media's own rate gives it: at 23.976, ten in the
// morning by the sync clock is 09:59:24:01, 36 s before what a whole 24 would call it.
TEST(TailListening, ManualOffsetThatCrossesATake) {
  const struct {
    double fps;
    double base;  // where the first take lies
    const char* label;
  } rows[] = {{25, 0.0, "00:00:12:00"}, {23.976, 35988.0, "09:59:24:01"}, {29.97, 3600.0, "01:00:08:12"}};
  for (const auto& r : rows) {
    ExportGroup g;
    g.id = "g1";
    g.subject_name = "Ana";
    for (auto [path, at, duration] : {std::tuple{"/a.mov", 0.0, 18.0}, std::tuple{"/b.mov", 11.0, 30.0}}) {
      ExportFile f;
      f.path = path;
      f.filename = std::string(path).substr(1);
      f.file_type = "video";
      f.duration_secs = duration;
      f.frame_rate = r.fps;
      g.files.push_back(f);
      ExportFileOffset o;
      o.file_path = path;
      o.offset_ms = (r.base + at) * 1000;
      o.placement_method = PlacementMethod::audio_match;
      g.file_offsets.push_back(o);
    }
    const auto state = register_group_assets({g}, r.fps);
    std::vector<std::string> notes;
    note_manual_offset_shift(g, state, notes, r.base + 12, r.base + 17);
    EXPECT_TRUE(notes.empty());
    g.lane_offsets_manual["\x1f" "a.mov"] = 20.0;
    note_manual_offset_shift(g, state, notes, r.base + 12, r.base + 17);
    ASSERT_EQ(notes.size(), 1u) << r.fps;
    EXPECT_TRUE(notes[0].starts_with(fmt::format(
        "Manual sync offset on \"a.mov\" (+20.0s, Ana at {}) is large enough to cross a file-coverage boundary — at "
        "the corrected position a different take (\"b.mov\") would cover this moment.",
        r.label)))
        << notes[0];
  }
}

}  // namespace
}  // namespace tobrel::export_
