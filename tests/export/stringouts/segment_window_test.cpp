/*
 * Checks how a segment of interview lines becomes a clip window: which lines open and close it,
 * how far an overlong window is shortened, and what the notes report. The text checks come first,
 * because the line settling turns on whether a line is a question and whether it ends a sentence.
 * The settling cases then go from JSON transcript to chosen lines to a start, an end and notes.
 * The later tests enter through a card row instead, which has to find its group by id and its
 * lines by index before the 90 s cap applies. All times are seconds.
 */
#include <gtest/gtest.h>

#include "export/stringouts/segment_window.hpp"
#include "export/support/transcript_kit.hpp"

namespace tobrel::export_ {
namespace {

using test::interview;

TEST(SegmentWindow, QuestionLines) {
  struct Case {
    const char* text;
    bool question;
  };
  // An opening question word has to match whole, in either case: "TELL ME" counts, "Whatever" does
  // not, nor does a question word further in, as in "So where were we". A closing question mark is
  // enough for the short "Really?" but not for the fifteen-word line. The bytes \xE2\x80\x94 are
  // an em dash in UTF-8, and the space after them matters, since a hex escape swallows any hex
  // digit that follows.
  const Case cases[] = {
      {"What did you do next?", true},
      {"  - - What did you do next", true},
      {"- \xE2\x80\x94 how did it go", true},
      {"\xE2\x80\x94 - how did it go", false},  // dashes come off first, then em dashes
      {"TELL ME about it", true},
      {"So where were we", false},
      {"Whatever happened", false},
      {"Really?", true},
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen?", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_question_line(c.text), c.question) << c.text;

  // The second argument is the text that follows, because a full stop alone does not settle it:
  // "Dr." is an abbreviation, and a lower-case "and" carries the sentence on. Empty following text
  // leaves the full stop to decide, and trailing blanks are ignored.
  EXPECT_TRUE(line_ends_sentence("It was cold.", "We left"));
  EXPECT_FALSE(line_ends_sentence("It was Dr.", "Smith"));
  EXPECT_FALSE(line_ends_sentence("It was cold.", "and we left"));
  EXPECT_TRUE(line_ends_sentence("It was cold. ", ""));
  // A blank line has no last word, so it ends nothing even though "We" would open a sentence.
  EXPECT_FALSE(line_ends_sentence("  ", "We"));
}

// The range deliberately runs past the end of these short transcripts, so it takes in each subject
// line. The result points into the group's own transcript, so the group must be a named object
// that outlives it.
std::vector<const TranscriptLine*> all_lines(const ExportGroup& g) {
  return subject_lines_in_range(g.transcript->lines, 0, 99);
}

TEST(SegmentWindow, SettlesLines) {
  struct Case {
    const char* label;
    const char* lines;
    // Filled by position, in the order the fields are compared in the loop below; values left out
    // keep their defaults, meaning no line kept over a pause, no pull and no tail.
    SegmentSettle want;
    std::vector<std::string> notes;
  };
  // Edges come from word times, not line times: "So where were we" starts at 0.2 though its line
  // starts at 0. The end gains a tail only where it has itself moved. Dropping "Bye." leaves 10 +
  // 0.5 = 10.5. Pulling back from 9 to "early." at 8.2 allows only 0.08, because the tail stops
  // 0.02 short of "And" at 8.3.
  const Case cases[] = {
      {"a question put in the subject's mouth", R"(
         {"start_secs":0,"end_secs":2,"text":"- What did you do next?","words":[
           {"text":"-","start_secs":0,"end_secs":0.1},{"text":"What","start_secs":0.2,"end_secs":0.5},
           {"text":"next?","start_secs":1.5,"end_secs":2}]},
         {"start_secs":2.5,"end_secs":4,"text":"I went home.","words":[
           {"text":"I","start_secs":2.5,"end_secs":2.7},{"text":"home.","start_secs":3,"end_secs":4}]})",
       {2.5, 4}, {}},
      {"So where were we stays", R"(
         {"start_secs":0,"end_secs":2,"text":"So where were we","words":[
           {"text":"So","start_secs":0.2,"end_secs":0.5},{"text":"we","start_secs":1.5,"end_secs":2}]},
         {"start_secs":2.5,"end_secs":4,"text":"I went home.","words":[
           {"text":"home.","start_secs":3,"end_secs":4}]})",
       {0.2, 4}, {}},
      {"a whole sentence across 5.5 s is dropped", R"(
         {"start_secs":0,"end_secs":2,"text":"It was cold.","words":[{"text":"cold.","start_secs":1,"end_secs":2}]},
         {"start_secs":7.5,"end_secs":9,"text":"We left.","words":[{"text":"left.","start_secs":7.5,"end_secs":9}]})",
       {7.5, 9}, {}},
      {"a pause of exactly 5 s is the answer's", R"(
         {"start_secs":0,"end_secs":2,"text":"It was cold.","words":[{"text":"cold.","start_secs":1,"end_secs":2}]},
         {"start_secs":7,"end_secs":9,"text":"We left.","words":[{"text":"left.","start_secs":7,"end_secs":9}]})",
       {1, 9}, {}},
      {"a broken-off line across 5.5 s is kept", R"(
         {"start_secs":0,"end_secs":2,"text":"It was","words":[{"text":"was","start_secs":1,"end_secs":2}]},
         {"start_secs":7.5,"end_secs":9,"text":"cold.","words":[{"text":"cold.","start_secs":7.5,"end_secs":9}]})",
       // The one pause is both the leading and the trailing one.
       {1, 9, true, 5.5, true, 5.5},
       {"INFO — L1-2: kept a leading line across a 5.500s pause — dropping it would have started the clip "
        "mid-sentence",
        "INFO — L1-2: kept a trailing line across a 5.500s pause — the pause is before the resolution, not after "
        "the answer"}},
      {"a trailing line after a full stop is dropped, one after a broken line kept", R"(
         {"start_secs":0,"end_secs":2,"text":"It was","words":[{"text":"was","start_secs":0,"end_secs":2}]},
         {"start_secs":2.5,"end_secs":4,"text":"and","words":[{"text":"and","start_secs":2.5,"end_secs":4}]},
         {"start_secs":9.5,"end_secs":10,"text":"cold.","words":[{"text":"cold.","start_secs":9.5,"end_secs":10}]},
         {"start_secs":15.5,"end_secs":16,"text":"Bye.","words":[{"text":"Bye.","start_secs":15.5,"end_secs":16}]})",
       {0, 10.5, false, 0, true, 5.5, false, 0, true, 0.5},
       {"INFO — L1-2: kept a trailing line across a 5.500s pause — the pause is before the resolution, not after "
        "the answer"}},
      // A pause the policy cuts unasked is inside the answer: its sentences all stay.
      {"sentences either side of a 3.6 s pause both stay", R"(
         {"start_secs":0,"end_secs":2,"text":"It was cold.","words":[{"text":"cold.","start_secs":1,"end_secs":2}]},
         {"start_secs":5.6,"end_secs":7,"text":"We left.","words":[{"text":"left.","start_secs":5.6,"end_secs":7}]},
         {"start_secs":10.6,"end_secs":12,"text":"Bye.","words":[{"text":"Bye.","start_secs":10.6,"end_secs":12}]})",
       {1, 12}, {}},
      {"an end running into the next sentence", R"(
         {"start_secs":7,"end_secs":9,"text":"We left early. And then","words":[
           {"text":"We","start_secs":7,"end_secs":7.3},{"text":"early.","start_secs":7.8,"end_secs":8.2},
           {"text":"And","start_secs":8.3,"end_secs":8.5},{"text":"then","start_secs":8.6,"end_secs":9}]})",
       {7, 8.28, false, 0, false, 0, true, 0.8, true, 0.08},
       {"INFO — L1-2: end pulled 0.800s back onto the last sentence-final word (the line ran into the next "
        "sentence)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto group = interview(c.lines);
    const auto got = settle_segment_lines(group, all_lines(group));
    // Bounds and durations are compared with a tolerance because they are sums and differences of
    // doubles, such as 9 - 8.2 for the pull.
    EXPECT_NEAR(got.start, c.want.start, 1e-9);
    EXPECT_NEAR(got.end, c.want.end, 1e-9);
    EXPECT_EQ(got.kept_leading_line, c.want.kept_leading_line);
    EXPECT_NEAR(got.leading_pause, c.want.leading_pause, 1e-9);
    EXPECT_EQ(got.kept_trailing_line, c.want.kept_trailing_line);
    EXPECT_NEAR(got.trailing_pause, c.want.trailing_pause, 1e-9);
    EXPECT_EQ(got.end_pulled, c.want.end_pulled);
    EXPECT_NEAR(got.pulled_by, c.want.pulled_by, 1e-9);
    EXPECT_EQ(got.tail_extended, c.want.tail_extended);
    EXPECT_NEAR(got.tail_extension, c.want.tail_extension, 1e-9);
    std::vector<std::string> notes;
    // The whole list is compared, so an unexpected note fails too. Dropped lines and added tails
    // leave no note: the case with a 0.5 s tail expects only the one about the kept trailing line.
    note_line_decisions(got, "L1-2", notes);
    EXPECT_EQ(notes, c.notes);
  }
  // The threshold is the group's own: a policy that reviews pauses over 3.5 s leaves the
  // sentence after 3.6 s alone; none shorter than 3 s ever does.
  auto group = interview(R"(
      {"start_secs":0,"end_secs":2,"text":"It was cold.","words":[{"text":"cold.","start_secs":1,"end_secs":2}]},
      {"start_secs":5.6,"end_secs":7,"text":"We left.","words":[{"text":"left.","start_secs":5.6,"end_secs":7}]})");
  // The pause runs from "cold." at 2 to "left." at 5.6, which is 3.6 s and now over the limit, so
  // the first sentence goes and the start moves from 1 to 5.6.
  group.pause_policy.review_over_secs = 3.5;
  EXPECT_NEAR(settle_segment_lines(group, all_lines(group)).start, 5.6, 1e-9);
  group.pause_policy.review_over_secs = 1.0;
  // Line and word move together to keep the transcript consistent. The pause is now 4.5 - 2 = 2.5
  // s: over the policy's 1 s but under the 3 s floor, so the first sentence stays.
  group.transcript->lines[1].start_secs = group.transcript->lines[1].words[0].start_secs = 4.5;
  EXPECT_NEAR(settle_segment_lines(group, all_lines(group)).start, 1.0, 1e-9);

  std::vector<std::string> notes;
  // The false call must add nothing, which is why the list below holds a single note. The 1.2344
  // shows the rounding to three decimals.
  note_content_start(false, "Ana", notes, 1);
  note_content_start(true, "Ana", notes, 1.2344);
  EXPECT_EQ(notes, std::vector<std::string>{"INFO — Ana — clip head advanced 1.234s past a false start / scaffold "
                                            "opener the analysis named (EI-5 content start)"});
}

// Both indexes are inclusive. The id has to equal that of the group interview() builds, or the row
// finds no window, as the "nobody" row shows.
CardEntry segment_row(uint64_t first, uint64_t last) {
  CardEntry row;
  row.group_id = "g1";
  row.lines = {first, last};
  return row;
}

TEST(SegmentWindow, CapsNearNinetySeconds) {
  struct Case {
    const char* label;
    const char* lines;
    std::optional<SegmentWindow> want;
  };
  // The third value tells what the cut landed on. 0 is a sentence end: 85 plus a 0.5 tail, with
  // the last value 90 - 85 = 5 measured before the tail. 1 is a line end: 12 is too far back and
  // 95 too late, so 88 is taken. 2 is a hard cut at 90, even though a word ends at 60. 3 means no
  // cut, which includes a window of exactly 90 s. With no subject words, the interviewer's line
  // times serve as the window.
  const Case cases[] = {
      {"a sentence ends at 85 s", R"(
         {"start_secs":0,"end_secs":85,"text":"Start of it end.","words":[
           {"text":"Start","start_secs":0,"end_secs":1},{"text":"end.","start_secs":84,"end_secs":85}]},
         {"start_secs":86,"end_secs":120,"text":"more words","words":[
           {"text":"more","start_secs":86,"end_secs":90},{"text":"words","start_secs":100,"end_secs":120}]})",
       SegmentWindow{0, 85.5, 0, 5}},
      {"sentence ends only at 12 s and 95 s", R"(
         {"start_secs":0,"end_secs":12,"text":"Hello there.","words":[
           {"text":"Hello","start_secs":0,"end_secs":5},{"text":"there.","start_secs":5,"end_secs":12}]},
         {"start_secs":12.5,"end_secs":60,"text":"and on","words":[{"text":"and on","start_secs":12.5,"end_secs":60}]},
         {"start_secs":61,"end_secs":88,"text":"and on","words":[{"text":"and on","start_secs":61,"end_secs":88}]},
         {"start_secs":89,"end_secs":95,"text":"the end.","words":[{"text":"end.","start_secs":89,"end_secs":95}]},
         {"start_secs":95.5,"end_secs":120,"text":"more","words":[{"text":"more","start_secs":95.5,"end_secs":120}]})",
       SegmentWindow{0, 88.5, 1, 2}},
      {"no boundary at all", R"(
         {"start_secs":0,"end_secs":120,"text":"and on","words":[
           {"text":"and","start_secs":0,"end_secs":60},{"text":"on","start_secs":60,"end_secs":120}]})",
       SegmentWindow{0, 90, 2, 0}},
      {"exactly 90 s", R"(
         {"start_secs":0,"end_secs":90,"text":"It is done.","words":[
           {"text":"It","start_secs":0,"end_secs":1},{"text":"done.","start_secs":89,"end_secs":90}]})",
       SegmentWindow{0, 90, 3, 0}},
      {"only the interviewer", R"(
         {"is_interviewer":true,"start_secs":3,"end_secs":9,"text":"And?","words":[]})",
       SegmentWindow{3, 9, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<ExportGroup> groups = {interview(c.lines)};
    const auto got = segment_window_capped(segment_row(0, groups[0].transcript->lines.size() - 1), groups);
    // Every case above holds a window, so this must stop the test on an empty result before the
    // dereferences below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    EXPECT_NEAR(got->start, c.want->start, 1e-9);
    EXPECT_NEAR(got->end, c.want->end, 1e-9);
    EXPECT_EQ(got->cap_cut, c.want->cap_cut);
    EXPECT_NEAR(got->short_of_cap, c.want->short_of_cap, 1e-9);
  }
}

TEST(SegmentWindow, NoWindowAndContentStart) {
  const std::vector<ExportGroup> groups = {interview(R"(
    {"start_secs":0,"end_secs":4,"text":"Um, so it was cold.","words":[
      {"text":"Um,","start_secs":0,"end_secs":0.5},{"text":"cold.","start_secs":3,"end_secs":4}]})")};
  CardEntry row = segment_row(0, 0);
  // A content start inside the window replaces the start the words gave, here 0, and leaves the
  // end at 4.
  row.content_start_secs = 1.5;
  EXPECT_EQ(segment_window_capped(row, groups), (SegmentWindow{1.5, 4, 3, 0}));
  row.content_start_secs = 9;  // past the end: ignored
  EXPECT_EQ(segment_window_capped(row, groups), (SegmentWindow{0, 4, 3, 0}));
  // The group has a single line, so index 1 is out of range. Such a row gets no window at all; it
  // is not trimmed to the lines that exist.
  EXPECT_FALSE(segment_window_capped(segment_row(0, 1), groups));
  EXPECT_FALSE(segment_window_capped(segment_row(1, 0), groups));
  row.group_id = "nobody";
  EXPECT_FALSE(segment_window_capped(row, groups));
  CardEntry one_index;
  one_index.group_id = "g1";
  // A row must carry both a first and a last index; a lone one is not read as a one-line segment.
  one_index.lines = {0};
  EXPECT_FALSE(segment_window_capped(one_index, groups));
}

TEST(SegmentWindow, SelectText) {
  CardEntry row = segment_row(0, 0);
  row.select_start = 1, row.select_end = 2;
  row.select_text = "  A quote ";
  // The quote comes back with its blanks intact. Blanks matter only for deciding that a text is
  // empty, as the next check shows.
  EXPECT_EQ(select_text_for(row, {}), "  A quote ");
  row.select_text = " \t ";
  EXPECT_FALSE(select_text_for(row, {}));
  row.select_text = "A quote";
  row.select_end = 1;  // no select window: it ships as something else
  EXPECT_FALSE(select_text_for(row, {}));
}

}  // namespace
}  // namespace tobrel::export_
