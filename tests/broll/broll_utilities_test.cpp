// The small B-roll commands through the real dispatcher: pictures of embedded clips, missing
// clips and unplugged drives, cache lookups and clearing, and the sorter's stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "broll/broll_utilities.hpp"
#include "broll/sorter_fixture.hpp"
#include "broll/vector_cache.hpp"
#include "diagnostics/diagnostics.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"

namespace tobrel::broll {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Encodes the file's bytes unchanged, so a match shows that the command sent the stored picture
// itself and not a new encoding of it.
std::string data_url_of(const fs::path& file) {
  return "data:image/jpeg;base64," + commands::encode_base64(test::read_text(file));
}

// The members depend on their order: cache takes its value from dir, so dir has to be declared
// first. The cache folder itself is not created here; the clear test relies on that.
struct CacheFolder : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv cache{"TOBREL_BROLL_CACHE_DIR", (dir / "cache").string()};
  fs::path cache_dir() const { return dir / "cache"; }

  // A clip file with a vector file of `frames` sampled frames.
  fs::path embedded_clip(const std::string& name, size_t frames) {
    const fs::path clip = dir / name;
    test::write_text(clip, "clip " + name);
    BrollFrameVectors file;
    for (size_t i = 0; i < frames; ++i) {
      file.times_secs.push_back(2.5 + 5.0 * double(i));
      file.vectors.emplace_back(k_broll_vector_values, 0.0f);
      // Frame i points along axis i, so the frames differ from one another. This allows at most
      // 768 frames.
      file.vectors.back()[i] = 1.0f;
    }
    // The stamp is taken after the clip is written and ties the vectors to that state of the file.
    // A test that rewrites the clip makes them stale.
    write_broll_vector_file(*clip_stamp(clip.string()), file);
    return clip;
  }
};

// Asks ffprobe for the size and reads back a line such as 192,108. If that cannot be read, the
// result stays 0 by 0 and the caller's comparison fails.
std::pair<int, int> picture_size(const fs::path& jpeg) {
  const fs::path out = jpeg.string() + ".size";
  EXPECT_EQ(test::sh(fmt::format("ffprobe -v error -show_entries stream=width,height -of csv=p=0 {} > {}", jpeg.string(),
                                 out.string())),
            0);
  int w = 0, h = 0;
  std::sscanf(test::read_text(out).c_str(), "%d,%d", &w, &h);
  return {w, h};
}

TEST(BrollThumbnailIndices, SpreadEvenlyWithTheEnds) {
  using V = std::vector<size_t>;
  // Three picks out of 12 lie 11 / 2 = 5.5 apart: 0, 5.5 and 11, which round to 0, 6 and 11.
  EXPECT_EQ(broll_thumbnail_indices(12, 3), (V{0, 6, 11}));  // 5.5 rounds away from zero
  // A single pick comes from the middle, not from the start.
  EXPECT_EQ(broll_thumbnail_indices(12, 1), (V{6}));
  // Asking for more than there is gives each frame once, without repeats.
  EXPECT_EQ(broll_thumbnail_indices(12, 20).size(), 12u);
  EXPECT_EQ(broll_thumbnail_indices(12, 12).size(), 12u);
  // The step is 4 / 3, so the places are 0, 1.333, 2.667 and 4, rounded to 0, 1, 3 and 4.
  EXPECT_EQ(broll_thumbnail_indices(5, 4), (V{0, 1, 3, 4}));  // 1.333 and 2.667
  // No picks wanted, or no frames to pick from, gives an empty list and no division by zero.
  EXPECT_EQ(broll_thumbnail_indices(12, 0), V{});
  EXPECT_EQ(broll_thumbnail_indices(0, 3), V{});
  EXPECT_EQ(broll_thumbnail_indices(1, 1), (V{0}));
}

TEST_F(CacheFolder, ThumbnailsAreTheChosenFramesAndSmallPicturesAreMadeOnce) {
  const fs::path clip = embedded_clip("A001.mov", 12);
  const auto stamp = *clip_stamp(clip.string());
  // Wide frames, and one narrower than a small picture, each of its own colour.
  ASSERT_EQ(test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=896x505:r=12 -frames:v 12 "
                                 "-start_number 0 {}/f%d.jpg",
                                 dir.path().string())),
            0);
  // Moves the pictures to the names under which the cache looks for them. The clip must be
  // embedded first, as a rename does not create the cache folder.
  for (size_t i = 0; i < 12; ++i) fs::rename(dir / fmt::format("f{}.jpg", i), *frame_cache_path(stamp, i));
  // Replaces frame 6, the middle pick for n = 3, so the checks on small pictures meet a frame
  // narrower than 192.
  ASSERT_EQ(test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=120x67 -frames:v 1 {}",
                                 frame_cache_path(stamp, 6)->string())),
            0);
  auto frames_of = [&](std::vector<size_t> indices) {
    json urls = json::array();
    for (size_t i : indices) urls.push_back(data_url_of(*frame_cache_path(stamp, i)));
    return urls;
  };
  // Passes small as null unless told otherwise, which has to mean the full frames, just like
  // false. A refused call is reported and gives a null value instead of reading a missing result.
  auto thumbs = [&](json n, json small = nullptr) {
    auto r = test::call_command("broll_thumbnails", {{"path", clip.string()}, {"n", n}, {"small", small}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  };
  EXPECT_EQ(thumbs(3), frames_of({0, 6, 11}));
  EXPECT_EQ(thumbs(1, false), frames_of({6}));
  EXPECT_EQ(thumbs(20).size(), 12u);
  EXPECT_EQ(thumbs(0), json::array());
  // Here small is left out altogether, which is allowed as well.
  EXPECT_EQ(test::call_command("broll_thumbnails", {{"path", clip.string()}, {"n", 2}})->size(), 2u);

  // Small pictures: at most 192 wide, an even height, the narrow frame keeps its width.
  const json small = thumbs(3, true);
  ASSERT_EQ(small.size(), 3u);
  const std::string key = broll_vector_key(stamp);
  // 896x505 scaled to a width of 192 would be about 108.2 high and becomes 108. The 120 wide frame
  // is not enlarged; its height of 67 becomes the even 66.
  std::vector<std::pair<int, int>> want = {{192, 108}, {120, 66}, {192, 108}};
  size_t k = 0;
  for (size_t i : {0, 6, 11}) {
    const fs::path picture = cache_dir() / fmt::format("{}-{}.s.jpg", key, i);
    // The small picture is kept in the cache beside the frames, and the answer must hold exactly
    // the bytes of that file.
    EXPECT_EQ(small[k], data_url_of(picture)) << i;
    const auto [w, h] = picture_size(picture);
    EXPECT_EQ(std::make_pair(w, h), want[k]) << i;
    EXPECT_EQ(h % 2, 0);
    ++k;
  }
  // No temporary file may remain once the pictures are finished.
  for (const auto& e : fs::directory_iterator(cache_dir()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  // Made once: a second call runs no ffmpeg; a failed run falls back to the frame itself.
  test::TempDir bin;
  fs::create_symlink(test::fixture_program("ffmpeg_standin"), bin / "ffmpeg");
  test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  test::ScopedEnv log("FAKE_FFMPEG_LOG", (bin / "calls.log").string());
  EXPECT_EQ(thumbs(3, true), small);
  EXPECT_FALSE(fs::exists(bin / "calls.log")) << test::read_text(bin / "calls.log");

  // Takes away one small picture of three, so just that one has to be made again.
  fs::remove(cache_dir() / fmt::format("{}-0.s.jpg", key));
  test::ScopedEnv exit_status("FAKE_FFMPEG_EXIT", "1");
  // The failing run also leaves some output behind. That half picture must neither be sent nor
  // stay in the cache.
  test::ScopedEnv output("FAKE_FFMPEG_OUTPUT_BYTES", "half a picture");
  const json fallback = thumbs(3, true);
  ASSERT_EQ(fallback.size(), 3u);
  // The first entry is now the full frame, while the other two still come from the small pictures
  // made before.
  EXPECT_EQ(fallback[0], frames_of({0})[0]);
  EXPECT_EQ(fallback[1], small[1]);
  EXPECT_NE(test::read_text(bin / "calls.log").find("scale='min(192,iw)':-2"), std::string::npos);
  for (const auto& e : fs::directory_iterator(cache_dir()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  // A missing frame picture shortens the answer; a clip never embedded, or gone, has none.
  fs::remove(*frame_cache_path(stamp, 11));
  // The picks are still worked out from the 12 embedded frames, giving 0, 6 and 11. The one
  // without a picture is left out, not replaced by a neighbour.
  EXPECT_EQ(thumbs(3), frames_of({0, 6}));
  test::write_text(dir / "fresh.mov", "never embedded");
  EXPECT_EQ(*test::call_command("broll_thumbnails", {{"path", (dir / "fresh.mov").string()}, {"n", 3}}), json::array());
  EXPECT_EQ(*test::call_command("broll_thumbnails", {{"path", (dir / "gone.mov").string()}, {"n", 3}}), json::array());

  // Covers a missing path, a missing n, a negative, fractional or quoted n, and a small that is
  // not a boolean. These are refused, unlike a missing clip, which gives an empty list.
  for (const json& bad : {json{{"n", 1}}, json{{"path", clip.string()}}, json{{"path", clip.string()}, {"n", -1}},
                          json{{"path", clip.string()}, {"n", 1.5}}, json{{"path", clip.string()}, {"n", "2"}},
                          json{{"path", clip.string()}, {"n", 1}, {"small", "yes"}}}) {
    auto refused = test::call_command("broll_thumbnails", bad);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_NE(refused.error().find("invalid args"), std::string::npos) << refused.error();
  }
}

TEST_F(CacheFolder, MissingPathsAreTheOnesGoneFromADrivePresent) {
  const fs::path volumes = dir / "Volumes", media_root = dir / "media";
  const std::string volumes_text = volumes.string(), media_text = media_root.string();
  // The number tells how many folders below the root name a volume: one for Volumes/CARD, two for
  // media/alice/CARD.
  const RemovableRoot roots[] = {{volumes_text, 1}, {media_text, 2}};
  fs::create_directories(volumes / "DISK");
  fs::create_directories(media_root / "alice");
  fs::create_directories(dir / "locked");
  test::write_text(dir / "here.mov", "x");
  test::write_text(dir / "plain.txt", "x");

  // A path counts as missing when the file is gone although its volume is there. With an absent
  // volume folder the clip is taken to be unplugged and is not reported.
  const std::vector<std::string> paths = {
      (dir / "here.mov").string(),
      "relative/missing.mov",
      (volumes / "CARD" / "A001.mov").string(),         // card not plugged in
      (volumes / "DISK" / "deleted.mov").string(),      // drive present, file gone
      (media_root / "alice" / "CARD" / "C.mov").string(),
      (media_root / "bob" / "CARD" / "D.mov").string(),  // no such user folder: not mounted either
      (volumes / "CARD" / ".." / "DISK" / "x.mov").string(),
      (dir / "locked" / "A.mov").string(),              // the lookup is refused, not absent
      (dir / "plain.txt" / "inner.mov").string(),
  };
  // Answers with an error number. The refusal is made up here instead of set through folder
  // rights, which would not stop a test run as root.
  auto lookup = [&](const std::string& p) { return p.find("/locked/") != std::string::npos ? EACCES : stat_lookup(p); };
  // The answer keeps the order and the spelling of the request. The path through CARD/.. is judged
  // by DISK, which is present, so it is listed. A path below a plain file counts as gone too.
  EXPECT_EQ(broll_paths_missing(paths, roots, lookup),
            (std::vector<std::string>{"relative/missing.mov", (volumes / "DISK" / "deleted.mov").string(),
                                      (volumes / "CARD" / ".." / "DISK" / "x.mov").string(),
                                      (dir / "plain.txt" / "inner.mov").string()}));
  EXPECT_TRUE(on_unmounted_volume((volumes / "CARD").string(), roots, stat_lookup));
  EXPECT_FALSE(on_unmounted_volume(volumes_text, roots, stat_lookup)) << "the root itself is no volume";

  // The program's own roots, through the command.
  auto answer = test::call_command(
      "broll_paths_missing",
      {{"paths", {(dir / "here.mov").string(), "/media/no-such-user-46/CARD/A.mov", "/run/media/no-such-user-46/X/B.mov",
                  "/mnt/no-such-volume-46/C.mov", "/Volumes/NO_SUCH_CARD_46/D.mov", (dir / "gone.mov").string()}}});
  ASSERT_TRUE(answer) << answer.error();
  // The four paths on absent volumes are left out, so the deleted file on the local disk is the
  // single entry.
  EXPECT_EQ(*answer, json({(dir / "gone.mov").string()}));
  EXPECT_FALSE(test::call_command("broll_paths_missing", json::object()));
  EXPECT_FALSE(test::call_command("broll_paths_missing", {{"paths", {1}}}));
}

TEST_F(CacheFolder, CacheHasAnswersNullFalseOrTrue) {
  const fs::path embedded = embedded_clip("E.mov", 2);
  const fs::path changed = embedded_clip("C.mov", 2);
  // New content changes the clip's stamp, so the vectors stored for the old one no longer count.
  test::write_text(changed, "changed since it was embedded");
  test::write_text(dir / "never.mov", "x");
  auto answer = test::call_command("broll_cache_has", {{"paths", {embedded.string(), changed.string(), (dir / "never.mov").string(),
                                                                  "/Volumes/NO_SUCH_CARD_46/A.mov", (dir / "gone.mov").string()}}});
  ASSERT_TRUE(answer) << answer.error();
  // True means that vectors fit the file as it is now, false that the clip is there but has none
  // that fit. Null means the clip cannot be reached, be it deleted or on an absent volume.
  EXPECT_EQ(*answer, json({true, false, false, nullptr, nullptr}));

  // A volume folder that is absent under a root answers null even when the lookup would not fail.
  const std::string root = dir.path().string();
  // The test folder itself acts as the root, so its direct entries are the volumes. E.mov exists
  // and is looked up as usual; the folder "nothing" does not, so the clip in it gives null.
  const RemovableRoot roots[] = {{root, 1}};
  EXPECT_EQ(broll_cache_has({embedded.string()}, roots), (std::vector<std::optional<bool>>{true}));
  EXPECT_EQ(broll_cache_has({(dir / "nothing" / "x.mov").string()}, roots), (std::vector<std::optional<bool>>{std::nullopt}));
}

TEST_F(CacheFolder, ClearRemovesVectorsPicturesAndLeftoversOnly) {
  EXPECT_EQ(*test::call_command("broll_cache_clear", json::object()), 0) << "no cache folder yet";
  fs::create_directories(cache_dir() / "sub");
  struct File {
    const char* name;
    size_t size;
  } removed[] = {{"k.vec", 3080}, {"k-0.jpg", 500}, {"k-0.s.jpg", 40}, {"k-1.s.9-2.tmp.jpg", 7}, {"label.vec.tmp", 11}};
  uint64_t total = 0;
  for (const auto& f : removed) {
    test::write_text(cache_dir() / f.name, std::string(f.size, 'x'));
    total += f.size;
  }
  // Names that must survive: other endings, an ending in capitals, and a vector file in a
  // subfolder, which the clearing does not enter.
  const char* kept[] = {"notes.txt", "llama-server.pid", "k.VEC", "sub/inner.vec"};
  for (const char* name : kept) test::write_text(cache_dir() / name, "keep");
  // The ending alone is not enough: a folder and a dangling link with matching names have to stay
  // as well.
  fs::create_directory(cache_dir() / "folder.jpg");
  fs::create_symlink(dir / "nowhere", cache_dir() / "dangling.vec");

  auto freed = test::call_command("broll_cache_clear", json::object());
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(*freed, total);
  for (const auto& f : removed) EXPECT_FALSE(fs::exists(cache_dir() / f.name)) << f.name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(cache_dir() / name)) << name;
  EXPECT_TRUE(fs::is_directory(cache_dir() / "folder.jpg"));
  // Tests the link itself; fs::exists would follow it to the absent target and say false.
  EXPECT_TRUE(fs::is_symlink(cache_dir() / "dangling.vec"));
  EXPECT_EQ(*test::call_command("broll_cache_clear", json::object()), 0);
}

using test_fixture::SorterFixture;

TEST_F(SorterFixture, EmbedClipStartsTheSorterAndServerStopEndsIt) {
  // Stopping when no sorter runs is no error and gives the same null answer as a real stop.
  EXPECT_EQ(*test::call_command("broll_server_stop", json::object()), nullptr) << "nothing running";

  const fs::path clip = dir / "blue.mp4";
  ASSERT_EQ(test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i color=c=blue:s=320x180:r=10 -t 3 -pix_fmt yuv420p {}",
                                 clip.string())),
            0);
  // The duration may be null. The second call below gives it as a whole number and still finds the
  // stored vectors, so a different duration argument does not cause a new embedding.
  auto embedded = test::call_command("broll_embed_clip", {{"path", clip.string()}, {"durationSecs", nullptr}});
  ASSERT_TRUE(embedded) << embedded.error();
  EXPECT_EQ((*embedded)["path"], clip.string());
  EXPECT_GE((*embedded)["frames"].get<int>(), 1);
  EXPECT_EQ((*embedded)["cached"], false);
  // Kept from before the stop, because afterwards current_pid has nothing to return and the
  // process could not be checked.
  const auto pid = current_pid();
  ASSERT_TRUE(pid);
  auto again = test::call_command("broll_embed_clip", {{"path", clip.string()}, {"durationSecs", 3}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["cached"], true);
  EXPECT_EQ((*again)["frames"], (*embedded)["frames"]);

  EXPECT_EQ(*test::call_command("broll_server_stop", json::object()), nullptr);
  EXPECT_FALSE(current_pid());
  // Signal 0 sends nothing and just asks whether the process exists. An ended child that was not
  // yet waited for would still answer 0, so this also proves that it was reaped.
  EXPECT_NE(::kill(*pid, 0), 0) << "the stand-in still runs";

  // The duration is left out here, so the refusal is about the clip and not the arguments. The
  // call below shows that the path is the argument that must be given.
  auto offline = test::call_command("broll_embed_clip", {{"path", (dir / "gone.mov").string()}});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "This clip is offline or can't be read, so it wasn't sorted.");
  EXPECT_FALSE(test::call_command("broll_embed_clip", {{"durationSecs", 3}}));
}

}  // namespace
}  // namespace tobrel::broll
