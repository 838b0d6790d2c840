#include "sync/engine_lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tobrel::sync {
namespace {

FileMetadata file(const std::string& path, std::optional<std::string> lane = std::nullopt,
                  std::optional<std::string> tc = std::nullopt) {
  FileMetadata f;
  f.path = path;
  f.lane_id = std::move(lane);
  f.frame_rate = 25.0;
  f.duration_secs = 10.0;
  if (tc) {
    f.timecode_start = tc;
    f.timecode_status = "ok";
    f.has_valid_tc = true;
  }
  return f;
}

SyncPlacement placed(double offset, OffsetOrigin origin, std::optional<std::string> anchor = std::nullopt,
                     double ncc = 0.5) {
  SyncPlacement p;
  p.offset_secs = offset;
  p.origin = origin;
  p.anchor = std::move(anchor);
  p.ncc = ncc;
  return p;
}

TEST(EngineLookups, LanePairKeys) {
  EXPECT_EQ(lane_pair_key("cam-b", "cam-a"), "cam-a::cam-b");
  EXPECT_EQ(lane_pair_key("ab", "a"), "a::ab");
  EXPECT_EQ(lane_pair_key("a", "ab"), "a::ab");
}

TEST(EngineLookups, LaneRelativeOffsets) {
  std::vector<FileMetadata> files = {file("/ref", "R"), file("/tc", "B"), file("/p1"), file("/p2")};
  Placements pl = {{"/ref", placed(0, OffsetOrigin::reference)},
                   {"/tc", placed(5, OffsetOrigin::tc_derived)},
                   {"/p1", placed(7, OffsetOrigin::phat_placed, "/p2")},
                   {"/p2", placed(6, OffsetOrigin::phat_placed, "/tc")},
                   {"/loop1", placed(3, OffsetOrigin::phat_placed, "/loop2")},
                   {"/loop2", placed(4, OffsetOrigin::phat_placed, "/loop1")},
                   {"/manual", placed(9, OffsetOrigin::manual)}};
  LaneOffsets lanes = {{"B", 2.0}};
  LaneVerdicts verdicts;
  verdicts["B::R"].measured_correction_secs = 0.5;
  // Audio placed on audio placed on a timecode-placed file: that file's lane.
  EXPECT_DOUBLE_EQ(lane_relative_offset("/p1", pl, lanes, files, verdicts, "R"), 7 + (0.5 - 2.0));
  EXPECT_DOUBLE_EQ(lane_relative_offset("/loop1", pl, lanes, files, verdicts, "R"), 3.0);
  EXPECT_DOUBLE_EQ(lane_relative_offset("/manual", pl, lanes, files, verdicts, "R"), 9.0);
  EXPECT_DOUBLE_EQ(lane_relative_offset("/absent", pl, lanes, files, verdicts, "R"), 0.0);
  // No verdict for the pair: o - G.
  EXPECT_DOUBLE_EQ(lane_relative_offset("/tc", pl, lanes, files, {}, "R"), 5 - 2.0);

  auto offsets = build_file_offsets(files, {}, pl, lanes, verdicts, "R", {{"/p2", 0.25}});
  ASSERT_EQ(offsets.size(), 4u);
  EXPECT_EQ(offsets[0].offset_origin, OffsetOrigin::reference);
  EXPECT_EQ(offsets[0].offset_frames, 0);
  EXPECT_EQ(offsets[0].placement_method, PlacementMethod::mst_root);
  EXPECT_EQ(offsets[2].offset_frames, 138);  // 5.5 s at 25 fps, half away from zero
  EXPECT_DOUBLE_EQ(offsets[2].offset_ms, 5500.0);
  EXPECT_DOUBLE_EQ(offsets[2].lane_relative_offset_secs, 7.0);
  EXPECT_EQ(offsets[3].placement_drift_secs, 0.25);

  SyncRefusal refusal;
  refusal.file_path = "/p1";
  refusal.ncc = 0.04;
  auto refused = build_file_offsets(files, {refusal}, pl, lanes, verdicts, "R", {});
  EXPECT_TRUE(refused[2].excluded);
  EXPECT_TRUE(refused[2].manual_sync_required);
  EXPECT_EQ(refused[2].placement_method, PlacementMethod::manual_sync_required);
  EXPECT_DOUBLE_EQ(refused[2].confidence, 0.04);
  EXPECT_EQ(refused[2].offset_frames, 0);
}

TEST(EngineLookups, Confidence) {
  Placements pl = {{"/ref", placed(0, OffsetOrigin::reference)},
                   {"/a", placed(1, OffsetOrigin::tc_derived, "/ref")},
                   {"/b", placed(1, OffsetOrigin::phat_placed, "/a", 0.7)},
                   {"/x", placed(1, OffsetOrigin::tc_derived, "/y")},
                   {"/y", placed(1, OffsetOrigin::tc_derived, "/x")}};
  EXPECT_EQ(placement_confidence("/a", pl), 100.0);
  EXPECT_EQ(placement_confidence("/b", pl), 0.7);
  EXPECT_EQ(placement_confidence("/x", pl), 0.0);
  EXPECT_EQ(placement_confidence("/none", pl), 0.0);
}

TEST(EngineLookups, Orderings) {
  // Scores within the correlation tolerance are one score: (a, b) before (a, c) either way, and
  // 0.89995 with 0.9.
  const auto id = [](const MstEdge& e) -> const MstEdge& { return e; };
  for (double c : {0.5, 0.50002, 0.49998}) {
    std::vector<MstEdge> edges = {{"a", "c", c}, {"b", "a", 0.5}, {"z", "y", 0.9}, {"w", "v", 0.89995}};
    order_mst_edges(edges.begin(), edges.end(), id);
    EXPECT_EQ(edges[0].a, "w") << c;
    EXPECT_EQ(edges[1].a, "z") << c;
    EXPECT_EQ(edges[2].a, "b") << c;
    EXPECT_EQ(edges[3].b, "c") << c;
  }
  std::vector<MstEdge> apart = {{"a", "b", 0.5}, {"c", "d", 0.6}};
  order_mst_edges(apart.begin(), apart.end(), id);
  EXPECT_EQ(apart[0].a, "c");

  std::vector<std::string> names = {"lane-b", "lane-a"};
  std::vector<LanePairItem> items = {{std::nullopt, "x", "y"}, {std::pair{size_t{0}, 1.0}, "", ""},
                                     {std::pair{size_t{1}, 1.0}, "", ""}, {std::pair{size_t{0}, 0.5}, "", ""},
                                     {std::nullopt, "x", "a"}};
  std::sort(items.begin(), items.end(), [&](auto& a, auto& b) { return lane_pair_item_order(a, b, names); });
  EXPECT_EQ(items[0].positioned->second, 0.5);
  EXPECT_EQ(items[1].positioned->first, 1u);  // equal numbers: lane-a before lane-b
  EXPECT_EQ(items[3].second, "a");

  std::vector<FileMetadata> files = {file("/10", {}, "00:00:10:00"), file("/n1"), file("/5", {}, "00:00:05:00"), file("/n2")};
  sort_files_by_start_tc(files, timebase::k_default_rate);
  std::vector<std::string> order;
  for (auto& f : files) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/5", "/10", "/n1", "/n2"}));
}

// A picture's label counts its frames at its own exact rate, so two clips of one card lie as far
// apart as the camera's clock ran; a sound file's label carries no rate and counts at the group's
// (its cameras'), unless the file says exactly where it starts.
TEST(EngineLookups, TimecodeStartsAreTheFramesOfTheLabel) {
  constexpr timebase::Rate k_25{25, 1};
  struct Case {
    const char* label;
    std::optional<double> rate;
    timebase::Rate label_rate;
    double want;
  };
  const Case cases[] = {
      {"14:00:01;02", 30000.0 / 1001, k_25, 1510520 * 1001.0 / 30000},  // drop frame at 29.97
      {"14:00:01:02", 29.97, k_25, 1512032 * 1001.0 / 30000},           // the same figures without drop
      {"23:40:00;00", 60000.0 / 1001, k_25, 5106888 * 1001.0 / 60000},
      {"01:00:00:00", 23.976, k_25, 86400 * 1001.0 / 24000},
      {"01:00:00:00", 25.0, timebase::k_rate_23_976, 3600.0},
      // Sound files: at the group's rate.
      {"01:00:00:00", std::nullopt, k_25, 3600.0},
      {"10:00:00:00", std::nullopt, timebase::k_rate_23_976, 864000 * 1001.0 / 24000},
      {"01:00:00:12", std::nullopt, timebase::k_rate_29_97, 108012 * 1001.0 / 30000},
  };
  for (const auto& c : cases) {
    FileMetadata f = file("/m/a.mov", "A", c.label);
    f.frame_rate = c.rate;
    const auto got = timecode_start_secs(f, c.label_rate);
    ASSERT_TRUE(got) << c.label;
    EXPECT_NEAR(*got, c.want, 1e-6) << c.label << " at " << c.rate.value_or(0);
  }
  // A broadcast WAV starts at its time reference, whatever speed its label was counted at: at
  // 19:02:42 a label at 23.976 read by its figures is 68.5 s early.
  FileMetadata wav = file("/s/101_01.wav", "audio:101_01", "19:01:33:13");
  wav.time_reference_samples = 3290976000u + 1234u;
  wav.sample_rate = 48000u;
  EXPECT_NEAR(*timecode_start_secs(wav, timebase::k_rate_23_976), 68562.0 + 1234.0 / 48000, 1e-9);
  // Two clips of a 23.976 card ten minutes apart by their labels started 600.6 s apart.
  FileMetadata first = file("/m/b1.mov", "B", "14:00:00:00"), later = file("/m/b2.mov", "B", "14:10:00:00");
  first.frame_rate = later.frame_rate = 23.976;
  EXPECT_NEAR(*timecode_start_secs(later, timebase::k_default_rate) - *timecode_start_secs(first, timebase::k_default_rate),
              600.6, 1e-6);
}

// A recorder without a time reference beside a 23.976 camera, both labelled 10:00:00:00, starts
// where the camera does (its label once read by its figures put it 36 s early); the group's rate
// is its first timecoded camera's, else the default.
TEST(EngineLookups, ASoundLabelCountsAtItsCamerasRate) {
  FileMetadata sound = file("/s/a.wav", "audio:a", "10:00:00:00");
  sound.file_type = "audio";
  sound.frame_rate = std::nullopt;
  FileMetadata camera = file("/m/a.mov", "A", "10:00:00:00");
  camera.file_type = "video";
  camera.frame_rate = 24000.0 / 1001;
  const std::vector<FileMetadata> group = {sound, camera};
  const timebase::Rate rate = media::group_label_rate(group);
  EXPECT_EQ(rate, timebase::k_rate_23_976);
  ASSERT_TRUE(timecode_start_secs(sound, rate));
  EXPECT_EQ(*timecode_start_secs(sound, rate), *timecode_start_secs(camera, rate));

  const struct {
    const char* name;
    std::optional<double> camera_rate;
    std::optional<std::string> camera_label;
    timebase::Rate rate;
  } rows[] = {
      {"camera at 25", 25.0, "10:00:00:00", timebase::Rate{25, 1}},
      {"camera at 59.94", 59.94, "10:00:00;00", timebase::k_rate_59_94},
      {"camera without a rate", std::nullopt, "10:00:00:00", timebase::k_default_rate},
      {"camera without timecode", 25.0, std::nullopt, timebase::k_default_rate},
      {"camera labelled midnight", 25.0, "00:00:00:00", timebase::k_default_rate},
  };
  for (const auto& r : rows) {
    FileMetadata c = camera;
    c.frame_rate = r.camera_rate;
    c.timecode_start = r.camera_label;
    c.timecode_status = r.camera_label ? "ok" : "none";
    c.has_valid_tc = r.camera_label.has_value();
    EXPECT_EQ(media::group_label_rate(std::vector<FileMetadata>{sound, c}), r.rate) << r.name;
  }
  EXPECT_EQ(media::group_label_rate(std::vector<FileMetadata>{sound}), timebase::k_default_rate);
}

TEST(EngineLookups, Lookups) {
  std::vector<FileMetadata> files = {file("/m/a.mov", "A", "01:00:00:00"), file("/m/b.mov")};
  EXPECT_EQ(lane_key_of(files[1]), "file:/m/b.mov");
  EXPECT_EQ(lane_offset_of(files[1], {{"file:/m/b.mov", 1.5}}), 1.5);
  EXPECT_EQ(duration_of_path("/m/b.mov", files), 10.0);
  EXPECT_EQ(duration_of_path("/nope", files), 0.0);
  EXPECT_EQ(lane_id_of_path("/m/a.mov", files), "A");
  EXPECT_TRUE(any_file_has_timecode(files, timebase::Rate{25, 1}));
  auto spans = timecode_spans(files, timebase::Rate{25, 1});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(std::get<1>(spans[0]), 3600.0);
  EXPECT_EQ(std::get<2>(spans[0]), 3610.0);
  EXPECT_TRUE(same_parent_folder("/m/a.mov", "/m/b.mov"));
  EXPECT_FALSE(same_parent_folder("a.mov", "b.mov"));
  EXPECT_EQ(common_prefix_chars("caf\xc3\xa9s", "caf\xc3\xa9x"), 4u);
  LaneVerdicts v;
  v["A::B"].status = VerificationStatus::tc_disagrees;
  EXPECT_TRUE(lane_pair_measured_by_timecode("B", "A", v));
  v["A::B"].status = VerificationStatus::ambiguous;
  EXPECT_FALSE(lane_pair_measured_by_timecode("A", "B", v));
  // A lane placed by audio alone is trusted for placement, not counted as measured by timecode.
  for (auto [status, trusted] : {std::pair{VerificationStatus::verified, true}, {VerificationStatus::tc_disagrees, true},
                                 {VerificationStatus::phat_placed, true}, {VerificationStatus::ambiguous, false},
                                 {VerificationStatus::manual_sync, false}}) {
    v["A::B"].status = status;
    EXPECT_EQ(lane_pair_trusted("B", "A", v), trusted) << static_cast<int>(status);
  }
  EXPECT_FALSE(lane_pair_trusted("A", "C", v));
  std::set<std::string> set;
  extend_path_set(set, {"/b", "/a", "/b"});
  EXPECT_EQ(set.size(), 2u);
  FileMetadata copy = files[0];
  auto kept = remove_listed({&files[0], &files[1]}, {&copy, &files[1]});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], &files[0]);
}

}  // namespace
}  // namespace tobrel::sync
