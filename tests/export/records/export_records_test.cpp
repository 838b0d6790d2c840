/*
 * Checks how the JSON arguments sent by the page become export records, and with which words bad
 * arguments are refused. A table holds the single rules: each case is parsed, decoded for one of
 * two commands, compared with the whole expected error text, and then handed to a check on the
 * records. Two further tests give damaged text straight to the reader, and take stored requests
 * through decode, write and read again.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/test_support.hpp"
#include "export/support/export_request_support.hpp"

namespace tobrel::export_ {
namespace {

using test::AuditionArgs;
using test::ExportRequestArgs;

// A case fills one of the two and leaves the other at its defaults, so one check signature serves
// both commands.
struct Decoded {
  ExportRequestArgs request;
  AuditionArgs audition;
};

// A case that expects an error leaves check null, because there are no decoded records to look at
// then.
struct DecodeCase {
  const char* label;
  const char* args;   // the arguments object as the page sends it
  const char* error;  // "" when it decodes
  std::function<void(const Decoded&)> check = nullptr;
};

// The command name is part of the error text, so the expected strings in the table repeat these
// two names.
constexpr const char* k_export = "generate_and_export";
constexpr const char* k_audition = "audition_roll_tracks";

// A missing group makes at() throw, which gtest reports as a failure of the test instead of
// reading past the end.
const ExportGroup& group0(const Decoded& d) { return d.request.groups.at(0); }

TEST(ExportRecords, DecodeTable) {
  const DecodeCase cases[] = {
      {"a group with only an id", R"({"groups":[{"id":"g1"}]})", "",
       [](const Decoded& d) {
         // Comparing with a default group that has just its id covers the other fields that the
         // comparison looks at.
         ExportGroup want;
         want.id = "g1";
         EXPECT_EQ(group0(d), want);
         // The defaults are also spelled out as values. The comparison above would still pass if a
         // default changed, since both sides would change together.
         EXPECT_EQ(group0(d).transcription_track, std::optional<uint32_t>(1));
         EXPECT_EQ(group0(d).pause_policy, (PausePolicy{true, 5.0, 3.0}));
         EXPECT_FALSE(group0(d).transcript || group0(d).analysis);
       }},
      {"transcription_track null is none, not 1", R"({"groups":[{"id":"g1","transcription_track":null}]})", "",
       [](const Decoded& d) { EXPECT_EQ(group0(d).transcription_track, std::nullopt); }},
      {"project keys beside the record are ignored",
       R"({"groups":[{"id":"g1","sync_result":{"x":[1,2]},"speech_map":null,"transcription_source":{"key":"a"},
           "color":"#fff","transcription_track":3}]})",
       "", [](const Decoded& d) { EXPECT_EQ(group0(d).transcription_track, std::optional<uint32_t>(3)); }},
      {"a group without id refuses all of groups", R"({"groups":[{"id":"g1"},{"subject_name":"Ana"}]})",
       "invalid args `groups` for command `generate_and_export`: missing field `id`"},
      {"placement methods", R"({"groups":[{"id":"g","file_offsets":[{"placement_method":"mst_root","offset_ms":-1500},{}]}]})",
       "",
       [](const Decoded& d) {
         const auto& o = group0(d).file_offsets;
         ASSERT_EQ(o.size(), 2u);
         EXPECT_EQ(o[0].placement_method, PlacementMethod::mst_root);
         EXPECT_EQ(o[0].offset_ms, -1500.0);
         // An empty object still makes an entry. Its missing method reads as unknown, while a word
         // outside the list, as in the next case, refuses the whole argument.
         EXPECT_EQ(o[1].placement_method, PlacementMethod::unknown);
       }},
      {"an unknown method word", R"({"groups":[{"id":"g","file_offsets":[{"placement_method":"guessed"}]}]})",
       "invalid args `groups` for command `generate_and_export`: unknown variant `guessed`, expected one of "
       "`unknown`, `mst_root`, `audio_match`, `bridged_by_ordering`, `bridged_by_ordering_shifted`, "
       "`manual_sync_required`"},
      {"audio_track_count 2.0", R"({"groups":[{"id":"g","files":[{"audio_track_count":2.0}]}]})",
       "invalid args `groups` for command `generate_and_export`: invalid type: floating point `2.0`, expected u32"},
      {"audio_track_count -1", R"({"groups":[{"id":"g","files":[{"audio_track_count":-1}]}]})",
       "invalid args `groups` for command `generate_and_export`: invalid value: integer `-1`, expected u32"},
      {"rotation is signed", R"({"groups":[{"id":"g","files":[{"rotation":-90,"frame_rate":25,"listening_track":null}]}]})",
       "",
       [](const Decoded& d) {
         // A negative number is accepted here but refused for audio_track_count, which is
         // unsigned. The 25 without a decimal point reads as the double 25.0; the reverse, 2.0 for
         // an integer field, is refused.
         const auto& f = group0(d).files.at(0);
         EXPECT_EQ(f.rotation, std::optional<int32_t>(-90));
         EXPECT_EQ(f.frame_rate, std::optional<double>(25.0));
         EXPECT_EQ(f.listening_track, std::nullopt);
       }},
      {"null where a text is not optional", R"({"groups":[{"id":"g","subject_name":null}]})",
       "invalid args `groups` for command `generate_and_export`: invalid type: null, expected a string"},
      {"a decision without decision reads as leave",
       R"({"groups":[{"id":"g","region_kept":[{"kind":"silence","start_secs":1.5,"end_secs":4}]}]})", "",
       [](const Decoded& d) {
         const auto& r = group0(d).region_kept.at(0);
         // The missing decision becomes a word, not an empty text, while the two missing cut
         // bounds stay unset, so code that reads them has to test for them first.
         EXPECT_EQ(r.decision, "leave");
         EXPECT_EQ(r.end_secs, 4.0);
         EXPECT_FALSE(r.cut_start_secs || r.cut_end_secs);
       }},
      {"analysis without raw, raw null, raw with segments",
       R"({"groups":[{"id":"a","analysis":{"status":"complete"}},{"id":"b","analysis":{"raw":null}},
           {"id":"c","analysis":{"raw":{"segments":[{"lines":[2,5],"question_indices":[0,3]}],"themes":[]}}}]})",
       "",
       [](const Decoded& d) {
         const auto& g = d.request.groups;
         EXPECT_EQ(g[0].analysis->status, "complete");
         // Absent and null mean the same for raw. That differs from transcription_track, where an
         // absent key gives 1 and null gives none.
         EXPECT_EQ(g[0].analysis->raw, std::nullopt);
         EXPECT_EQ(g[1].analysis->raw, std::nullopt);
         EXPECT_EQ(g[2].analysis->raw->segments.at(0).lines, (std::vector<uint64_t>{2, 5}));
       }},
      {"a fractional line index", R"({"groups":[{"id":"g","analysis":{"raw":{"segments":[{"lines":[1.5,2]}]}}}]})",
       "invalid args `groups` for command `generate_and_export`: invalid type: floating point `1.5`, expected u64"},
      {"transcript null and a transcript with lines",
       R"({"groups":[{"id":"a","transcript":null},{"id":"b","transcript":{"status":"complete","lines":[
           {"start_secs":1,"end_secs":2,"text":"Hi","words":[{"text":"Hi","start_secs":1,"end_secs":1.4}],"x":1}]}}]})",
       "",
       [](const Decoded& d) {
         EXPECT_EQ(d.request.groups[0].transcript, std::nullopt);
         // The line carries an unknown key x, which is skipped, and no is_interviewer, which then
         // reads as false.
         const auto& line = d.request.groups[1].transcript->lines.at(0);
         EXPECT_EQ(line.words.at(0).end_secs, 1.4);
         EXPECT_FALSE(line.is_interviewer);
       }},
      {"manual lane offsets", R"({"groups":[{"id":"g","lane_offsets_manual":{"cam-a\u001fA.mov":0.25}}]})", "",
       [](const Decoded& d) { EXPECT_EQ(group0(d).lane_offsets_manual.at("cam-a\x1f" "A.mov"), 0.25); }},
      {"a card without entries", R"({"cards":[{"id":"q-1","title":"Why?"}]})", "",
       [](const Decoded& d) { EXPECT_TRUE(d.request.cards.at(0).entries.empty()); }},
      {"one bad card refuses cards", R"({"cards":[{"id":"q-1"},{"id":"q-2","entries":[{"subject":"Ana"}]}]})",
       "invalid args `cards` for command `generate_and_export`: invalid type: string \"Ana\", expected struct "
       "CardSubject"},
      {"an entry with a null subject and optional flags",
       R"({"cards":[{"entries":[{"subject":null,"group_id":"g","off_interview":null,"bite_unverifiable":true}]}]})", "",
       [](const Decoded& d) {
         const auto& e = d.request.cards.at(0).entries.at(0);
         // Null is accepted for this subject because the field is optional; the subject_name of a
         // group is a plain text and refuses null.
         EXPECT_EQ(e.subject, std::nullopt);
         EXPECT_EQ(e.off_interview, std::nullopt);
         EXPECT_EQ(e.bite_unverifiable, std::optional<bool>(true));
       }},
      {"sectionFlags {}", R"({"sectionFlags":{}})", "",
       [](const Decoded& d) {
         SectionFlags want;
         EXPECT_EQ(d.request.sectionFlags, want);
         // Pins the defaults themselves, because the comparison above has a default record on both
         // sides.
         EXPECT_TRUE(want.include_scripts && !want.include_broll && !want.include_broll_suggested);
       }},
      {"sectionFlags with only include_broll", R"({"sectionFlags":{"include_broll":true}})", "",
       [](const Decoded& d) {
         SectionFlags want;
         // Naming one flag must not reset the others: include_scripts stays true here although the
         // page did not send it.
         want.include_broll = true;
         EXPECT_EQ(d.request.sectionFlags, want);
       }},
      {"pausePolicy {}", R"({"pausePolicy":{}})", "",
       [](const Decoded& d) { EXPECT_EQ(d.request.pausePolicy, (PausePolicy{true, 5.0, 3.0})); }},
      {"excluded segment with a negative line", R"({"excludedSegments":[{"group_id":"g","line_start":-1}]})",
       "invalid args `excludedSegments` for command `generate_and_export`: invalid value: integer `-1`, expected u64"},
      {"bins as a string, one bad suggestion among two good ones",
       R"({"broll":{"bins":"Drone","suggested":[{"concept":"A","path":"/a"},{"concept":7,"path":"/b"},
           {"concept":"C","path":"/c","tier":"Strong"}]}})",
       "",
       [](const Decoded& d) {
         // Bins and suggestions are read leniently. A text in place of the list gives no bins, and
         // the suggestion whose concept is the number 7 is dropped while its two neighbours stay.
         // The extra tier key is ignored.
         EXPECT_TRUE(d.request.broll->bins.empty());
         EXPECT_EQ(d.request.broll->suggested,
                   (std::vector<broll::BrollWirePair>{{"A", "/a"}, {"C", "/c"}}));
       }},
      {"pairs as arrays: two elements read, three are skipped",
       R"({"broll":{"dismissed":[["A","/a"],["B","/b","Strong"],["C"],5,"x",null,{"path":"/d"}]}})", "",
       [](const Decoded& d) {
         // Of seven elements three remain. The two-element array reads by position, the
         // one-element array leaves the path empty, and the object without a concept leaves the
         // concept empty. The three-element array, the number, the text and the null are skipped.
         EXPECT_EQ(d.request.broll->dismissed,
                   (std::vector<broll::BrollWirePair>{{"A", "/a"}, {"C", ""}, {"", "/d"}}));
       }},
      {"bins: other as a string is skipped, bin-other without other is not the catch-all",
       R"({"broll":{"bins":[{"id":"bin-other","name":"Other B-roll"},{"id":"b2","other":"true"},
           ["b3","Drone","user",false],null]}})",
       "",
       [](const Decoded& d) {
         // Four elements give two bins. The one whose other is the text "true" and the null are
         // dropped; the array is read by position. The flag comes from the key other, not from the
         // id, so bin-other keeps false.
         EXPECT_EQ(d.request.broll->bins, (std::vector<broll::BrollWireBin>{{"bin-other", "Other B-roll", "", false},
                                                                           {"b3", "Drone", "user", false}}));
       }},
      {"clips must be a list", R"({"broll":{"clips":{"path":"/a"}}})",
       "invalid args `broll` for command `generate_and_export`: invalid type: map, expected a sequence"},
      {"clips keep every element as it came", R"({"broll":{"clips":[{"path":"/a"},7,null]}})", "",
       [](const Decoded& d) { EXPECT_EQ(d.request.broll->clips.size(), 3u); }},
      {"unsorted_at_export -1", R"({"broll":{"unsorted_at_export":-1}})",
       "invalid args `broll` for command `generate_and_export`: invalid value: integer `-1`, expected u32"},
      {"unsorted_at_export 4294967296", R"({"broll":{"unsorted_at_export":4294967296}})",
       "invalid args `broll` for command `generate_and_export`: invalid value: integer `4294967296`, expected u32"},
      {"dismissed_dropped at the top of u32", R"({"broll":{"dismissed_dropped":4294967295}})", "",
       [](const Decoded& d) { EXPECT_EQ(d.request.broll->dismissed_dropped, 4294967295u); }},
      {"scripts with lines, notes and a null on_camera",
       R"({"scripts":[{"id":"s1","lines":[{"number":2,"text":"Go","on_camera":null}],"notes":[{"line_from":null}]}]})",
       "",
       [](const Decoded& d) {
         const auto& s = d.request.scripts.at(0);
         EXPECT_EQ(s.lines.at(0).number, 2u);
         // A null on_camera stays unset and does not turn into false, so "not said" can be told
         // from "no".
         EXPECT_EQ(s.lines.at(0).on_camera, std::nullopt);
         EXPECT_EQ(s.notes.at(0).line_from, std::nullopt);
       }},
      {"an audition line pair", R"({"groups":[{"group_id":"g","lines":[[3,"Hello there"]],"rolls":[{"path":"/r","track":1}]}]})",
       "",
       [](const Decoded& d) {
         const auto& g = d.audition.groups.at(0);
         // A line is a pair read by position and must have exactly two elements; the cases below
         // refuse one, three and an object.
         EXPECT_EQ(g.lines, (std::vector<AuditionLine>{{3, "Hello there"}}));
         EXPECT_EQ(g.rolls.at(0).track, 1u);
         // The roll in this case sends no incumbent, so the value is the default.
         EXPECT_EQ(g.rolls.at(0).incumbent, 0u);
       }},
      {"an audition line of length one", R"({"groups":[{"group_id":"g","lines":[[3]]}]})",
       "invalid args `groups` for command `audition_roll_tracks`: invalid length 1, expected struct AuditionLine "
       "with 2 elements"},
      {"an audition line of length three", R"({"groups":[{"group_id":"g","lines":[[3,"a","b"]]}]})",
       "invalid args `groups` for command `audition_roll_tracks`: invalid length 3, expected fewer elements in array"},
      {"an audition line as an object", R"({"groups":[{"group_id":"g","lines":[{"number":3,"text":"a"}]}]})",
       "invalid args `groups` for command `audition_roll_tracks`: invalid type: map, expected a pair [number, text]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto args = json::parse(c.args);
    // Text that does not parse is a mistake in the table itself. The ASSERT leaves the whole test,
    // so the cases after it do not run.
    ASSERT_TRUE(args) << args.error();
    // The label picks the command. A new audition case has to begin with these words, otherwise
    // its arguments are decoded as an export request; no export case may begin with them.
    const bool audition = std::string_view(c.label).starts_with("an audition");
    Decoded d;
    std::string error;
    if (audition) {
      auto r = test::decode_args<AuditionArgs>(k_audition, *args);
      if (r) d.audition = std::move(*r);
      else error = r.error();
    } else {
      auto r = test::decode_args<ExportRequestArgs>(k_export, *args);
      if (r) d.request = std::move(*r);
      else error = r.error();
    }
    // Compared on success as well: a case that should fail but decodes leaves error empty and is
    // caught here.
    EXPECT_EQ(error, c.error);
    // After a failed decode the records are just defaults, so a check would add failures that hide
    // the real one.
    if (error.empty() && c.check) c.check(d);
  }
}

// Damaged text never reaches a record: the reader refuses it with its position, without a
// crash or a huge allocation.
TEST(ExportRecords, DamagedTextIsRefusedCleanly) {
  // The text stops inside a number, after the decimal point, with four brackets still open.
  const std::string truncated = R"([{"id":"g1","files":[{"path":"/a.mov","duration_secs":12.)";
  auto t = json::read_text<std::vector<ExportGroup>>(truncated);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().find("EOF while parsing"), std::string::npos) << t.error();

  // The nesting sits under a key that the record ignores, so this shows that depth is limited in
  // skipped values too. The brackets are balanced, which leaves the depth as the one reason to
  // refuse.
  std::string deep = R"([{"id":"g","sync_result":)";
  deep += std::string(200, '[') + std::string(200, ']') + "}]";
  auto n = json::read_text<std::vector<ExportGroup>>(deep);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().find("recursion limit exceeded"), std::string::npos) << n.error();
  // The general parser has to refuse the same text, not just the typed reader.
  EXPECT_FALSE(json::parse(deep));

  // 1e300 fits a double but no integer type. It has to be refused before any conversion, because
  // converting an out-of-range double to an integer is undefined in C++.
  auto huge = json::read_text<std::vector<ExportGroup>>(R"([{"id":"g","files":[{"audio_track_count":1e300}]}])");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("expected u32"), std::string::npos) << huge.error();
}

// The page builds exactly these requests; every argument decodes.
TEST(ExportRecords, RequestFixturesDecode) {
  for (const char* name : {"interview", "scripted", "document_script", "broll"}) {
    SCOPED_TRACE(name);
    const auto text = tobrel::test::read_text(tobrel::test::source_dir() / "tests/fixtures/export/requests" /
                                              (std::string(name) + ".json"));
    auto args = json::parse(text);
    ASSERT_TRUE(args) << args.error();
    auto r = test::decode_args<ExportRequestArgs>(k_export, *args);
    ASSERT_TRUE(r) << r.error();
    // Keeps the round trip below from passing on an empty list.
    EXPECT_FALSE(r->groups.empty());
    // Written back from the records and read again, the same records.
    auto again = json::read_text<std::vector<ExportGroup>>(json::write_compact(r->groups));
    ASSERT_TRUE(again) << again.error();
    // A field that the writer or the reader loses shows up here when the fixture gives it a value
    // other than its default. The round trip covers the groups; cards and the other arguments are
    // decoded but not written back.
    EXPECT_EQ(*again, r->groups);
  }
}

}  // namespace
}  // namespace tobrel::export_
