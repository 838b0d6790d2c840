/*
 * Checks the JSON form of a single file record: which members it requires, what the others default
 * to, how failures are worded and placed, and what is written back. The tests start from a minimal
 * record in text, add members to it, and read it either straight from text or from an already
 * parsed value. The two readers share their messages, but only the text reader adds a line and
 * column. Written records are read again to show that nothing is lost between the pretty, compact
 * and value forms.
 */
#include "records/file_metadata_json.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace tobrel::media {
namespace {

// Holds the ten required members and no others. The duration is a whole number on purpose, to show
// that it is written back as 10.0.
constexpr const char* k_required =
    R"({"path":"/a/b.mov","filename":"b.mov","file_type":"video","codec":"h264","duration_secs":10,)"
    R"("duration_display":"0m 10s","timecode_status":"ok","audio_track_count":2,"is_bwf":false,)"
    R"("manually_assigned":false})";

// Takes off the closing brace and puts a comma before `extra`, so `extra` must not be empty.
std::string with(const std::string& extra) {
  std::string s = k_required;
  s.pop_back();
  return s + "," + extra + "}";
}

TEST(FileMetadataJson, RequiredOnlyReadsDefaultsAndWritesAll27Keys) {
  auto m = json::read_text<FileMetadata>(k_required);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->duration_secs, 10.0);
  EXPECT_EQ(m->lane_assignment_origin, LaneAssignmentOrigin::Auto);
  EXPECT_FALSE(m->has_valid_tc);
  // The whole text is compared because the order of the keys is part of the format. Absent
  // optional members are written as null here, but `sample_aspect_ratio` does not appear at all
  // unless it is set.
  EXPECT_EQ(serialize_file_metadata(*m),
            R"({"path":"/a/b.mov","filename":"b.mov","file_type":"video","codec":"h264","duration_secs":10.0,)"
            R"("duration_display":"0m 10s","frame_rate":null,"frame_rate_display":null,"resolution":null,)"
            R"("timecode_start":null,"timecode_status":"ok","timecode_source":null,"ltc_tc_evidence":null,)"
            R"("audio_track_count":2,"is_bwf":false,"created_at":null,"created_at_source":null,)"
            R"("manually_assigned":false,"reel_name":null,"creation_time_unix":null,"lane_id":null,)"
            R"("reel_id_camera_set":null,"reel_id_full":null,"lane_assignment_origin":"Auto",)"
            R"("has_valid_tc":false,"ltc_channels":null,"rotation":null})");
}

TEST(FileMetadataJson, PrettyAndCompactHoldTheSameValues) {
  auto m = json::read_text<FileMetadata>(
      with(R"("ltc_channels":[{"stream":0,"channel":1}],"ltc_tc_evidence":{"windows":4,"spread_frames":0.5,"rate_label":"25"},"rotation":-90,"sample_aspect_ratio":"4:3")"));
  ASSERT_TRUE(m) << m.error();
  const std::string pretty = write_file_metadata_pretty(*m);
  EXPECT_NE(pretty.find("\n  \"ltc_channels\": [\n    {\n      \"stream\": 0,\n      \"channel\": 1\n    }\n  ],"),
            std::string::npos)
      << pretty;
  auto back = json::read_text<FileMetadata>(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *m);
  EXPECT_EQ(serialize_file_metadata(*back), serialize_file_metadata(*m));
  // The third route goes through a parsed value without any text in between, and must give an
  // equal record too.
  EXPECT_EQ(json::decode<FileMetadata>(json::encode(*m)).value(), *m);
  EXPECT_NE(serialize_file_metadata(*m).find(R"("rotation":-90,"sample_aspect_ratio":"4:3"})"), std::string::npos);
}

struct Case {
  std::string extra;  // members added to the ten required ones
  std::string error;  // "" when the record reads
  std::string after;  // the failure's column is the end of this text's last occurrence
};

TEST(FileMetadataJson, ReaderCases) {
  // Variant names are matched by exact case, and a map with the name as its key works as well as a
  // plain string. Null is refused for `has_valid_tc` but accepted for `sample_aspect_ratio`.
  // `track_audition` and `doc_scripts` are skipped like the unknown `_ui`. A channel may be given
  // as an array, but a third element is one too many.
  const Case cases[] = {
      {R"("camera_id":"A")", "", ""},
      {R"("camera_id":"A","lane_id":"B")", "duplicate field `lane_id`", R"("lane_id")"},
      {R"("lane_assignment_origin":"auto")", "unknown variant `auto`, expected `Auto` or `Explicit`", R"("auto")"},
      {R"("lane_assignment_origin":{"Explicit":null})", "", ""},
      {R"("lane_assignment_origin":null)", "invalid type: null, expected string or map", "null"},
      {R"("has_valid_tc":null)", "invalid type: null, expected a boolean", "null"},
      {R"("rotation":-90,"creation_time_unix":-5)", "", ""},
      {R"("sample_aspect_ratio":"40:33")", "", ""},
      {R"("sample_aspect_ratio":null)", "", ""},
      {R"("sample_aspect_ratio":1.21)", "invalid type: floating point `1.21`, expected a string", "1.21"},
      {R"("track_audition":{"x":1},"doc_scripts":[],"_ui":5)", "", ""},
      {R"("ltc_tc_evidence":{"windows":1,"spread_frames":2})", "missing field `rate_label`", "2}"},
      {R"("ltc_channels":[[1,2,3]])", "invalid length 3, expected fewer elements in array", "3]"},
  };
  for (const auto& c : cases) {
    const std::string text = with(c.extra);
    auto r = json::read_text<FileMetadata>(text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.extra << ": " << r.error();
    } else {
      // `rfind` counts from 0, so adding the length gives the column, counted from 1, of the
      // text's last character. In `[1]` the digit is at index 1, and 1 + 1 = 2 is its column. A
      // missing field is known only when its object closes, which is why that case ends in a
      // brace.
      const size_t column = text.rfind(c.after) + c.after.size();
      EXPECT_EQ(r ? "read" : r.error(), c.error + " at line 1 column " + std::to_string(column)) << c.extra;
    }
  }
  auto camera = json::read_text<FileMetadata>(with(R"("camera_id":"A")"));
  EXPECT_EQ(camera->lane_id, "A");
  EXPECT_NE(serialize_file_metadata(*camera).find(R"("lane_id":"A")"), std::string::npos);
  // The old key is accepted on reading but never written again.
  EXPECT_EQ(serialize_file_metadata(*camera).find("camera_id"), std::string::npos);

  // Failures of the record as a whole. The missing `filename` is reported at the closing brace,
  // the 13th character. 2.0 and -1 start at the same place but end at columns 141 and 140, as the
  // column marks the end of the number. A record may also be an array in key order: `[1]` offers a
  // number as `path`, and 17 elements stop just short of `manually_assigned`.
  const std::pair<const char*, const char*> whole[] = {
      {R"({"path":"/x"})", "missing field `filename` at line 1 column 13"},
      {R"({"path":"a","filename":"b","file_type":"c","codec":"d","duration_secs":1,"duration_display":"","timecode_status":"ok","audio_track_count":2.0,"is_bwf":false,"manually_assigned":false})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 141"},
      {R"({"path":"a","filename":"b","file_type":"c","codec":"d","duration_secs":1,"duration_display":"","timecode_status":"ok","audio_track_count":-1,"is_bwf":false,"manually_assigned":false})",
       "invalid value: integer `-1`, expected u32 at line 1 column 140"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["a","b","c","d",1,"",null,null,null,null,"ok",null,null,1,false,null,null])",
       "invalid length 17, expected struct FileMetadata with 30 elements at line 1 column 75"},
  };
  for (const auto& [text, error] : whole) {
    auto r = json::read_text<FileMetadata>(text);
    EXPECT_EQ(r ? "read" : r.error(), error) << text;
  }
  std::string max = k_required;
  // 21 is the length of the member being replaced, its digit included. 4294967295 is the largest
  // 32-bit unsigned value and must still be read.
  max.replace(max.find("\"audio_track_count\":2"), 21, "\"audio_track_count\":4294967295");
  EXPECT_EQ(json::read_text<FileMetadata>(max).value().audio_track_count, 4294967295u);
  // The 18th element is `manually_assigned`, the last required member in key order, so the array
  // may end there and the rest take their defaults.
  auto positional = json::read_text<FileMetadata>(
      R"(["a","b","c","d",1,"",null,null,null,null,"ok",null,null,1,false,null,null,true])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_TRUE(positional->manually_assigned);
}

TEST(FileMetadataJson, DecodeFromValueUsesTheSameMessagesWithoutPosition) {
  // This duplicate survives parsing, because the old and the new name are two different keys in
  // the value.
  auto v = json::parse(with(R"("camera_id":"A","lane_id":"B")")).value();
  EXPECT_EQ(json::decode<FileMetadata>(v).error(), "duplicate field `lane_id`");
  // For a list the message names the field only, not which entry lacked it.
  auto list = json::parse(R"([{"path":"/x"}])").value();
  EXPECT_EQ(json::decode<std::vector<FileMetadata>>(list).error(), "missing field `filename`");
  EXPECT_EQ(json::decode<FileMetadata>(json::Value("x")).error(),
            "invalid type: string \"x\", expected struct FileMetadata");
}

TEST(FileMetadataJson, NonFiniteNumbersStayReadable) {
  auto m = json::read_text<FileMetadata>(k_required).value();
  // JSON has no way to write NaN or infinity. The required duration falls back to 0.0, since the
  // record must still have a number there, while the optional frame rate can become null.
  m.duration_secs = std::numeric_limits<double>::quiet_NaN();
  m.frame_rate = std::numeric_limits<double>::infinity();
  m.ltc_tc_evidence = LtcTcEvidence{3, std::numeric_limits<double>::infinity(), "25"};
  const std::string text = serialize_file_metadata(m);
  EXPECT_NE(text.find(R"("duration_secs":0.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("frame_rate":null)"), std::string::npos);
  // This also covers the infinite number inside the evidence, whose written form is not checked by
  // itself.
  EXPECT_TRUE(json::read_text<FileMetadata>(text)) << text;
}

}  // namespace
}  // namespace tobrel::media
