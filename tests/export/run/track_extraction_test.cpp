/*
 * Runs the splitting of multichannel broadcast WAVs into mono tracks, and the cleanup of an
 * earlier export's tracks and marker lists, against real files in a temporary folder. The fixture
 * makes a three-channel recording with sox and ffmpeg; tests wrap it in a group, extract it, and
 * read the results back through ffprobe and a Python sample comparison. The cleanup tests build
 * folders by hand with links, hard links and foreign files, then check what is left and which
 * notes were written. Notes gather in a vector that the caller clears between steps. The tools
 * sox, ffmpeg, ffprobe and Python with numpy have to be installed.
 */
#include "export/run/track_extraction.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::export_ {
namespace {

namespace fs = std::filesystem;

// Channel `ch` (from 0) of a 24-bit PCM WAV against a mono 24-bit WAV, sample for sample.
const char* kCompareChannel = R"(
import sys, struct, numpy as np
def pcm24(path):
    data = open(path, "rb").read()
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], struct.unpack("<I", data[pos+4:pos+8])[0]
        chunk = data[pos+8:pos+8+size]
        if cid == b"fmt ": fmt = chunk
        if cid == b"data": body = chunk
        pos += 8 + size + (size & 1)
    channels, bits = struct.unpack("<H", fmt[2:4])[0], struct.unpack("<H", fmt[14:16])[0]
    assert bits == 24, bits
    b = np.frombuffer(body, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
    v = np.where(v >= 1 << 23, v - (1 << 24), v)
    return v.reshape(-1, channels)
src, track = pcm24(sys.argv[1]), pcm24(sys.argv[3])
ch = int(sys.argv[2])
print(len(track), int(np.count_nonzero(src[:, ch] != track[:, 0])) if len(track) == len(src) else -1)
)";

}  // namespace

// GoogleTest finds this through the namespace of BwfTrack, so it has to stand outside the unnamed
// namespace; inside it, the lookup would miss it and failures would print raw bytes.
void PrintTo(const BwfTrack& t, std::ostream* os) {
  *os << "{" << t.path << ", " << t.channel_name << ", " << t.channel << ", " << t.is_transcription_channel << "}";
}

namespace {

int ffmpeg(const std::string& args) { return test::sh("ffmpeg -v error -y " + args); }

// The stream part gives codec, rate and channel count; the format part carries the tags, among
// them time_reference.
nlohmann::json probe(const fs::path& p) {
  auto out = process::run({"ffprobe", {"-v", "quiet", "-of", "json", "-show_streams", "-show_format", p.string()}});
  return nlohmann::json::parse(out.out_text());
}

// Nothing is read from the file: channel count and the BWF flag are whatever the test states. That
// lets a test claim two channels for a file that is not audio at all.
ExportFile roll(const fs::path& p, uint32_t channels, bool bwf) {
  ExportFile f;
  f.path = p.string();
  f.filename = p.filename().string();
  f.file_type = "audio";
  f.audio_track_count = channels;
  f.is_bwf = bwf;
  return f;
}

// Each test gets its own temporary folder with a fresh A001.WAV of three channels. The export
// folder is only named here, not created, so extraction has to make it.
class TrackExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(media_);
    // Three different channels, 24-bit, with the recorder's labels and a time reference of its own.
    ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 -c 3 '" + (dir_ / "raw3.wav").string() +
                       "' synth 0.5 sine 300 sine 500 whitenoise vol 0.5"),
              0);
    // The labels are lines of the form sTRKn=name in the comment tag, which is why real newlines
    // stand inside the shell's single quotes. Two channels are both called Lav to force renaming,
    // and 12345 is a value that cannot be mistaken for the expected references.
    ASSERT_EQ(ffmpeg("-i '" + (dir_ / "raw3.wav").string() +
                     "' -c copy -write_bext 1 -metadata time_reference=12345 -metadata "
                     "'comment=sTRK1=Boom\nsTRK2=Lav\nsTRK3=Lav' '" +
                     poly_.string() + "'"),
              0);
  }
  // The paths below are initialised from dir_, and members are initialised in the order of
  // declaration, so it has to stay first.
  test::TempDir dir_;
  fs::path media_ = dir_ / "media";
  fs::path poly_ = media_ / "A001.WAV";
  fs::path out_ = dir_ / "export";
};

TEST_F(TrackExtraction, SplitsBroadcastWavsIntoLabelledMonoTracks) {
  // This one is marked as BWF below but has a single channel, so there is nothing to split;
  // plain.wav has two channels but is not marked as BWF. Neither may give tracks or count in the
  // progress.
  ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 -c 1 '" + (media_ / "mono.wav").string() + "' synth 0.3 sine 200"), 0);
  ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 -c 2 '" + (media_ / "plain.wav").string() + "' synth 0.3 sine 200 sine 400"),
            0);
  // Two recordings share the name B002.WAV. Their first channels differ, 250 Hz against 650 Hz, so
  // tracks assigned to the wrong source would fail the sample comparison. day[3] is the digit in
  // the folder name.
  for (const char* day : {"day1", "day2"}) {
    fs::create_directories(media_ / day);
    ASSERT_EQ(test::sh("sox -n -r 48000 -b 24 -c 2 '" + (media_ / day / "B002.WAV").string() + "' synth 0.3 sine " +
                       (day[3] == '1' ? "250" : "650") + " sine 450"),
              0);
  }
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "A/B: Interview";
  auto poly = roll(poly_, 3, true);
  poly.timecode_start = "01:00:00:00";
  poly.frame_rate = 25.0;
  g.files = {poly, roll(media_ / "mono.wav", 1, true), roll(media_ / "plain.wav", 2, false),
             roll(media_ / "day1" / "B002.WAV", 2, true), roll(media_ / "day2" / "B002.WAV", 2, true)};
  ProgressSink sink{false, std::make_shared<PhaseLog>()};
  std::vector<std::string> notes;
  auto tracks = extract_bwf_tracks({g}, out_, sink, notes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  // The total counts the rolls that are split: three of the five files, not the seven tracks they
  // give.
  EXPECT_EQ(sink.phase_log->entries(), (std::vector<PhaseLogEntry>{{"bwf", 1, 3}, {"bwf", 2, 3}, {"bwf", 3, 3}}));

  const fs::path folder = out_ / "_AudioTracks" / "AB Interview";
  ASSERT_EQ(tracks.size(), 3u);
  // Channels count from 1. Boom is unique and keeps its label, while the two Lavs take their
  // channel numbers, 2 and 3. With no transcription track set, channel 1 is the one marked, and
  // its file name gets _TX.
  EXPECT_EQ(tracks.at({"g1", poly.path}),
            (std::vector<BwfTrack>{{(folder / "A001_Boom_TX.wav").string(), "Boom", 1, true},
                                   {(folder / "A001_Lav2.wav").string(), "Lav2", 2, false},
                                   {(folder / "A001_Lav3.wav").string(), "Lav3", 3, false}}));
  // Without labels the channels are numbered; the second B002 of the folder does not overwrite the first.
  EXPECT_EQ(tracks.at({"g1", g.files[3].path}),
            (std::vector<BwfTrack>{{(folder / "B002_Ch1_TX.wav").string(), "Ch1", 1, true},
                                   {(folder / "B002_Ch2.wav").string(), "Ch2", 2, false}}));
  // The number that resolves the clash goes at the end of the stem, after _TX, and leaves the
  // channel names alone.
  EXPECT_EQ(tracks.at({"g1", g.files[4].path}),
            (std::vector<BwfTrack>{{(folder / "B002_Ch1_TX 2.wav").string(), "Ch1", 1, true},
                                   {(folder / "B002_Ch2 2.wav").string(), "Ch2", 2, false}}));
  // Three tracks from A001 and two from each B002 make seven; any more would be a leftover or a
  // track of a file that should have been skipped.
  size_t written = 0;
  for (const auto& e : fs::directory_iterator(folder)) written += e.is_regular_file();
  EXPECT_EQ(written, 7u);

  // The samples argument is what the Python script prints: the track's frame count, then the
  // number of samples that differ from the source channel, or -1 when the lengths differ.
  auto check = [&](const ExportFile& source, const BwfTrack& t, const char* time_reference, const char* samples) {
    auto j = probe(t.path);
    ASSERT_EQ(j["streams"].size(), 1u) << t.path;
    EXPECT_EQ(j["streams"][0]["codec_name"], "pcm_s24le");
    EXPECT_EQ(j["streams"][0]["sample_rate"], "48000");
    EXPECT_EQ(j["streams"][0]["channels"], 1);
    EXPECT_EQ(j["format"]["tags"]["time_reference"], time_reference);
    // BwfTrack counts channels from 1 and the script from 0, hence the subtraction.
    auto cmp = process::run(
        {"/usr/bin/python3", {"-c", kCompareChannel, source.path, std::to_string(t.channel - 1), t.path}});
    ASSERT_TRUE(cmp.ok()) << cmp.err_tail();
    EXPECT_EQ(cmp.out_text(), samples) << t.path;
  };
  // The record's timecode, 1 h, at 48 kHz; the source's own reference is replaced.
  for (const auto& t : tracks.at({"g1", poly.path})) check(poly, t, "172800000", "24000 0\n");
  // Without a timecode the reference is 0.
  for (const auto& t : tracks.at({"g1", g.files[4].path})) check(g.files[4], t, "0", "14400 0\n");
}

TEST_F(TrackExtraction, FailuresBecomeNotes) {
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  // The track number counts from 1, so the mark moves to the second entry of the list, Lav2.
  g.transcription_track = 2;
  // The record claims two channels for this file, so ffmpeg is tried and fails once for each of
  // them, giving two notes.
  test::write_text(media_ / "broken.wav", "not audio");
  g.files = {roll(poly_, 3, true), roll(media_ / "broken.wav", 2, true)};
  ProgressSink sink;
  std::vector<std::string> notes;
  auto tracks = extract_bwf_tracks({g}, out_, sink, notes);
  // The roll that fails has no entry in the result, and it does not keep the good one from being
  // extracted.
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(tracks.begin()->second[1].is_transcription_channel);
  EXPECT_EQ(tracks.begin()->second[1].path, (out_ / "_AudioTracks" / "Ana" / "A001_Lav2_TX.wav").string());
  EXPECT_EQ(notes, (std::vector<std::string>{"FFmpeg failed extracting ch1 from broken.wav (Ana)",
                                             "FFmpeg failed extracting ch2 from broken.wav (Ana)"}));

  // A FIFO in a roll's place is passed over at once, never opened.
  {
    const fs::path fifo = media_ / "fifo.wav";
    // Opening a FIFO for reading blocks until somebody writes to it, so an extraction that opened
    // it would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    notes.clear();
    // Working on a copy leaves g with its two rolls, which the later counts depend on.
    ExportGroup held = g;
    held.files = {roll(fifo, 2, true)};
    EXPECT_TRUE(extract_bwf_tracks({held}, dir_ / "export-fifo", sink, notes).empty());
    // A roll that cannot be read gives one note for the file, not one for each of its two
    // channels.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("Could not read fifo.wav (Ana): ")) << notes[0];
  }

  // No ffmpeg to run.
  {
    const fs::path empty = dir_ / "empty-bin";
    fs::create_directories(empty);
    // PATH points at an empty folder, so ffmpeg cannot be found. The override ends with this
    // block, and the steps after it see the old PATH again.
    test::ScopedEnv path("PATH", empty.string());
    notes.clear();
    g.subject_name = "";
    EXPECT_TRUE(extract_bwf_tracks({g}, dir_ / "export2", sink, notes).empty());
    // The note is per channel here: three for A001.WAV and two for broken.wav. The empty subject
    // is shown as Unnamed.
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_TRUE(notes[0].starts_with("Could not run FFmpeg for ch1 of A001.WAV (Unnamed): ")) << notes[0];
    EXPECT_GT(notes[0].size(), std::string("Could not run FFmpeg for ch1 of A001.WAV (Unnamed): ").size());
  }
  // A file where the track folder should be: CI runs as root, so permissions would not stop it.
  test::write_text(dir_ / "export3" / "_AudioTracks", "in the way");
  notes.clear();
  g.subject_name = "Bo";
  EXPECT_TRUE(extract_bwf_tracks({g}, dir_ / "export3", sink, notes).empty());
  // Without its folder the group is given up as a whole, so there is one note instead of five.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("Failed to create audio tracks dir for Bo: ")) << notes[0];
}

TEST_F(TrackExtraction, ALinkLeftInTheFolderIsNeverWrittenThrough) {
  // The cleanup passes over links; one that carries a track's name keeps what it points at.
  const fs::path folder = out_ / "_AudioTracks" / "Ana";
  fs::create_directories(folder);
  const fs::path original = dir_ / "original.wav";
  test::write_text(original, "the sound roll");
  // The link has exactly the name the first track would get, so writing to that path would replace
  // the sound roll's content.
  fs::create_symlink(original, folder / "A001_Boom_TX.wav");
  std::vector<std::string> notes;
  remove_previous_export(out_, {}, {}, notes);
  EXPECT_EQ(notes, std::vector<std::string>{(folder / "A001_Boom_TX.wav").string() +
                                            " is a link, so the previous export's files through it were left as they are"});
  // The cleanup's note has been checked; extraction must add none of its own, because a taken name
  // is no failure.
  notes.clear();
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.files = {roll(poly_, 3, true)};
  auto tracks = extract_bwf_tracks({g}, out_, ProgressSink{}, notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(test::read_text(original), "the sound roll");
  // The link counts as an occupied name, so the track goes beside it with a 2.
  EXPECT_EQ(tracks.at({"g1", poly_.string()}).front().path, (folder / "A001_Boom_TX 2.wav").string());
}

TEST_F(TrackExtraction, StagedTracksAreNamedWhereTheyWillStandAndLeaveThePreviousOnes) {
  // The previous export's track of the same name stays as it is until the new export is moved in.
  const fs::path folder = out_ / "_AudioTracks" / "Ana";
  fs::create_directories(folder);
  test::write_text(folder / "A001_Boom_TX.wav", "the previous export's track");
  const fs::path staging = out_ / ".tobrel-export-test";
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.files = {roll(poly_, 3, true)};
  std::vector<std::string> notes;
  // With a staging folder, path is where the track will stand after the move and written_path is
  // where its data is now. The existing A001_Boom_TX.wav does not push the new track to another
  // name, unlike a link or a source recording.
  auto tracks = extract_bwf_tracks({g}, out_, ProgressSink{}, notes, staging);
  EXPECT_TRUE(notes.empty());
  const auto& list = tracks.at({"g1", poly_.string()});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, (folder / "A001_Boom_TX.wav").string());
  EXPECT_EQ(list[0].written_path, (staging / "_AudioTracks" / "Ana" / "A001_Boom_TX.wav").string());
  // The files are probed at written_path, since nothing has been moved to path yet.
  for (const auto& t : list) EXPECT_EQ(probe(t.written_path)["streams"][0]["channels"], 1) << t.written_path;
  EXPECT_EQ(test::read_text(folder / "A001_Boom_TX.wav"), "the previous export's track");
  // The final folder gains nothing during extraction; Lav2 exists in the staging folder alone.
  EXPECT_FALSE(fs::exists(folder / "A001_Lav2.wav"));
}

TEST_F(TrackExtraction, ARecordingUnderATracksNameIsReadNotReplaced) {
  // An earlier export's track brought back as media stands where the new track would go, and the
  // same recording under a second name (a hard link) where the next one would: the new tracks go
  // beside them, and the cleanup after the move keeps both names.
  const fs::path folder = out_ / "_AudioTracks" / "Ana";
  fs::create_directories(folder);
  const fs::path brought_back = folder / "A001_Boom_TX.wav";
  // This is real audio because the file is also listed as a roll of the group below.
  ASSERT_EQ(ffmpeg("-f lavfi -i sine=d=0.2 '" + brought_back.string() + "'"), 0);
  // Both names lead to the same data, so overwriting A001_Lav2.wav would damage the recording as
  // well, although the group lists it only under its first name.
  fs::create_hard_link(brought_back, folder / "A001_Lav2.wav");
  const std::string before = test::read_text(brought_back);
  ExportGroup g;
  g.id = "g1";
  g.subject_name = "Ana";
  g.files = {roll(poly_, 3, true), roll(brought_back, 1, false)};
  std::vector<std::string> notes;
  // The first pass writes in place, the second into a staging folder, and the names must agree.
  // The cleanup at the end of each pass removes the new tracks from the folder, so the second pass
  // starts from the same state as the first.
  for (const fs::path& staging : {fs::path(), out_ / ".tobrel-export-test"}) {
    SCOPED_TRACE(staging.empty() ? "written in place" : "written in a staging folder");
    auto tracks = extract_bwf_tracks({g}, out_, ProgressSink{}, notes, staging);
    EXPECT_TRUE(notes.empty());
    std::vector<std::string> names;
    for (const auto& t : tracks.at({"g1", poly_.string()})) names.push_back(fs::path(t.path).filename().string());
    // The third name is free and stays plain; only the two that lead to the recording are avoided.
    EXPECT_EQ(names, (std::vector<std::string>{"A001_Boom_TX 2.wav", "A001_Lav2 2.wav", "A001_Lav3.wav"}));
    EXPECT_EQ(test::read_text(brought_back), before);
    // The set of files to keep is empty, so it is the source files alone that protect the
    // recording, and its second name along with it.
    remove_previous_export(out_, {}, SourceFiles({g}), notes);
    EXPECT_EQ(test::read_text(brought_back), before);
    EXPECT_TRUE(fs::exists(folder / "A001_Lav2.wav"));
    EXPECT_FALSE(fs::exists(folder / "A001_Lav3.wav"));  // the export's own track is cleared
  }
}

// Characters that cannot stand in a file name are dropped, runs of white space shrink to one space
// and the ends are trimmed. Names that come out empty, or are just "." or "..", become Unnamed, so
// a subject cannot lead out of the track root: "../../etc" turns into "....etc".
TEST(TrackNames, FolderNamesAndDistinctLabels) {
  struct Case {
    const char* name;
    const char* folder;
  } folders[] = {{"A/B: Interview", "AB Interview"}, {"..", "Unnamed"},         {".", "Unnamed"},
                 {"???", "Unnamed"},                 {"", "Unnamed"},           {" Ana \t Ruiz\n", "Ana Ruiz"},
                 {"x<y>|z*\"q\\", "xyzq"},           {"../../etc", "....etc"}, {"Zoë", "Zoë"}};
  for (const auto& c : folders) EXPECT_EQ(track_folder_name(c.name), c.folder) << c.name;
  // 255 bytes is the usual limit for one name on Linux file systems.
  EXPECT_LE(track_folder_name(std::string(300, 'n')).size(), 255u);  // a subject too long for a folder entry

  using L = std::vector<std::string>;
  // A label used more than once gets its channel number appended, on every channel that has it.
  EXPECT_EQ(distinct_channel_labels({"Boom", "Lav", "Lav"}), (L{"Boom", "Lav2", "Lav3"}));
  // Numbering the two As gives A1 and A2, but A2 is already the third channel's label, so both
  // channels with that name get _ and their number: A2_2 and A2_3.
  EXPECT_EQ(distinct_channel_labels({"A", "A", "A2"}), (L{"A1", "A2_2", "A2_3"}));
  // An empty label becomes Ch and its channel number. Here that is Ch1, which clashes with the
  // second label, so both are numbered again.
  EXPECT_EQ(distinct_channel_labels({"", "Ch1"}), (L{"Ch11", "Ch12"}));
  EXPECT_EQ(distinct_channel_labels({"Mix", ""}), (L{"Mix", "Ch2"}));

  // Channel 3 becomes c2 because the pan filter counts from 0. The file: prefix keeps ffmpeg from
  // taking "-in.wav" for an option, and time_reference comes after -map_metadata 0 so that it
  // replaces the value copied from the source.
  EXPECT_EQ(track_extraction_args("-in.wav", 3, 48000, "/o/t.wav"),
            (std::vector<std::string>{"-y", "-i", "file:-in.wav", "-af", "pan=mono|c0=c2", "-ar", "48000", "-c:a",
                                      "pcm_s24le", "-write_bext", "1", "-map_metadata", "0", "-metadata",
                                      "time_reference=48000", "file:/o/t.wav"}));
}

TEST(PreviousExport, CleanupRemovesOnlyTracksAndMarkerLists) {
  test::TempDir dir;
  const fs::path out = dir / "export";
  const fs::path markers = out / "DaVinciResolve" / "markers";
  const fs::path tracks = out / "_AudioTracks";
  const fs::path rolls = dir / "rolls";
  // The mix covers files that belong to an export, files that merely lie beside them, and track
  // names in several letter cases. The recording under rolls is what the links below point at.
  for (const auto& p : {markers / "Hero_resolve_A_markers.edl", markers / "Other_markers.EDL", markers / "notes.txt",
                        tracks / "Ana" / "A001_Boom_TX.WAV", tracks / "Ana" / "A001_Lav.wav", tracks / "Ana" / "mine.txt",
                        tracks / "Bo" / "B_Ch1.Wav", rolls / "A001.wav", out / "_manifest.json"})
    test::write_text(p, "x");
  fs::create_directory_symlink(rolls, tracks / "rolls-link");
  fs::create_symlink(rolls / "A001.wav", tracks / "Ana" / "linked.wav");
  fs::create_symlink(rolls / "A001.wav", markers / "linked_markers.edl");

  // The new export's own files, already moved in, stay.
  const std::set<fs::path> keep = {tracks / "Ana" / "A001_Lav.wav", markers / "New_resolve_A_markers.edl"};
  test::write_text(markers / "New_resolve_A_markers.edl", "new");
  std::vector<std::string> notes;
  remove_previous_export(out, keep, {}, notes);
  const auto left = [](const fs::path& p) {
    return p.string() + " is a link, so the previous export's files through it were left as they are";
  };
  // A folder is listed in no particular order. After sorting, DaVinciResolve comes before
  // _AudioTracks, because capitals sort before the underscore.
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{left(markers / "linked_markers.edl"), left(tracks / "Ana" / "linked.wav"),
                                             left(tracks / "rolls-link")}));
  notes.clear();
  EXPECT_FALSE(fs::exists(markers / "Hero_resolve_A_markers.edl"));
  EXPECT_TRUE(fs::exists(markers / "New_resolve_A_markers.edl"));
  EXPECT_TRUE(fs::exists(markers / "Other_markers.EDL"));  // the suffix is case-sensitive
  EXPECT_TRUE(fs::exists(markers / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(markers / "linked_markers.edl"));
  // For tracks the letter case of the extension does not matter, unlike the marker suffix above:
  // .WAV and .Wav are removed too.
  EXPECT_FALSE(fs::exists(tracks / "Ana" / "A001_Boom_TX.WAV"));
  EXPECT_TRUE(fs::exists(tracks / "Ana" / "A001_Lav.wav"));
  EXPECT_TRUE(fs::exists(tracks / "Ana" / "mine.txt"));
  EXPECT_TRUE(fs::is_symlink(tracks / "Ana" / "linked.wav"));
  EXPECT_FALSE(fs::exists(tracks / "Bo"));  // emptied
  EXPECT_TRUE(fs::exists(rolls / "A001.wav"));  // behind a link: never touched
  EXPECT_TRUE(fs::is_symlink(tracks / "rolls-link"));
  EXPECT_TRUE(fs::exists(out / "_manifest.json"));

  // Once nothing else is left the track root goes too.
  fs::remove(tracks / "Ana" / "mine.txt");
  // Removing a symlink takes away the link itself, not the recording it points at.
  fs::remove(tracks / "Ana" / "linked.wav");
  fs::remove(tracks / "rolls-link");
  // The keep set is empty this time, so A001_Lav.wav goes as well, then the emptied Ana folder and
  // the root. The marker link is still there and is noted again.
  remove_previous_export(out, {}, {}, notes);
  EXPECT_FALSE(fs::exists(tracks));
  EXPECT_EQ(notes, std::vector<std::string>{left(markers / "linked_markers.edl")});
  notes.clear();

  remove_previous_export(dir / "not-yet", {}, {}, notes);  // a folder that does not exist yet
  // A plain file in the export folder's place is passed over without a note, just like a folder
  // that is missing.
  test::write_text(dir / "a-file", "x");
  remove_previous_export(dir / "a-file", {}, {}, notes);
  EXPECT_TRUE(notes.empty());
}

// A link at any folder of the cleanup (the Resolve folder, its markers, the track root, a
// subject's folder) is gone through by no removal: what lies behind it, an editor's own marker
// list and an older export's alike, stays, and a note names the link. The export folder itself
// may be a link: its files are the export's.
TEST(PreviousExport, CleanupGoesThroughNoLink) {
  // Each case turns one folder level into a link. Joined, link and behind form a path the cleanup
  // would otherwise empty, such as DaVinciResolve/markers/Editor_own_markers.edl, so a file that
  // survives shows the link was not followed.
  const struct {
    const char* name;
    fs::path link;  // under the export folder
    fs::path behind;  // a file, under the folder the link points at
  } cases[] = {
      {"Resolve folder", "DaVinciResolve", "markers/Editor_own_markers.edl"},
      {"marker folder", "DaVinciResolve/markers", "Old_resolve_Selects_markers.edl"},
      {"track root", "_AudioTracks", "Ana/A001_Boom_TX.wav"},
      {"subject folder", "_AudioTracks/Ana", "A001_Boom_TX.wav"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path out = dir / "export", elsewhere = dir / "elsewhere";
    test::write_text(elsewhere / c.behind, "the editor's");
    // Only the parent is created, since the link itself has to take the last name of the path.
    fs::create_directories((out / c.link).parent_path());
    fs::create_directory_symlink(elsewhere, out / c.link);
    std::vector<std::string> notes;
    remove_previous_export(out, {}, {}, notes);
    EXPECT_EQ(test::read_text(elsewhere / c.behind), "the editor's") << c.name;
    EXPECT_TRUE(fs::is_symlink(out / c.link)) << c.name;
    // Exactly one note is expected, and it names the link, not the files behind it.
    EXPECT_EQ(notes, std::vector<std::string>{(out / c.link).string() + " is a link, so the previous export's files "
                                                                         "through it were left as they are"})
        << c.name;
  }
  // The opposite case: the export folder is the link, and the old marker list behind it is removed
  // without a note.
  test::TempDir dir;
  test::write_text(dir / "real" / "DaVinciResolve" / "markers" / "Old_resolve_Selects_markers.edl", "old");
  fs::create_directory_symlink(dir / "real", dir / "export");
  std::vector<std::string> notes;
  remove_previous_export(dir / "export", {}, {}, notes);
  EXPECT_FALSE(fs::exists(dir / "real" / "DaVinciResolve" / "markers" / "Old_resolve_Selects_markers.edl"));
  EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace tobrel::export_
