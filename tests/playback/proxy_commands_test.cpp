// The proxy commands over the real dispatcher, with the queue paused so the worker (started by
// proxy_prepare) never takes a job: each test sets the queue state it needs by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "commands/metadata/camera_raw.hpp"
#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "playback/proxy/proxy_queue.hpp"

namespace tobrel::playback::proxy {
namespace {

using test::call_command;
using test::TempDir;
using Json = nlohmann::json;

// The queue and the registered sources belong to the process and outlive a test, so SetUp empties
// them. The counters `completed` and `generation` are not reset, and tests compare them with a
// value read earlier.
class ProxyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto q = lock_proxy_queue();
    q->queue.clear();
    q->failed.clear();
    q->running.reset();
    // Has to be set before a test calls proxy_prepare, as that starts the worker.
    q->paused = true;
    ASSERT_TRUE(call_command("proxy_clear_sources", Json::object()));
  }

  // The default content is 10 bytes long, and tests that rewrite a source reckon its new size from
  // that.
  std::string source(const std::string& name, const std::string& content = "FAKE-BRAW\n") const {
    const std::string path = (media / name).string();
    test::write_text(path, content);
    return path;
  }

  Json ok(const std::string& cmd, Json args) {
    auto r = call_command(cmd, std::move(args));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }

  TempDir cache;
  TempDir media;
  // Declared after `cache` because it reads that folder's path. Members are destroyed in reverse
  // order, so the variable goes before the folder does.
  test::ScopedEnv cache_env{"TOBREL_PROXY_CACHE_DIR", cache.path().string()};
};

TEST_F(ProxyCommands, StatusAnswersEachSourceByRecipeProxyAndQueue) {
  // Paths and codecs are paired by position, so unequal counts refuse the whole request before any
  // row is made.
  auto mismatch = call_command("proxy_status", {{"paths", {"/a.braw", "/b.braw"}}, {"codecs", {"h264"}}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "proxy_status: 2 paths but 1 codecs — they must match one to one");

  const std::string ready = source("ready.braw"), indexed = source("indexed.braw"), failed = source("failed.braw"),
                    running = source("running.braw"), queued = source("queued.braw"), needed = source("needed.braw");
  const auto stamp = [](const std::string& p) { return *source_stamp(p); };
  // The file alone makes a source ready. Without an index entry its frame rate and length stay
  // null, while the entry below gives 48 / 24 = 2 seconds.
  test::write_text(proxy_path_for(stamp(ready)), "mp4");
  test::write_text(proxy_path_for(stamp(indexed)), "mp4");
  write_proxy_index({.key = proxy_file_name(stamp(indexed)), .source_path = indexed, .frames = 48, .fps = 24});
  {
    // The inner block gives the lock back before proxy_status, which has to read the same queue.
    auto q = lock_proxy_queue();
    q->failed[failed] = "BRAW decode failed: bad frame";
    q->running = RunningProxyJob{running, RawKind::braw, 42};
    q->queue.push_back({stamp(queued), 0, RawKind::braw});
  }
  const Json rows = ok("proxy_status", {{"paths", {ready, indexed, failed, running, queued, needed, "/m/a.mov",
                                                   "/m/a.avi", (media / "gone.braw").string()}}});
  ASSERT_EQ(rows.size(), 9u);
  const Json null;
  const auto row = [&](size_t i) { return rows[i]; };
  // Comparing the dumped text checks the full set of keys, with the nulls written out. nlohmann
  // sorts keys by name, so the order given here does not matter.
  EXPECT_EQ(row(0).dump(), Json({{"duration_secs", null}, {"error", null}, {"fps", null}, {"path", ready},
                                 {"percent", null}, {"reason", null}, {"state", "ready"},
                                 {"url", proxy_path_for(stamp(ready)).string()}})
                               .dump());
  EXPECT_EQ(row(1)["fps"], 24.0);
  EXPECT_EQ(row(1)["duration_secs"], 2.0);
  EXPECT_EQ(row(2)["state"], "failed");
  EXPECT_EQ(row(2)["error"], "BRAW decode failed: bad frame");
  // A running job and a waiting one are both "preparing". Only the running one has a percentage of
  // its own, the waiting one shows 0.
  EXPECT_EQ(row(3)["state"], "preparing");
  EXPECT_EQ(row(3)["percent"], 42);
  EXPECT_EQ(row(4)["state"], "preparing");
  EXPECT_EQ(row(4)["percent"], 0);
  EXPECT_EQ(row(5)["state"], "needed");
  EXPECT_EQ(row(5)["reason"], "playback for this format arrives with proxies");
  EXPECT_EQ(row(6)["state"], "not_needed");
  EXPECT_EQ(row(6)["reason"], "plays from the original");
  EXPECT_EQ(row(7)["state"], "unsupported");
  EXPECT_EQ(row(7)["reason"], "no proxy recipe for this container yet");
  // A source that can't be read is a row of its own and does not fail the request for the others.
  EXPECT_EQ(row(8)["state"], "failed");
  EXPECT_EQ(row(8)["error"].get<std::string>().rfind("Source unavailable: ", 0), 0u);

  // With codecs: an X-OCN clip without a decoder gets the guidance, a .mov of another codec none.
  const Json coded = ok("proxy_status", {{"paths", {"/m/A001.mxf", "/m/b.mov"}}, {"codecs", {" XOCN ", "dnxhd"}}});
  EXPECT_EQ(coded[0]["state"], "unsupported");
  EXPECT_EQ(coded[0]["reason"], media::xocn_guidance_text());
  EXPECT_EQ(coded[1]["reason"], "no proxy recipe for this codec yet");
}

TEST_F(ProxyCommands, PrepareQueuesJumpsRestampsAndRefuses) {
  const std::string a = source("A.braw"), b = source("B.braw"), c = source("C.braw"), run = source("run.braw");
  const std::string unregistered = source("stray.braw");
  EXPECT_EQ(ok("proxy_register_sources", {{"paths", {a, b, c, run}}}), 4);
  {
    auto q = lock_proxy_queue();
    q->running = RunningProxyJob{run, RawKind::braw, 5};
    // Asking for this source again must wipe the old failure, which order() checks below.
    q->failed[a] = "an earlier failure";
  }
  // Three of the seven are queued. The other four are refused one by one, in the order asked:
  // running, not registered, plays by itself, and no recipe.
  Json answer = ok("proxy_prepare", {{"paths", {a, b, c, run, unregistered, "/m/a.mov", "/m/a.avi"}}, {"jump", false}});
  EXPECT_EQ(answer["enqueued"], 3);
  const Json refusals = answer["refusals"];
  ASSERT_EQ(refusals.size(), 4u);
  EXPECT_EQ(refusals[0], Json({{"path", run}, {"reason", "Already in the preparation queue."}}));
  EXPECT_EQ(refusals[1]["reason"],
            "This file isn't registered with the playback pipeline — it isn't part of the open project, or the volume "
            "it lives on is offline.");
  EXPECT_EQ(refusals[2]["reason"], "This file already plays from its own file — no proxy is needed.");
  EXPECT_EQ(refusals[3]["reason"], "no proxy recipe for this container yet");
  // Takes the lock itself, so it is called only where the test does not hold it.
  const auto order = [] {
    std::vector<std::string> paths;
    auto q = lock_proxy_queue();
    for (const auto& j : q->queue) paths.push_back(j.stamp.path);
    EXPECT_TRUE(q->failed.empty());
    return paths;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{a, b, c}));

  // The first queued with a jump and an unchanged file: refused; a later one moves up.
  answer = ok("proxy_prepare", {{"paths", {a}}, {"jump", true}});
  // The source is already at the front and unchanged, so the jump would alter nothing and counts
  // as a refusal.
  EXPECT_EQ(answer["enqueued"], 0);
  EXPECT_EQ(answer["refusals"][0]["reason"], "Already in the preparation queue.");
  // Moving a waiting job to the front counts as enqueued, though the queue does not grow.
  EXPECT_EQ(ok("proxy_prepare", {{"paths", {c}}, {"jump", true}})["enqueued"], 1);
  EXPECT_EQ(order(), (std::vector<std::string>{c, a, b}));

  // A queued file that changed follows the change and starts its checks over.
  {
    auto q = lock_proxy_queue();
    // Two checks are marked as used up on B, the last in the queue, so that the reset to 0 can be
    // seen.
    q->queue.back().attempts = 2;
  }
  test::write_text(b, "FAKE-BRAW\nrewritten\n");
  EXPECT_EQ(ok("proxy_prepare", {{"paths", {b}}, {"jump", false}})["enqueued"], 1);
  auto q = lock_proxy_queue();
  // The job now carries the new state: 10 old bytes and 10 of "rewritten" with its line end. It
  // keeps its place and no second job is added.
  EXPECT_EQ(q->queue.back().stamp.size, 20u);
  EXPECT_EQ(q->queue.back().attempts, 0u);
  EXPECT_EQ(q->queue.size(), 3u);
}

TEST_F(ProxyCommands, PrepareRefusesWhatIsAlreadyPrepared) {
  const std::string a = source("A.braw");
  ok("proxy_register_sources", {{"paths", {a}}});
  // A file under the name of the current source state is enough, whatever it holds. A jump does
  // not override that.
  test::write_text(proxy_path_for(*source_stamp(a)), "mp4");
  const Json answer = ok("proxy_prepare", {{"paths", {a}}, {"jump", true}});
  EXPECT_EQ(answer["refusals"][0]["reason"], "Playback is already prepared for this file.");
}

TEST_F(ProxyCommands, RegisterCountsExistingRawSourcesOnly) {
  const std::string mov = source("a.mov"), r3d = source("b.r3d");
  const Json paths = {mov, (media / "missing.braw").string(), r3d};
  // The .mov is not raw and the .braw does not exist, so one counts. The same request gives 1
  // again: the answer counts accepted sources, not new ones.
  EXPECT_EQ(ok("proxy_register_sources", {{"paths", paths}}), 1);
  EXPECT_EQ(ok("proxy_register_sources", {{"paths", paths}}), 1);
  // Registered through a link, queued by the link's own path.
  fs::create_symlink(r3d, media / "link.r3d");
  // Forgets b.r3d, which the requests above registered, so only the link can allow the prepare
  // below.
  ok("proxy_clear_sources", Json::object());
  ok("proxy_register_sources", {{"paths", {(media / "link.r3d").string()}}});
  // What counts is the file a link leads to: only link.r3d was registered, yet b.r3d is accepted.
  EXPECT_EQ(ok("proxy_prepare", {{"paths", {r3d}}, {"jump", false}})["enqueued"], 1);
}

TEST_F(ProxyCommands, QueueStateShowsRunningQueuedAndFailed) {
  const std::string a = source("A.r3d");
  {
    auto q = lock_proxy_queue();
    q->running = RunningProxyJob{"/m/run.braw", RawKind::braw, 37};
    q->queue.push_back({*source_stamp(a), 1, RawKind::r3d});
    q->failed["/m/x.braw"] = "Proxy encode produced an empty file";
  }
  // The pause is lifted just around the snapshot, so that `paused` can be seen as false.
  ok("proxy_pause", {{"paused", false}});
  const Json snap = ok("proxy_queue_state", Json::object());
  ok("proxy_pause", {{"paused", true}});
  EXPECT_EQ(snap["paused"], false);
  EXPECT_EQ(snap["running"], Json({{"kind", "BRAW"}, {"path", "/m/run.braw"}, {"percent", 37}}));
  // A waiting job has a null percentage here, where proxy_status answers 0.
  EXPECT_EQ(snap["queued"], Json::array({{{"kind", "R3D"}, {"path", a}, {"percent", nullptr}}}));
  EXPECT_EQ(snap["failed"], Json::parse(R"([["/m/x.braw","Proxy encode produced an empty file"]])"));
  // Earlier tests in the process may have moved both counters, so only their type is checked.
  EXPECT_TRUE(snap["completed"].is_number_unsigned());
  EXPECT_TRUE(snap["generation"].is_number_unsigned());
}

TEST_F(ProxyCommands, ClearRemovesOnlyCacheFilesAndAdvancesTheGeneration) {
  test::write_text(cache / "a-0123456789abcdef-v1.mp4", "12345");
  test::write_text(cache / "b-0123456789abcdef-v1.mp4", "1234567");
  test::write_text(cache / "b-0123456789abcdef-v1.mp4.tmp", "123");
  test::write_text(cache / "index.json", "{}");
  test::write_text(cache / "notes.txt", "keep me");
  test::write_text(cache / "holiday.mov", "keep me too");
  fs::create_symlink(cache / "gone", cache / "dangling.mp4");
  // The bytes are 5 + 7 + 3 + 2 = 17. The temporary and the index count as files but not as
  // proxies. The dangling link is not counted, although its name ends in .mp4.
  EXPECT_EQ(ok("proxy_cache_size", Json::object()), Json({{"bytes", 17}, {"files", 4}, {"proxies", 2}}));
  uint64_t generation = 0;
  {
    auto q = lock_proxy_queue();
    generation = q->generation;
    q->queue.push_back({{"/m/a.braw", 1, 1}, 0, RawKind::braw});
    q->failed["/m/b.braw"] = "failed";
  }
  EXPECT_EQ(ok("proxy_clear", Json::object()), Json({{"bytes_removed", 17}, {"files_removed", 4}}));
  EXPECT_TRUE(fs::exists(cache / "notes.txt"));
  EXPECT_TRUE(fs::exists(cache / "holiday.mov"));
  // A link is left in place even with a proxy's name, since only real cache files are removed.
  EXPECT_TRUE(fs::is_symlink(cache / "dangling.mp4"));
  EXPECT_FALSE(fs::exists(cache / "index.json"));
  {
    auto q = lock_proxy_queue();
    // The step in the generation is what tells a job already decoding that its work was cleared.
    EXPECT_EQ(q->generation, generation + 1);
    EXPECT_TRUE(q->queue.empty());
    EXPECT_TRUE(q->failed.empty());
  }
  EXPECT_EQ(ok("proxy_cache_size", Json::object()), Json({{"bytes", 0}, {"files", 0}, {"proxies", 0}}));
  fs::remove_all(cache.path());
  // A missing cache folder is an empty one: the answer is zeros, not an error.
  EXPECT_EQ(ok("proxy_clear", Json::object()), Json({{"bytes_removed", 0}, {"files_removed", 0}}));
}

// The stability check runs before any decoder is asked, so it needs no SDK.
TEST_F(ProxyCommands, SourceRewrittenBetweenChecksFailsAfterThreeAttempts) {
  const std::string a = source("growing.braw");
  ProxyJob job{*source_stamp(a), 0, RawKind::braw};
  for (uint32_t attempt = 1; attempt <= 4; ++attempt) {
    // Grows by one byte each round, so the size differs from the job's stamp even if the clock's
    // steps are too coarse to show the change.
    test::write_text(a, "FAKE-BRAW\n" + std::string(attempt, 'x'));  // still being copied
    {
      auto q = lock_proxy_queue();
      q->running = RunningProxyJob{a, RawKind::braw, 0};
    }
    // Runs on the test's own thread. `running` is filled in by hand before it, and the job must
    // empty it again whether it requeues or fails.
    run_proxy_job(job);
    auto q = lock_proxy_queue();
    EXPECT_FALSE(q->running);
    if (attempt <= 3) {
      ASSERT_EQ(q->queue.size(), 1u);
      EXPECT_EQ(q->queue.back().attempts, attempt);
      EXPECT_EQ(q->queue.back().stamp.size, 10u + attempt);
      // Carries the requeued job, with its new stamp and count, into the next round, as the worker
      // would.
      job = q->queue.back();
      q->queue.clear();
      EXPECT_TRUE(q->failed.empty());
    } else {
      // The fourth change meets a job that has already used its three attempts, so it is recorded
      // as failed and not queued again.
      EXPECT_TRUE(q->queue.empty());
      EXPECT_EQ(q->failed[a], "Source kept changing while queued (3 attempts) — still being written?");
    }
  }
}

TEST_F(ProxyCommands, JobOfAPreparedStateCompletesWithoutDecoding) {
  const std::string a = source("back.braw");
  const SourceStamp stamp = *source_stamp(a);
  test::write_text(proxy_path_for(stamp), "mp4");
  uint64_t completed = 0;
  {
    auto q = lock_proxy_queue();
    completed = q->completed;
    q->running = RunningProxyJob{a, RawKind::braw, 0};
  }
  // The content is no real camera file, so the job can complete without a failure only by finding
  // the proxy before it decodes.
  run_proxy_job({stamp, 0, RawKind::braw});
  auto q = lock_proxy_queue();
  EXPECT_EQ(q->completed, completed + 1);
  EXPECT_TRUE(q->failed.empty());
  EXPECT_FALSE(q->running);
}

TEST_F(ProxyCommands, ProgressStaysBelowAHundredAndCancelsOnAClear) {
  uint64_t generation = 0;
  {
    auto q = lock_proxy_queue();
    generation = q->generation;
    q->running = RunningProxyJob{"/m/a.braw", RawKind::braw, 0};
  }
  ProxyProgressContext ctx{"/m/a.braw", generation};
  // Reads through `running` without a check, so a job must be set whenever it is called.
  const auto percent = [] { return lock_proxy_queue()->running->percent; };
  // Returns 0 to go on and any other value to stop the decoder. 999 of 1000 is 99.9 and is cut to
  // 99, and even 1000 of 1000 stays at 99.
  EXPECT_EQ(proxy_decode_progress(&ctx, 999, 1000), 0);
  EXPECT_EQ(percent(), 99u);
  EXPECT_EQ(proxy_decode_progress(&ctx, 1000, 1000), 0);
  EXPECT_EQ(percent(), 99u);
  EXPECT_EQ(proxy_decode_progress(&ctx, UINT64_MAX, UINT64_MAX), 0);
  EXPECT_EQ(percent(), 1u);  // frames x 100 saturates at the largest value before the division
  EXPECT_EQ(proxy_decode_progress(nullptr, 1, 2), 0);
  ProxyProgressContext other{"/m/b.braw", generation};
  EXPECT_EQ(proxy_decode_progress(&other, 500, 1000), 0);
  EXPECT_EQ(percent(), 1u);  // another source's progress leaves the running job's alone
  // A total of 0 frames gives 0 percent and no division by zero.
  EXPECT_EQ(proxy_decode_progress(&ctx, 1, 0), 0);
  EXPECT_EQ(percent(), 0u);
  // Stands in for a clear: the context still holds the generation it started with, so the next
  // report must tell the decoder to stop.
  lock_proxy_queue()->generation++;
  EXPECT_NE(proxy_decode_progress(&ctx, 5, 10), 0);
  EXPECT_EQ(percent(), 0u);  // a cleared job's progress is not recorded
}

TEST(ProxyEncodeArgs, RawVideoInLibx264OutWithTheIndexFirst) {
  const auto args = proxy_encode_args(RawKind::r3d, 1536, 810, 24000.0 / 1001, 1364, 720, "/c/x.mp4.tmp");
  // ffmpeg applies options to the next file named, so those before "-i" describe the input, which
  // has no header to give its format, size and rate. The second "-pix_fmt" is for the output. "-f
  // mp4" is needed because the name ends in .tmp, and "file:" keeps the path from being read as a
  // protocol.
  const std::vector<std::string> want{
      "-y",      "-nostdin", "-nostats", "-loglevel", "error",       "-f",         "rawvideo", "-pix_fmt",
      "bgra",    "-s",       "1536x810", "-r",        "23.976024",   "-i",         "pipe:0",   "-an",
      "-vf",     "scale=1364:720",       "-c:v",      "libx264",     "-preset",    "veryfast", "-b:v",
      "3000k",   "-pix_fmt", "yuv420p",  "-movflags", "+faststart",  "-f",         "mp4",      "file:/c/x.mp4.tmp"};
  EXPECT_EQ(args, want);
  // Positions 8 and 12 are the input pixel format and rate. BRAW frames come as rgba and R3D
  // frames as bgra, and a mix-up would swap red and blue.
  EXPECT_EQ(proxy_encode_args(RawKind::braw, 2, 2, 25, 2, 2, "t")[8], "rgba");
  EXPECT_EQ(proxy_encode_args(RawKind::braw, 2, 2, 25, 2, 2, "t")[12], "25.000000");
}

}  // namespace
}  // namespace tobrel::playback::proxy
