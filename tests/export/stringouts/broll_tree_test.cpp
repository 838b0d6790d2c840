/*
 * Checks how cards are ordered and categorised and how a request's B-roll clips become a tree of
 * clips, stringouts, counters and concept suggestions. Some tests decode a whole request from a
 * JSON fixture and pass it through prepare, while others build small selections with clip and
 * tree_of so that one record shows one rule. Stringouts and suggestions refer to clips by index
 * into the tree's clip list, so the order in which clips are kept matters to nearly every
 * expectation. The last tests cover the choice of a stringout's frame rate and size, and its clip
 * count label.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/test_support.hpp"
#include "export/stringouts/broll_tree.hpp"
#include "export/records/frame_rate.hpp"
#include "export/stringouts/card_order.hpp"
#include "export/support/export_request_support.hpp"

namespace tobrel::export_ {
namespace {

using Json = nlohmann::json;

ExportCard card(std::string id, std::string title) {
  ExportCard c;
  c.id = std::move(id);
  c.title = std::move(title);
  return c;
}

std::vector<std::string> ids_of(const std::vector<const ExportCard*>& cards) {
  std::vector<std::string> out;
  for (const auto* c : cards) out.push_back(c->id);
  return out;
}

TEST(CardOrder, EditorOrderWithUnknownAndRepeatedIds) {
  const std::vector<ExportCard> cards{card("a", ""), card("b", ""), card("c", ""), card("d", "")};
  EXPECT_EQ(ids_of(order_export_cards(cards, std::nullopt)), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The unknown "zz" and the second "c" are skipped, and the cards the list leaves out, b and d,
  // follow in their own order.
  EXPECT_EQ(ids_of(order_export_cards(cards, std::vector<std::string>{"c", "zz", "a", "c"})),
            (std::vector<std::string>{"c", "a", "b", "d"}));
  // An empty list acts like no list at all; it does not empty the export.
  EXPECT_EQ(ids_of(order_export_cards(cards, std::vector<std::string>{})), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(CardOrder, Categories) {
  // The padding here and in the titles below is deliberate: both sides are trimmed before they are
  // compared.
  const std::vector<std::string> questions{" Why here? ", "Family recipes"};
  const std::vector<std::string> anchors{"Family recipes\t"};
  // The id is decided before the title, so hero-quotes stays hero although its title is also a
  // question. Title matching is case-sensitive, which makes c3 a discovery, and a blank title
  // matches nothing.
  const std::pair<ExportCard, std::string_view> rows[] = {
      {card("hero-quotes", "Why here?"), "hero"},
      {card("outside-the-brief", ""), "otb"},
      {card("c1", "  Family recipes "), "anchor"},  // an anchor wins over the same question
      {card("c2", "Why here?"), "question"},
      {card("c3", "why here?"), "discovery"},
      {card("c4", "   "), "discovery"},
  };
  for (const auto& [c, want] : rows) EXPECT_EQ(card_category(c, questions, anchors), want) << c.id;
}

TEST(CardOrder, YieldsNoClipsOverTheRowOrder) {
  CardEntry entry;
  entry.lines = {1, 2};
  ExportCard with_rows = card("q", "Q");
  with_rows.entries = {entry};
  std::vector<std::string> asked;
  const CardRowOrder rows_double = [&](const ExportCard& c, const std::vector<ExcludedSegment>& excluded,
                                       const std::vector<SubjectOrderEntry>&) {
    asked.push_back(c.id);
    std::vector<const CardEntry*> out;
    if (excluded.empty())
      for (const auto& e : c.entries) out.push_back(&e);
    return out;
  };
  EXPECT_FALSE(card_yields_no_clips(with_rows, {}, {}, rows_double));
  EXPECT_TRUE(card_yields_no_clips(with_rows, {ExcludedSegment{"g", 1, 2, "q"}}, {}, rows_double));
  EXPECT_FALSE(card_yields_no_clips(card("hero-quotes", ""), {}, {}, rows_double));
  EXPECT_EQ(asked, (std::vector<std::string>{"q", "q"}));  // the hero card is never asked
}

test::ExportRequestArgs fixture(const char* name) {
  const auto text = tobrel::test::read_text(tobrel::test::source_dir() / "tests/fixtures/export/requests" / name);
  auto args = json::parse(text);
  EXPECT_TRUE(args);
  auto r = test::decode_args<test::ExportRequestArgs>("generate_and_export", *args);
  EXPECT_TRUE(r) << r.error();
  // A decode failure is recorded above and the test goes on with an empty request, so later
  // failures in the same test may just follow from that one.
  return r ? std::move(*r) : test::ExportRequestArgs{};
}

std::optional<BrollTree> prepare(const test::ExportRequestArgs& req, bool scripted = false) {
  // A request without B-roll is passed as a null pointer, and missing section flags as the
  // defaults.
  return prepare_broll_tree(req.broll ? &*req.broll : nullptr, req.groups, req.cards, req.cardOrder,
                            req.briefQuestions, req.thematicAnchors, req.sectionFlags.value_or(SectionFlags{}),
                            scripted);
}

TEST(BrollTree, FromTheBrollRequest) {
  const auto req = fixture("broll.json");
  const auto tree = prepare(req);
  ASSERT_TRUE(tree);

  std::vector<std::string> paths;
  for (const auto& c : tree->clips) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/media/broll/DJI_0001.MP4", "/media/broll/DJI_0002.MP4",
                                             "/media/broll/IMG_0420.MOV", "/media/broll/IMG_0421.MOV",
                                             "/media/broll/IMG_0422.MOV"}));
  // Needing input, a duplicate, an interview file, the same path twice and an unreadable clip.
  EXPECT_EQ(tree->counters, (BrollTreeCounters{1, 0, 2, 2, 1}));

  // Clip indices here and below follow the path list checked above.
  const BrollTreeClip& drone = tree->clips[0];
  EXPECT_EQ(std::tie(drone.width, drone.height), std::make_tuple(3840u, 2160u));
  EXPECT_EQ(drone.timecode_text, "10:00:00:00");
  EXPECT_EQ(drone.display_name, "DJI_0001.MP4");
  EXPECT_EQ(drone.created_at, "2026-03-01T09:00:00Z");
  // At 24 frames counted per second the label is 864000 frames, and 864000 × 1001 / 24000 = 36036
  // s, 36 s more than the label read as clock time.
  EXPECT_DOUBLE_EQ(drone.start_secs, 36036.0);  // 10:00:00:00 counted at the 24000/1001 its 23.976 stands for
  EXPECT_FALSE(drone.has_audio);
  const BrollTreeClip& untrusted = tree->clips[2];  // its timecode status is not "ok"
  EXPECT_EQ(untrusted.timecode_text, "");
  // A status other than "ok" blanks the timecode text but not the start, which is still 10 hours.
  EXPECT_DOUBLE_EQ(untrusted.start_secs, 36000.0);
  const BrollTreeClip& four_k = tree->clips[3];
  EXPECT_EQ(std::tie(four_k.width, four_k.height), std::make_tuple(1920u, 1080u));

  std::vector<std::tuple<std::string, std::string, std::string, std::vector<size_t>>> outs;
  // Flattened to tuples so that names, who named them and clip indices are compared in one go.
  for (const auto& s : tree->stringouts) outs.emplace_back(s.name, s.base_name, s.named_by, s.clips);
  using Out = decltype(outs)::value_type;
  // A name that already contains "B-roll" gets no suffix: "Drone" becomes "Drone — B-roll", while
  // the pastry bin keeps its name as it stands.
  EXPECT_EQ(outs, (std::vector<Out>{Out{"Drone — B-roll", "Drone", "tobrel", {0, 1}},
                                    Out{"🍰 Pastry B-roll", "🍰 Pastry B-roll", "user", {2}},
                                    Out{"Café Noir — B-roll", "Café Noir — B-roll", "tobrel", {3}},
                                    Out{"Other B-roll", "Other B-roll", "tobrel", {4}}}));
  EXPECT_EQ(tree->stringouts[3].kind, BrollStringoutKind::unsorted);
  EXPECT_EQ(tree->clips[4].stringout_name, "Other B-roll");
  EXPECT_EQ(tree->all_clips_name, "All B-roll — Stringout");

  // Q3 has two suggested clips (one behind a padded concept); Family recipes keeps one once its
  // dismissal is taken out, which is too few.
  ASSERT_EQ(tree->suggestions.size(), 1u);
  EXPECT_EQ(tree->suggestions[0], (BrollConceptSuggestion{"q-0", "Q3 Review: Part 2/3",
                                                          "Q3 Review: Part 2/3 — B-roll (suggested)", {0, 1},
                                                          "Questions"}));
}

TEST(BrollTree, NoTreeWithBrollOffOrNoneSent) {
  auto req = fixture("broll.json");
  req.sectionFlags->include_broll = false;
  EXPECT_FALSE(prepare(req));
  // The flag goes back on so that the missing B-roll is the sole reason for the second refusal.
  req.sectionFlags->include_broll = true;
  req.broll.reset();
  EXPECT_FALSE(prepare(req));
}

TEST(BrollTree, ConceptFoldersOnlyForUnscriptedConceptExports) {
  const auto req = fixture("interview.json");
  // Fresh flags replace the request's own, so the checks below depend on the defaults plus the one
  // flag changed here.
  SectionFlags flags;
  const auto folders = concept_folders(req.cards, req.cardOrder, req.briefQuestions, req.thematicAnchors, flags, false);
  EXPECT_EQ(folders, (std::vector<ConceptFolder>{{"disc-0", "The night shift", "Discovered"},
                                                 {"q-0", "Q3 Review: Part 2/3", "Questions"},
                                                 {"anchor-0", "Family recipes", "Anchors"}}));
  // The last argument marks a scripted export. It empties the list by itself, with the cards and
  // flags unchanged.
  EXPECT_TRUE(concept_folders(req.cards, req.cardOrder, req.briefQuestions, req.thematicAnchors, flags, true).empty());
  flags.include_tobrels = false;
  EXPECT_TRUE(concept_folders(req.cards, req.cardOrder, req.briefQuestions, req.thematicAnchors, flags, false).empty());

  // Scripted: no concepts, so no suggestions either.
  auto broll = fixture("broll.json");
  // The tree itself is still built for a scripted export; it is dereferenced here without a check.
  EXPECT_TRUE(prepare(broll, true)->suggestions.empty());
}

// Small B-roll selections built here, one behaviour per row.
Json clip(std::string path, Json extra = Json::object(), Json file_extra = Json::object()) {
  Json file{{"duration_secs", 4.0}, {"frame_rate", 25.0}, {"resolution", "1920x1080"}};
  // update replaces defaults of the same key and stores a null as null, so {"frame_rate", nullptr}
  // gives a record with a null rate, not one without the key. An argument that is itself null has
  // to be skipped, because update throws on anything but an object.
  if (file_extra.is_object()) file.update(file_extra);
  Json c{{"path", path}, {"file", file}};
  if (extra.is_object()) c.update(extra);  // `{}` at a call site is null
  return c;
}

// Builds a tree from clips and bins alone, with no groups, cards or brief. The default of 100 is
// more than any selection here holds, so the cap on the unsorted counter has no effect unless a
// test passes a lower number.
BrollTree tree_of(Json clips, Json bins, uint32_t unsorted_at_export = 100) {
  BrollExportWire wire;
  for (auto& c : clips) wire.clips.push_back(c);
  auto b = json::decode<std::vector<broll::BrollWireBin>>(bins);
  EXPECT_TRUE(b) << b.error();
  wire.bins = *b;
  wire.unsorted_at_export = unsorted_at_export;
  SectionFlags flags;
  flags.include_broll = true;
  auto t = prepare_broll_tree(&wire, {}, {}, std::nullopt, {}, {}, flags, false);
  EXPECT_TRUE(t);
  // An empty tree keeps the test running after the failure above, so callers should check sizes
  // with ASSERT before they index.
  return t ? *t : BrollTree{};
}

std::vector<std::string> names_of(const BrollTree& t) {
  std::vector<std::string> out;
  for (const auto& s : t.stringouts) out.push_back(s.name);
  return out;
}

TEST(BrollTree, StringoutNames) {
  // The odd bins each carry a case: a padded name, a blank name, names differing in case, a blank
  // id, a bin no clip uses and two catch-alls. "Unused" gets no stringout, and the clip with a
  // blank bin_id does not join the bin with the blank id.
  const auto bins = Json::parse(R"([
    {"id":"b1","name":"Drone"},{"id":"b2","name":"Drone B-roll"},{"id":"b3","name":" Drone "},
    {"id":"b4","name":""},{"id":"b5","name":"drone"},{"id":"","name":"No id"},{"id":"b6","name":"Unused"},
    {"id":"o1","name":"  ","other":true},{"id":"o2","name":"Second other","other":true}])");
  const auto t = tree_of(Json::array({clip("/1", {{"bin_id", "b1"}}), clip("/2", {{"bin_id", "b2"}}),
                                      clip("/3", {{"bin_id", " b3 "}}), clip("/4", {{"bin_id", "b4"}}),
                                      clip("/5", {{"bin_id", "b5"}}), clip("/6", {{"bin_id", ""}}),
                                      clip("/7", {{"subject_tag", "g1"}}),
                                      clip("/8", {{"subject_tag", "g1"}, {"subject_name", "Ana"}}),
                                      clip("/9", {{"subject_tag", "g2"}, {"subject_name", " Ana "}})}),
                         bins, 0);
  // Bins by name (case-insensitive first, 'Drone' before 'drone'), then subjects, then the
  // unsorted under the first catch-all's name, or "Other B-roll" when it is blank. " Drone "
  // sorts first of the Drones and takes the plain name; "Drone" gets the counter.
  EXPECT_EQ(names_of(t), (std::vector<std::string>{"B-roll", "Drone — B-roll", "Drone — B-roll 2",
                                                   "drone — B-roll", "Drone B-roll", "A subject — B-roll",
                                                   "Ana — B-roll", "Other B-roll"}));
  // With a blank bin name nothing is left to put before the suffix, so the base name is the bare
  // "B-roll".
  EXPECT_EQ(t.stringouts[0].base_name, "B-roll");
  // Clip /6 is unsorted and still gets its stringout; the cap of 0 passed above changes just the
  // counter.
  EXPECT_EQ(t.counters.unsorted, 0u);  // capped by the request's count
}

TEST(BrollTree, Intake) {
  // Thirteen records: six are kept, six are dropped and one is a duplicate. The dropped ones are
  // the zero and negative durations, the negative track count, the empty path, the bare string and
  // the null file.
  const Json clips = Json::array({
      clip("/a/one.mov", {}, {{"resolution", "3840×2160"}, {"filename", "Shown.mov"}, {"audio_track_count", 2}}),
      clip("/a/two.mov", {}, {{"resolution", "0x1080"}, {"frame_rate", nullptr}, {"timecode_start", "01:00:00:00"}}),
      clip("/a/three.mov", {}, {{"resolution", "4K"}, {"timecode_start", "garbage"}, {"rotation", 90}}),
      clip("/a/four.mov", {}, {{"resolution", " 1280 X 720 "}, {"timecode_status", "ok"}, {"timecode_start", "00:00:01:00"}}),
      clip("/a/slow.mov", {}, {{"frame_rate", 0.2}, {"timecode_start", "01:00:00:00"}}),
      clip("/a/zero.mov", {}, {{"duration_secs", 0}}),
      clip("/a/neg.mov", {}, {{"duration_secs", -3}}),
      clip("/a/badfile.mov", {}, {{"audio_track_count", -1}}),
      clip("/a/dup.mov", {{"duplicate_of", "  "}}),
      clip("/a/dup2.mov", {{"duplicate_of", "/a/one.mov"}}),
      clip(""),
      Json("not a clip"),
      clip("/a/nofile.mov", {{"file", nullptr}}),
  });
  const auto t = tree_of(clips, Json::array(), 100);
  // Later checks index up to 5, so a wrong count has to stop the test here.
  ASSERT_EQ(t.clips.size(), 6u);
  auto size_of = [&](size_t i) { return std::make_pair(t.clips[i].width, t.clips[i].height); };
  EXPECT_EQ(size_of(0), std::make_pair(3840u, 2160u));
  // A zero width discards the whole resolution, not just the width, and 1920x1080 takes its place.
  // "4K" below ends the same way, while padding, a capital X and the × sign are all read.
  EXPECT_EQ(size_of(1), std::make_pair(1920u, 1080u));
  EXPECT_EQ(size_of(2), std::make_pair(1920u, 1080u));
  EXPECT_EQ(size_of(3), std::make_pair(1280u, 720u));
  EXPECT_EQ(t.clips[0].display_name, "Shown.mov");
  EXPECT_TRUE(t.clips[0].has_audio);
  // Without a filename the last part of the path is shown.
  EXPECT_EQ(t.clips[1].display_name, "two.mov");
  EXPECT_DOUBLE_EQ(t.clips[1].start_secs, 3603.6);  // no rate: 108000 frames of the export's 30000/1001
  EXPECT_EQ(t.clips[2].start_secs, 0.0);                     // does not read
  EXPECT_EQ(t.clips[2].rotation, std::optional<int32_t>(90));
  EXPECT_EQ(t.clips[3].timecode_text, "00:00:01:00");
  EXPECT_EQ(t.clips[4].frame_rate, std::nullopt);  // a rate that counts no frames is none
  // The 0.2 rate is treated as missing, so the label is counted at the same fallback rate as
  // two.mov.
  EXPECT_DOUBLE_EQ(t.clips[4].start_secs, 3603.6);
  EXPECT_EQ(t.clips[5].path, "/a/dup.mov");  // a blank duplicate_of is no duplicate
  EXPECT_EQ(t.counters.dropped, 6u);
  EXPECT_EQ(t.counters.duplicates, 1u);
  // No kept clip names a bin or a subject, so all six are unsorted, well below the cap of 100.
  EXPECT_EQ(t.counters.unsorted, 6u);

  // A clip starts where every file does (file_media_start): its label at its own rate, a time
  // reference over any label.
  const auto read = tree_of(Json::array({clip("/a/pal.mov", {}, {{"timecode_start", "01:00:00:00"}}),
                                         clip("/a/wav.mov", {}, {{"timecode_start", "00:59:56:10"},
                                                                 {"time_reference_samples", 172800000},
                                                                 {"sample_rate", 48000}})}),
                            Json::array());
  ASSERT_EQ(read.clips.size(), 2u);
  EXPECT_EQ(read.clips[0].start_secs, 3600.0);
  // 172800000 samples / 48000 = 3600 s. The label alone would give 3596.4 s at 25 fps, so the
  // result shows which of the two was used.
  EXPECT_EQ(read.clips[1].start_secs, 3600.0);
}

// The page holds a B-roll clip's lane (and other keys it never learnt) as null: such a record is
// a clip like any other, while a record whose keys hold the wrong kind of value is not.
TEST(BrollTree, NullsInTheRecordMeanAbsent) {
  const auto t = tree_of(Json::array({clip("/a/laneless.mov", {}, {{"lane_id", nullptr}, {"filename", nullptr},
                                                                      {"audio_track_count", nullptr}, {"rotation", nullptr}}),
                                      clip("/a/wrong.mov", {}, {{"lane_id", 3}})}),
                         Json::array());
  // The number in lane_id costs wrong.mov its whole record, not just that key.
  ASSERT_EQ(t.clips.size(), 1u);
  EXPECT_EQ(t.clips[0].path, "/a/laneless.mov");
  EXPECT_EQ(t.clips[0].display_name, "laneless.mov");
  EXPECT_FALSE(t.clips[0].has_audio);
  EXPECT_EQ(t.counters.dropped, 1u);
}

TEST(BrollTree, InterviewFilesStayOutOfBroll) {
  auto req = fixture("broll.json");
  std::set<std::string> paths;
  add_file_paths(req.groups, paths);
  EXPECT_TRUE(paths.count("/media/shoot/A001_C003.mov"));
  // The path is collected as written, with its ".." unresolved. B-roll paths have to be spelled
  // the same way to match an entry of this set.
  EXPECT_TRUE(paths.count("/media/shoot/../C003.mov"));
}

TEST(BrollTree, DominantRateAndClipCount) {
  auto clips_at = [](std::vector<std::optional<double>> rates) {
    std::vector<BrollTreeClip> out;
    for (auto r : rates) {
      BrollTreeClip c;
      c.frame_rate = r;
      // Widths count up from 1000 by position, so the width in a result tells which clip the size
      // came from. Height keeps its default, which the expectations see as 1080.
      c.width = 1000 + static_cast<uint32_t>(out.size());
      out.push_back(c);
    }
    return out;
  };
  const auto a = clips_at({25.0, 23.976, 23.976});
  // The rate comes from the majority but the size from the first listed clip: width 1000 belongs
  // to the 25 fps clip, not to one of the two at 23.976.
  EXPECT_EQ(dominant_broll_rate(a, {0, 1, 2}), std::make_tuple(23.976, 1000u, 1080u));
  EXPECT_EQ(dominant_broll_rate(a, {2, 0}), std::make_tuple(23.976, 1002u, 1080u));  // a tie: first met
  const auto b = clips_at({25.0, 29.97});
  EXPECT_EQ(dominant_broll_rate(b, {0, 1}), std::make_tuple(25.0, 1000u, 1080u));
  // The same two clips listed the other way round: the order of the indices settles the tie, not
  // the order of the clips.
  EXPECT_EQ(dominant_broll_rate(b, {1, 0}), std::make_tuple(29.97, 1001u, 1080u));
  const auto c = clips_at({23.976, 23.9761, 25.0});  // equal to two decimals share a count
  // Both near-equal rates count as 23.98 and outvote 25, two to one. The value returned is the
  // first one met, 23.976, not the rounded one.
  EXPECT_EQ(dominant_broll_rate(c, {2, 0, 1}), std::make_tuple(23.976, 1002u, 1080u));
  // An empty list has no first clip, so the rate and the size are both fallbacks.
  EXPECT_EQ(dominant_broll_rate(c, {}), std::make_tuple(k_export_fallback_rate.fps(), 1920u, 1080u));

  EXPECT_EQ(format_clip_count("Drone — B-roll", 1), "Drone — B-roll (1 clip)");
  EXPECT_EQ(format_clip_count("Drone — B-roll", 12), "Drone — B-roll (12 clips)");
  // Zero takes the plural.
  EXPECT_EQ(format_clip_count("Drone — B-roll", 0), "Drone — B-roll (0 clips)");
}

}  // namespace
}  // namespace tobrel::export_
