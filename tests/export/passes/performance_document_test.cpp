/*
 * Builds whole performance documents from hand-made groups and checks, per script, group and file,
 * which lines are credited to the take. Helpers register files on the media timeline and write
 * transcripts with words at known seconds; build_performance_document then gives each file a time
 * window and matches script lines against what falls inside it. Without an AlignerState the
 * transcript is the only source; with a verified language the words come from the emission of the
 * file's channel, and the transcript adds neighbouring lines. Files must be placed before the
 * document is built, since the windows come from the registered assets.
 */
#include "export/passes/performance_document.hpp"

#include <gtest/gtest.h>

#include "export/passes/asset_registry.hpp"
#include "export/support/listening_kit.hpp"
#include "export/passes/perf_findall.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// The accepted labels begin with "spa" once surrounding blanks are cut and case is ignored. The
// code "es" is not accepted, nor is "español", which begins with "esp"; a missing label counts as
// not Spanish.
TEST(IsSpanishLanguage, Table) {
  for (const auto& [label, spanish] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"es", false}, {"Spanish", true}, {" spa ", true}, {"SPA-MX", true}, {"sp", false},
           {"\tSpa\n", true}, {"español", false}, {"", false}, {std::nullopt, false}}) {
    EXPECT_EQ(is_spanish_language(label), spanish) << label.value_or("(none)");
  }
}

ScriptRecord document_script(const std::string& id, const std::vector<std::string>& lines) {
  ScriptRecord s;
  s.id = id;
  s.title = "Title " + id;
  s.source = "document";
  for (size_t i = 0; i < lines.size(); ++i) s.lines.push_back({static_cast<uint32_t>(i + 1), lines[i]});
  return s;
}

ExportFile file_naming(const std::string& path, const std::vector<std::string>& script_ids) {
  ExportFile f;
  f.path = path;
  f.filename = fs::path(path).filename().string();
  f.file_type = "audio";
  for (const auto& id : script_ids) f.doc_scripts.push_back({id, 1, 0});
  return f;
}

// The file registered as the export registers it, placed at `start` on its group's timeline.
void place(ExportTimelineState& media, ExportFile file, double start, double duration) {
  // `file` is a copy, so the duration reaches the registered asset only and the ExportFile in the
  // group stays as it was. It has to be set before registering.
  file.duration_secs = duration;
  register_file_asset(media, file, start, media.default_rate);
}

// The words of the text one a second from `at`, as one transcript line.
void say(ExportGroup& g, double at, const std::string& text) {
  // The first call creates the transcript as "complete"; a test that wants another status changes
  // it afterwards.
  if (!g.transcript) g.transcript = ExportTranscript{"complete", {}};
  TranscriptLine line;
  std::istringstream in(text);
  // A word lasts 0.5 s and the next one starts a second after it, so three words from 5 s end at
  // 7.5 s.
  for (std::string w; in >> w; at += 1) line.words.push_back({w, at, at + 0.5});
  g.transcript->lines.push_back(line);
}

const std::vector<std::string> k_lines = {"Hello world again.", "Good morning, everyone!"};

std::vector<std::vector<uint32_t>> lines_of(const DocumentTakeResult& r) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& p : r.performances) out.push_back(p.line_numbers);
  return out;
}

// Only files of the first group are placed; the other groups name the same path and find its asset
// through it. A file gets a take when it names a known script and holds at least a frame, even if
// no line is read in it.
TEST(BuildPerformanceDocument, FromTheTranscript) {
  const auto a = document_script("A", k_lines);
  const std::vector<ScriptRecord> scripts = {a};
  auto media = new_export_context();
  std::vector<ExportGroup> groups(4);
  groups[0].id = "g1";
  groups[0].files = {file_naming("/r/take.wav", {"A"}), file_naming("/r/late.wav", {"A"}),
                     file_naming("/r/blip.wav", {"A"}), file_naming("/r/other.wav", {"Z"})};
  say(groups[0], 5, "hello world again");
  say(groups[0], 9, "good morning everyone");
  // The same path in another group, placed 50 s later by its timecode correction.
  groups[1].id = "g2";
  groups[1].files = {file_naming("/r/take.wav", {"A"})};
  // The correction is looked up by path: taking the first entry would move the take to 7-37 s,
  // where this group has no words. With 50 s it covers 50-80 s and holds the line read from 52 s.
  groups[1].tc_corrections = {{"/r/other.wav", 7}, {"/r/take.wav", 50}};
  say(groups[1], 52, "good morning everyone");
  // The status has to be exactly "complete". A capital letter or another word makes the transcript
  // unusable, so both takes exist but stay empty although the words lie inside them.
  for (const auto& [i, status] : std::vector<std::pair<size_t, std::string>>{{2, "Complete"}, {3, "done"}}) {
    groups[i].id = "g" + std::to_string(i + 1);
    groups[i].files = {file_naming("/r/take.wav", {"A"})};
    say(groups[i], 5, "hello world again");
    groups[i].transcript->status = status;
  }
  place(media, groups[0].files[0], 0, 30);
  place(media, groups[0].files[1], 100, 30);
  place(media, groups[0].files[2], 40, 0.01);  // under one frame at 29.97
  place(media, groups[0].files[3], 0, 30);

  const auto doc = build_performance_document(scripts, scripts, groups, media, {}, nullptr);
  std::vector<DocumentTakeKey> keys;
  for (const auto& [key, result] : doc.takes) keys.push_back(key);
  // Keys come out sorted by script, group and path, which puts late.wav ahead of take.wav despite
  // the order of registration. The blip is too short for a take, and other.wav names script Z,
  // which is not in the list.
  EXPECT_EQ(keys, (std::vector<DocumentTakeKey>{{"A", "g1", "/r/late.wav"},
                                                 {"A", "g1", "/r/take.wav"},
                                                 {"A", "g2", "/r/take.wav"},
                                                 {"A", "g3", "/r/take.wav"},
                                                 {"A", "g4", "/r/take.wav"}}));
  const auto& take = doc.takes.at({"A", "g1", "/r/take.wav"});
  EXPECT_EQ(lines_of(take), (std::vector<std::vector<uint32_t>>{{1, 2}}));
  EXPECT_FALSE(take.heard);
  // One span per line read, in timeline seconds: from the start of the first word to the end of
  // the last.
  EXPECT_EQ(take.performances[0].read_spans, (std::vector<std::pair<double, double>>{{5, 7.5}, {9, 11.5}}));
  const auto& moved = doc.takes.at({"A", "g2", "/r/take.wav"});
  EXPECT_EQ(lines_of(moved), (std::vector<std::vector<uint32_t>>{{2}}));
  for (const auto& key : std::vector<DocumentTakeKey>{
           {"A", "g1", "/r/late.wav"}, {"A", "g3", "/r/take.wav"}, {"A", "g4", "/r/take.wav"}}) {
    EXPECT_TRUE(doc.takes.at(key).performances.empty()) << std::get<1>(key) << std::get<2>(key);
    EXPECT_FALSE(doc.takes.at(key).has_performances);
  }
  EXPECT_TRUE(doc.shared_line_notes.empty());

  // A blip a little over a frame long holds a frame wherever it falls, and is kept; a file with a
  // start timecode puts the group on the media origin.
  media.assets[media.asset_index["/r/blip.wav"]].duration_secs = 1.2 / 29.97;
  groups.resize(1);
  groups[0].files[1].timecode_start = "01:00:00:00";
  for (auto& asset : media.assets) asset.media_origin_secs = asset.start_secs + 6;
  const auto again = build_performance_document(scripts, scripts, groups, media, {}, nullptr);
  EXPECT_TRUE(again.takes.count({"A", "g1", "/r/blip.wav"}));
  EXPECT_EQ(lines_of(again.takes.at({"A", "g1", "/r/take.wav"})), (std::vector<std::vector<uint32_t>>{{2}}));

  // The first list decides which scripts get takes; the full list alone produces none.
  EXPECT_TRUE(build_performance_document({}, scripts, groups, media, {}, nullptr).takes.empty());
}

// Flags only, with no model behind them. It works as long as the emission a test needs is put into
// the state beforehand, under the exact path, channel and language. Spanish is left unverified.
AlignerState live_state() {
  AlignerState s;
  s.live = s.english_verified = true;
  return s;
}

TEST(BuildPerformanceDocument, HeardOnTheChosenListeningTrack) {
  const auto a = document_script("A", k_lines);
  const std::vector<ScriptRecord> scripts = {a};
  auto media = new_export_context();
  std::vector<ExportGroup> groups(1);
  groups[0].id = "g1";
  groups[0].files = {file_naming("/r/take.wav", {"A"})};
  place(media, groups[0].files[0], 10, 30);
  // Set on the group's file after registration, so it is the group's copy that decides the
  // channel. The emission is planted under channel 1 to match; under another channel it would not
  // be found.
  groups[0].files[0].listening_track = 1;
  say(groups[0], 12, "good morning everyone");  // heard as the line after the heard one
  std::vector<uint32_t> frames;
  test::plant_spoken(frames, 50, "HELLO WORLD AGAIN", false);  // from 1 s, 0.08 s a letter
  AlignerState state = live_state();
  state.emissions[{"/r/take.wav", 1, "en"}] = std::make_shared<CtcEmission>(test::emission_from_frames(frames, 29));

  const auto doc = build_performance_document(scripts, scripts, groups, media, {}, &state);
  const auto& take = doc.takes.at({"A", "g1", "/r/take.wav"});
  EXPECT_TRUE(take.heard);
  ASSERT_EQ(lines_of(take), (std::vector<std::vector<uint32_t>>{{1, 2}}));
  EXPECT_EQ(take.recovered_reads, (std::set<ReadKey>{{2, 12}}));
  EXPECT_NEAR(take.performances[0].read_spans[0].first, 11.0, 1e-9);
  // Emission times count from the start of the file, and the take starts at 10 s, so 1 s becomes
  // 11 s. The text has 17 characters: the last begins 16 steps of 0.08 s later and lasts three
  // frames, 0.06 s, which ends the span at 12.34 s.
  EXPECT_NEAR(take.performances[0].read_spans[0].second, 11.0 + 0.08 * 16 + 0.06, 1e-9);
  EXPECT_TRUE(state.auditions.empty());
  // A file with a chosen listening track needs no audition to find its best channel.
  EXPECT_EQ(state.auditions_run, 0u);
  EXPECT_EQ(state.heard_words_decoded, 1u);
  EXPECT_TRUE(state.notes.empty());

  // Spanish is not verified: noted once, and read from the transcript. The script listed twice
  // is one script, which keeps its performance.
  auto es = document_script("E", k_lines);
  es.language = "Spanish";
  groups[0].files[0].doc_scripts = {{"E", 1, 0}};
  const auto spanish = build_performance_document({es, es}, {es}, groups, media, {}, &state);
  EXPECT_FALSE(spanish.takes.at({"E", "g1", "/r/take.wav"}).heard);
  EXPECT_EQ(lines_of(spanish.takes.at({"E", "g1", "/r/take.wav"})), (std::vector<std::vector<uint32_t>>{{2}}));
  EXPECT_EQ(state.notes, (std::vector<std::string>{"SCRIPTS — the Spanish performance cuts were not verified by "
                                                   "listening: the spanish aligner (wav2vec2-xlsr53-es.onnx) is not "
                                                   "installed"}));
}

class PerformanceDocumentRun : public test::ToneModelTest {};

// Two document scripts name one roll: it is auditioned and decoded once, and the read of the line
// both scripts hold goes with A's performance, which holds more words.
TEST_F(PerformanceDocumentRun, ARollTwoScriptsNameIsDecodedOnce) {
  const fs::path roll = dir_ / "take.wav";
  test::write_tone_media(roll, false, 12, {{2.0, "HELLO WORLD AGAIN "}, {6.0, "GOOD MORNING EVERYONE "}});
  const auto a = document_script("A", k_lines);
  const auto b = document_script("B", {k_lines[0], "Something else entirely."});
  auto media = new_export_context();
  std::vector<ExportGroup> groups(1);
  groups[0].id = "g1";
  groups[0].files = {file_naming(roll.string(), {"A", "B"})};
  place(media, groups[0].files[0], 0, 12);
  AlignerState state = init_aligner_state();
  ASSERT_TRUE(state.verified(false));
  // The full list puts B first, so list order would favour B. A keeps the read because its
  // performance holds six words and B's only three, and words are compared before order.
  const auto doc = build_performance_document({a, b}, {b, a}, groups, media, {}, &state);
  EXPECT_EQ(state.heard_words_decoded, 1u);
  EXPECT_EQ(state.auditions_run, 1u);
  const auto& ta = doc.takes.at({"A", "g1", roll.string()});
  const auto& tb = doc.takes.at({"B", "g1", roll.string()});
  EXPECT_TRUE(ta.heard);
  EXPECT_TRUE(tb.heard);
  EXPECT_EQ(lines_of(ta), (std::vector<std::vector<uint32_t>>{{1, 2}}));
  EXPECT_TRUE(tb.performances.empty());
  // The flag records that B had a performance before sharing, which tells a take that lost its
  // lines to another script from one where nothing was read.
  EXPECT_TRUE(tb.has_performances);
  // Keyed by the script that gave lines up; each entry holds the title of the script that kept
  // them and the number of performances given away.
  EXPECT_EQ(doc.shared_line_notes, (std::map<std::string, std::vector<std::pair<std::string, uint64_t>>>{
                                       {"B", {{"Title A", 1}}}}));
}

}  // namespace
}  // namespace tobrel::export_
