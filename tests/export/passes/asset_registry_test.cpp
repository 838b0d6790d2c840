/*
 * These tests build groups of media files in memory, pass them to the asset registry and check the
 * assets, formats, ids and notes that come out. Groups go in either through route_audio_channels,
 * which also takes extracted tracks and collects notes, or through register_group_assets, which
 * takes a frame rate from the caller. The registered state then feeds the checks on lookups, group
 * clocks and clip windows. Two of the tests write real media into a temporary directory and need
 * sox, ffmpeg and ffprobe; the others work on made-up paths.
 */
#include "export/passes/asset_registry.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "export/passes/timecode_passes.hpp"

namespace tobrel::export_ {
namespace {

// A rate left out stays empty, so the file states none of its own. The lane id comes from the bare
// file name, so two files of the same name in different folders would share a lane.
ExportFile media(std::string path, std::string type, double duration, std::optional<std::string> tc = std::nullopt,
                 std::optional<double> rate = std::nullopt) {
  ExportFile f;
  f.path = std::move(path);
  // Reads f.path because the parameter has already been moved from. Without a slash, rfind gives
  // npos, npos + 1 wraps to 0, and the whole path becomes the name.
  f.filename = f.path.substr(f.path.rfind('/') + 1);
  f.file_type = std::move(type);
  f.duration_secs = duration;
  f.timecode_start = std::move(tc);
  f.frame_rate = rate;
  f.lane_id = "lane-" + f.filename;
  return f;
}

// Takes milliseconds, while the registry reports seconds: 2500 here shows up as a start_secs of
// 2.5.
ExportFileOffset placed(std::string path, double ms, bool excluded = false) {
  ExportFileOffset o;
  o.file_path = std::move(path);
  o.offset_ms = ms;
  o.excluded = excluded;
  o.placement_method = PlacementMethod::audio_match;
  return o;
}

// Leaves file_offsets empty, so no file counts as placed by sync until a test lists it there.
ExportGroup group(std::string id, std::vector<ExportFile> files) {
  ExportGroup g;
  g.id = std::move(id);
  g.subject_name = "Ana Ruiz";
  g.files = std::move(files);
  return g;
}

// Formats and assets draw their ids from one counter. The default format takes r1, the two files
// of g1 take r2 and r3, the 50 fps format takes r4 and the file that needs it takes r5, which
// leaves resource_count at 5.
TEST(AssetRegistry, RegistersEachPathOnceWithIdsSharedWithFormats) {
  auto cam = media("/m/A001.mov", "video", 60, "01:00:00:00", 25.0);
  cam.resolution = "3840x2160";
  cam.rotation = 90;
  auto cam2 = media("/m/B001.mov", "video", 30, std::nullopt, 50.0);
  cam2.resolution = "bogus";
  auto rec = media("/m/rec.wav", "audio", 90, "01:00:10:00");
  auto a = group("g1", {cam, rec});
  a.file_offsets = {placed("/m/rec.wav", 2500)};
  // The same path with another rate, so that the asset's rate shows which of the two registrations
  // was kept.
  auto shared = rec;
  shared.frame_rate = 50.0;
  auto b = group("g2", {shared, cam2});

  std::vector<std::string> notes;
  auto s = route_audio_channels({a, b}, {}, notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(s.default_format_id, "r1");  // the first video's size and rate
  EXPECT_EQ(s.formats[0], (ExportFormatEntry{"r1", 25.0, 3840, 2160}));
  ASSERT_EQ(s.assets.size(), 3u);
  EXPECT_EQ(s.assets[0].id, "r2");
  EXPECT_EQ(s.assets[0].format_id, "r1");
  EXPECT_EQ(s.assets[0].rotation, std::optional<int32_t>(90));
  EXPECT_DOUBLE_EQ(s.assets[0].start_secs, 3600.0);  // not placed by sync: its own timecode
  EXPECT_DOUBLE_EQ(s.assets[0].media_origin_secs, 3600.0);
  // The first registration of a shared path wins: its offset and its rate.
  EXPECT_EQ(s.assets[1].id, "r3");
  // The sync offset sets the start although the file has a timecode; the timecode 01:00:10:00
  // survives as the media origin, 3610 s.
  EXPECT_DOUBLE_EQ(s.assets[1].start_secs, 2.5);
  EXPECT_DOUBLE_EQ(s.assets[1].media_origin_secs, 3610.0);  // counted at the run's rate, the picture's
  EXPECT_DOUBLE_EQ(s.assets[1].frame_rate, 25.0);
  EXPECT_EQ(s.assets[1].format_id, "r1");  // sound takes the default format
  // A resolution that does not read takes the run's default size, at the file's own rate.
  EXPECT_EQ(s.assets[2].id, "r5");
  EXPECT_EQ(s.formats[1], (ExportFormatEntry{"r4", 50.0, 3840, 2160}));
  EXPECT_EQ(s.assets[2].format_id, "r4");
  // Registering a known path again hands back its existing id and uses up no new one, even with
  // different values passed along.
  EXPECT_EQ(register_file_asset(s, shared, 99.0, 25.0), "r3");
  EXPECT_EQ(s.resource_count, 5u);
}

TEST(AssetRegistry, ExcludedFilesLeaveANoteAndNoAsset) {
  auto g = group("g1", {media("/m/a.wav", "audio", 10), media("/m/b.wav", "audio", 10)});
  // This code is what the note prints in parentheses after the file name.
  g.short_code = "AR";
  g.file_offsets = {placed("/m/a.wav", 0, true), placed("/m/b.wav", 1000)};
  std::vector<std::string> notes;
  auto s = route_audio_channels({g}, {}, notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "SYNC — a.wav (AR) is marked excluded by the sync engine and is on no timeline: the engine did not place "
            "it, and an unplaced clip is not placed at its raw timecode");
  EXPECT_EQ(find_media_file(s, "/m/a.wav"), nullptr);
  ASSERT_NE(find_media_file(s, "/m/b.wav"), nullptr);
  // Without a picture the default format is HD at 29.97.
  EXPECT_EQ(s.formats[0], (ExportFormatEntry{"r1", k_export_fallback_rate.fps(), 1920, 1080}));

  // Here the caller's rate goes straight into the default format, 24 in place of the fallback used
  // above. An excluded file is skipped on this route as well.
  auto plain = register_group_assets({g}, 24.0);
  EXPECT_EQ(plain.formats[0], (ExportFormatEntry{"r1", 24.0, 1920, 1080}));
  EXPECT_EQ(plain.assets.size(), 1u);
  EXPECT_EQ(find_media_file(plain, "/m/a.wav"), nullptr);
}

// Each extracted track becomes an asset of its own that takes lane, start, media origin and frame
// rate from its source file. The source's path is put among the withheld paths, and the tracks are
// listed for each group.
TEST(AssetRegistry, TracksAreNamedProbedAndStandInForTheirSource) {
  test::TempDir dir;
  const auto boom = dir / "A001_Boom_TX.wav";
  // The tone lasts 2.5 s and the source claims 40 s, so the track's duration tells whether it was
  // probed or inherited.
  ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 '" + boom.string() + "' synth 2.5 sine 300"), 0);
  auto src = media("/m/A001.WAV", "audio", 40, "10:00:00:00", 25.0);
  src.is_bwf = true;
  auto g = group("g1", {src});
  g.file_offsets = {placed(src.path, 4000)};
  ExtractedTrackMap tracks;
  // The second track's file is never created, which forces the fallback to the source's duration.
  tracks[{"g1", src.path}] = {{boom.string(), "Boom", 1, true}, {(dir / "missing_Lav.wav").string(), "Lav", 2, false}};
  // A second group that names the same track shares its asset.
  auto other = group("g2", {src});
  tracks[{"g2", src.path}] = {{boom.string(), "Boom", 1, true}};

  std::vector<std::string> notes;
  auto s = route_audio_channels({g, other}, tracks, notes);
  // The source and its two tracks make three; g2 adds nothing because both of its paths are
  // already registered.
  ASSERT_EQ(s.assets.size(), 3u);
  const auto* t1 = find_media_file(s, boom.string());
  const auto* t2 = find_media_file(s, (dir / "missing_Lav.wav").string());
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(t1->display_name, "A001 — Boom (TX)");
  EXPECT_EQ(t2->display_name, "A001 — Lav");
  // The file name stays that of the source, so only the display name and the path tell the tracks
  // apart.
  EXPECT_EQ(t1->filename, "A001.WAV");
  EXPECT_EQ(t1->file_type, "audio");
  EXPECT_EQ(t1->lane_id, src.lane_id);
  EXPECT_FALSE(t1->rotation);
  EXPECT_NEAR(t1->duration_secs, 2.5, 1e-3);  // what ffprobe reads
  EXPECT_DOUBLE_EQ(t2->duration_secs, 40.0);  // the source's when ffprobe reads nothing
  // The start comes from the source's placement at 4000 ms, and the origin below from its timecode
  // 10:00:00:00, which is 36000 s.
  EXPECT_DOUBLE_EQ(t1->start_secs, 4.0);
  EXPECT_DOUBLE_EQ(t1->media_origin_secs, 36000.0);
  EXPECT_DOUBLE_EQ(t1->frame_rate, 25.0);
  EXPECT_EQ(t1->audio_bit_depth, k_track_bit_depth);
  EXPECT_EQ(s.withheld_paths, (std::set<std::string, std::less<>>{src.path}));
  EXPECT_EQ(s.group_extra_paths.at("g1").size(), 2u);
  EXPECT_EQ(s.group_extra_paths.at("g2"), std::vector<std::string>{boom.string()});
}

// What the export reads from the media itself, on files made for it: a broadcast WAV's time
// reference and depth, a movie's 16-bit sound, AAC that says no depth, and files that do not probe.
TEST(AssetRegistry, MediaFactsFromTheFilesThemselves) {
  test::TempDir dir;
  const auto wav = (dir / "T01.WAV").string(), mov = (dir / "A001.mov").string(), aac = (dir / "B001.mp4").string();
  // At 48000 samples a second, 2419200590 samples are 50400 s, or 14:00:00, plus 590 samples.
  // Those are about 12 ms, less than a frame, so the timecode label cannot express them and only
  // the reference can.
  ASSERT_EQ(test::sh("ffmpeg -v error -y -f lavfi -i sine=d=1:r=48000 -ac 2 -c:a pcm_s24le -write_bext 1 "
                     "-metadata time_reference=2419200590 '" + wav + "'"), 0);
  ASSERT_EQ(test::sh("ffmpeg -v error -y -f lavfi -i testsrc2=s=64x36:r=25:d=1 -f lavfi -i sine=d=1:r=48000 "
                     "-c:v mpeg4 -c:a pcm_s16le '" + mov + "'"), 0);
  ASSERT_EQ(test::sh("ffmpeg -v error -y -f lavfi -i sine=d=1:r=44100 -c:a aac '" + aac + "'"), 0);
  auto bwf = media(wav, "audio", 1, "14:00:00:00");
  bwf.is_bwf = true;
  bwf.audio_track_count = 2;
  auto plain = bwf;  // the same file, not taken for a broadcast WAV
  plain.path = wav;
  plain.is_bwf = false;
  auto camera = media(mov, "video", 1, "01:00:00:00", 25.0);
  camera.audio_track_count = 1;
  auto compressed = media(aac, "audio", 1);
  // Points at the movie with 16-bit sound, so an empty depth afterwards shows that the file was
  // not read.
  auto silent = media(mov, "video", 1);  // no sound tracks: never probed
  auto gone = media((dir / "gone.wav").string(), "audio", 1);
  std::vector<ExportGroup> groups{group("g1", {bwf, plain, camera, compressed, silent, gone})};
  // Fills in the files in place, and has to run before route_audio_channels below for the depths
  // and the sample reference to reach the assets.
  read_media_facts(groups);
  const auto& f = groups[0].files;
  EXPECT_EQ(f[0].time_reference_samples, std::optional<uint64_t>(2419200590));
  EXPECT_EQ(f[0].sample_rate, 48000u);
  EXPECT_EQ(f[0].audio_bit_depth, std::optional<uint32_t>(24));
  // The label is the reference rounded to a frame; the start is the reference itself.
  EXPECT_EQ(file_media_start(f[0], timebase::k_rate_29_97)->day, (timebase::ExactSecs{2419200590, 48000}));
  // The bytes on disk are the same, but without is_bwf the time reference is not taken up, and the
  // start falls back to the label, exactly 50400 s. The depth is read either way.
  EXPECT_FALSE(f[1].time_reference_samples);
  EXPECT_EQ(f[1].audio_bit_depth, std::optional<uint32_t>(24));
  EXPECT_EQ(file_media_start(f[1], timebase::Rate{25, 1})->day, (timebase::ExactSecs{50400, 1}));
  EXPECT_EQ(f[2].audio_bit_depth, std::optional<uint32_t>(16));
  EXPECT_FALSE(f[3].audio_bit_depth);
  EXPECT_FALSE(f[4].audio_bit_depth);
  // Compared as a whole: a file that cannot be probed must come back with no field changed.
  EXPECT_EQ(f[5], gone);

  // The registry carries the depth to the writers; tracks are what the extraction writes.
  std::vector<std::string> notes;
  const auto s = route_audio_channels(groups, {}, notes);
  EXPECT_EQ(find_media_file(s, wav)->audio_bit_depth, 24u);
  // Two files in the group have this path. The first one registered is the broadcast WAV, so the
  // origin includes the 590 samples and is not the plain file's 50400.
  EXPECT_DOUBLE_EQ(find_media_file(s, wav)->media_origin_secs, 2419200590.0 / 48000.0);
  // The AAC file stated no depth, and the registry fills in 16 for it.
  EXPECT_EQ(find_media_file(s, aac)->audio_bit_depth, 16u);
}

// Only the last extension is cut, a leading dot does not start one, and folders are dropped. Names
// that leave nothing usable, such as the empty one and "..", become "audio".
TEST(AssetRegistry, StemsOfSourceNames) {
  struct Case {
    const char* filename;
    const char* stem;
  } cases[] = {{"A001.WAV", "A001"}, {"take.1.wav", "take.1"}, {"NOEXT", "NOEXT"}, {".hidden", ".hidden"},
               {"", "audio"},        {"..", "audio"},           {"dir/x.wav", "x"}};
  for (const auto& c : cases) EXPECT_EQ(media_file_stem(c.filename), c.stem) << c.filename;
}

TEST(AssetRegistry, GroupClocksAndTheDeltaOfEachFile) {
  // No timecode anywhere: the delta is 0.
  {
    auto g = group("g", {media("/m/a.mov", "video", 100), media("/m/b.wav", "audio", 100)});
    auto s = register_group_assets({g}, 25.0);
    EXPECT_FALSE(group_clocks_disagree(g.files, s));
    EXPECT_FALSE(earliest_audio_start(g.files, s));
    EXPECT_EQ(file_start_delta_secs(g.files, s, 5.0, 65.0), 0.0);
  }
  // A camera three minutes off the recorder it overlaps: the clocks disagree and the camera's
  // origin gives way to the recorder's timecode start.
  auto cam = media("/m/cam.mov", "video", 300, "10:03:00:00", 25.0);
  auto rec = media("/m/rec.wav", "audio", 300, "10:00:00:00", 25.0);
  auto g = group("g", {cam, rec});
  // Sync says that both files start together while their timecodes are 180 s apart, and that
  // contradiction is what makes the clocks disagree.
  g.file_offsets = {placed(cam.path, 0), placed(rec.path, 0)};
  auto s = register_group_assets({g}, 25.0);
  EXPECT_TRUE(group_clocks_disagree(g.files, s));
  EXPECT_EQ(earliest_audio_start(g.files, s), std::optional<double>(36000.0));
  // The origin 36180 lies 180 s from the recorder's 36000, so the recorder's start is used. In the
  // next check 36030 is only 30 s away and is kept.
  EXPECT_DOUBLE_EQ(file_start_delta_secs(g.files, s, 0.0, 36180.0), 36000.0);
  EXPECT_DOUBLE_EQ(file_start_delta_secs(g.files, s, 0.0, 36030.0), 36030.0);  // within a minute: its own
  g.tc_corrections = {{cam.path, 0.5}};
  // The camera's delta is 36000; the correction adds 0.5 s to give the start, and the 300 s
  // duration gives the end.
  const auto w = clip_window_on_timeline(g, s, *find_media_file(s, cam.path), cam.path);
  EXPECT_DOUBLE_EQ(w.start, 36000.5);
  EXPECT_DOUBLE_EQ(w.end, 36300.5);
  EXPECT_DOUBLE_EQ(w.start_again, w.start);
  // Agreeing clocks: each file keeps its own origin.
  g.file_offsets = {placed(cam.path, 180000), placed(rec.path, 0)};
  s = register_group_assets({g}, 25.0);
  EXPECT_FALSE(group_clocks_disagree(g.files, s));
  // With agreeing clocks the delta is the file's origin less its place on the timeline: 36180 -
  // 180 = 36000.
  EXPECT_DOUBLE_EQ(file_start_delta_secs(g.files, s, 180.0, 36180.0), 36000.0);
}

TEST(AssetRegistry, Predicates) {
  ExportGroup g = group("g", {});
  g.transcription_lane_ids = {"L1"};
  ExportFile f;
  f.lane_id = "L1";
  EXPECT_TRUE(file_on_transcription_lane(g, f));
  f.lane_id = "L2";
  EXPECT_FALSE(file_on_transcription_lane(g, f));

  // A group without a transcript and one with a default transcript both fail. A complete
  // transcript with a line passes, until the group also has a script id.
  std::vector<ExportGroup> groups(3);
  groups[1].transcript = ExportTranscript{};
  groups[2].transcript = ExportTranscript{"complete", {TranscriptLine{}}};
  EXPECT_FALSE(group_is_exportable(groups, 0));
  EXPECT_FALSE(group_is_exportable(groups, 1));
  EXPECT_TRUE(group_is_exportable(groups, 2));
  groups[2].script_id = "s1";
  EXPECT_FALSE(group_is_exportable(groups, 2));

  // The flag must be on the entry of the same path; an excluded "/b" does not make "/a" excluded.
  EXPECT_TRUE(name_listed_and_flagged({placed("/a", 0, true)}, "/a"));
  EXPECT_FALSE(name_listed_and_flagged({placed("/a", 0, false), placed("/b", 0, true)}, "/a"));

  // Each edge may differ by 1 ms: 10.001 still matches 10.0, while 10.0011 does not. The kind of
  // region has to agree as well.
  AnnotatedRegion r{"silence", 10.0, 12.0};
  EXPECT_TRUE(region_decision_matches({"silence", 10.001, 11.999}, r));
  EXPECT_FALSE(region_decision_matches({"silence", 10.0011, 12.0}, r));
  EXPECT_FALSE(region_decision_matches({"production_talk", 10.0, 12.0}, r));
}

// Files with a missing or unreadable timecode sort ahead of those with a good one. "/bad" and
// "/none" tie and keep their input order, which is where a sort that is not stable could fail.
TEST(AssetRegistry, FilesSortByStartTimecodeStably) {
  std::vector<ExportFile> files = {media("/b", "audio", 1, "01:00:00:00"), media("/bad", "audio", 1, "1:xx:00:00"),
                                   media("/none", "audio", 1), media("/a", "audio", 1, "00:30:00:00")};
  sort_files_by_start_tc(files);
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/bad", "/none", "/a", "/b"}));
}

}  // namespace
}  // namespace tobrel::export_
