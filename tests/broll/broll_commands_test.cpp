// broll_sort and broll_pair through the real dispatcher, with the stand-in sorter; answers are
// read as the text the page receives.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <thread>
#include <future>
#include <limits>
#include <regex>

#include "broll/frame_sampling.hpp"
#include "broll/sorter_fixture.hpp"
#include "broll/vector_cache.hpp"
#include "broll/vocabulary.hpp"
#include "common/ipc_call.hpp"
#include "lib/ipc.hpp"
#include "process/process.hpp"

namespace tobrel::broll {
namespace {

using nlohmann::json;
using test_fixture::SorterFixture;

// Hands the command a callback that fulfils a promise, then waits on the matching future, so it
// works whether the answer comes on this thread or another. It returns the answer as text, which
// keeps the order of keys and the spelling of numbers for the tests that compare them.
Result<std::string> raw_answer(const std::string& name, json args) {
  std::promise<Result<ipc::Json>> p;
  auto f = p.get_future();
  // A false return means that no command took the request. Leaving here matters: nothing would
  // fulfil the promise, and the get below would wait forever.
  if (!ipc::dispatch_ipc_command({name, std::move(args), false, [&](Result<ipc::Json> r) { p.set_value(std::move(r)); }}))
    return fail(ipc::not_found_text(name));
  auto r = f.get();
  if (!r) return fail(r.error());
  return ipc::answer_text(*r);
}

// The keys of a JSON object text at its top level, in written order.
std::vector<std::string> top_keys(const std::string& text) {
  // Scans the characters instead of parsing, because nlohmann::json sorts object keys and the
  // written order would be lost. For {"b":{"x":1},"a":[2]} the colon after b is met at depth 1,
  // the one after x at depth 2 and the one after a at depth 1, so the result is b, a.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      // Neither of the two is added to the key.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      else if (depth == 1) current += c;
      continue;
    }
    if (c == '"') {
      in_string = true;
      // String values at depth 1 are gathered here too, but no colon follows them, so the next
      // string clears them before they can be taken for a key.
      current.clear();
    } else if (c == '{' || c == '[') {
      // Arrays count towards the depth as well as objects, so the keys of an object inside a
      // top-level array sit at depth 3 and are left out.
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ':' && depth == 1) {
      // A colon outside a string comes after the closing quote of its key, so current holds the
      // whole key by now.
      keys.push_back(current);
    }
  }
  return keys;
}

// A unit vector of 768 values along one axis, a little tilted along another.
BrollVector axis(size_t a, size_t tilt = 767, float amount = 0.0f) {
  // The result is not scaled back after tilting: a tilt of 0.05 gives a length of about 1.00125.
  // With the default arguments the last value gets 0 added and the length stays 1.
  BrollVector v(k_broll_vector_values, 0.0f);
  v[a] = 1.0f;
  v[tilt] += amount;
  return v;
}

// Gives the tests clips whose vectors are written by hand, so no frames have to be sampled and a
// sort needs the sorter for the vocabulary at most.
struct BrollCommands : SorterFixture {
  fs::path clip_with(const std::string& name, std::vector<BrollVector> frames) {
    const fs::path path = dir / "clips" / name;
    fs::create_directories(path.parent_path());
    // The file must exist before clip_stamp is called below, whose result is dereferenced
    // unchecked. Writing the clip again later would leave the vector file tied to the old stamp.
    tobrel::test::write_text(path, name);
    BrollFrameVectors file;
    // There is one time for each vector: 2.5, 7.5, 12.5 and so on. The loop needs the size of
    // frames, so it has to run before the move below empties it.
    for (size_t i = 0; i < frames.size(); ++i) file.times_secs.push_back(2.5 + 5.0 * double(i));
    file.vectors = std::move(frames);
    write_broll_vector_file(*clip_stamp(path.string()), file);
    return path;
  }
  // Lists the clips without a bin, as a project would send new ones. In these tests a blank
  // sorted_at leads to a full sort, while a time together with bins and a mean leads to an
  // incremental one.
  json sort_request(const std::vector<fs::path>& clips, const std::string& sorted_at, json bins = json::array(),
                    json mean = json::array()) {
    json list = json::array();
    for (const auto& c : clips) list.push_back({{"path", c.string()}, {"bin_id", nullptr}, {"decided_by", "tobrel"}});
    return {{"request", {{"clips", list}, {"bins", bins}, {"mean", mean}, {"sorted_at", sorted_at}}}};
  }
  // Works out the path from the same vocabulary text the program ships with, so the tests hold no
  // fixed file name that a new vocabulary would make wrong.
  fs::path vocabulary_file() const { return *broll_vocabulary_file_path(vocabulary_cache_key(read_production_vocabulary())); }
  size_t sorter_requests() const {
    const std::string log = log_text();
    size_t n = 0;
    // The search starts again one character past the last hit, so each request line counts once.
    // The count covers the whole log so far, which is why callers compare it with an earlier
    // count.
    for (size_t at = log.find("POST /v1/embeddings"); at != std::string::npos; at = log.find("POST /v1/embeddings", at + 1)) ++n;
    return n;
  }
};

TEST_F(BrollCommands, SortRequestsFromObjectsOrArraysAndTheirRefusals) {
  const std::string gone = (dir / "gone.mov").string();
  // Clips and bins may come as objects or as arrays in field order. Unknown keys are ignored, and
  // a clip array may stop after the path. The explicit json::array calls are needed: a braced list
  // of pairs that start with a string would turn into an object.
  auto plan = test::call_command(
      "broll_sort", {{"request", {{"clips", json::array({json::array({gone, nullptr, "user"}), {{"path", gone}, {"extra", 1}},
                                                        json::array({gone})})},
                                  {"bins", json::array({json::array({"bin-x", "X"}),
                                                        {{"id", "bin-y"}, {"name", "Y"}, {"other", true}}})},
                                  {"sorted_at", ""}}}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["mode"], "none");
  // One path given three times is listed three times; broll_sort does not merge duplicates here,
  // whereas broll_pair names a missing clip once.
  EXPECT_EQ((*plan)["missing"], json({gone, gone, gone}));
  EXPECT_EQ((*plan)["placed"], 0);
  EXPECT_EQ((*plan)["k"], 0);
  // The two bins of the request are not echoed when nothing could be sorted.
  EXPECT_EQ((*plan)["bins"], json::array());
  EXPECT_FALSE(current_pid()) << "no clip had vectors: the sorter is not needed";

  // Pairs a faulty request with a part of the message it must cause. Only that part is looked for,
  // so the words around it are free to change.
  struct Refusal {
    json request;
    const char* says;
  } refusals[] = {
      {json::object(), "missing field `clips`"},
      {{{"clips", {{{"bin_id", "x"}}}}}, "missing field `path`"},
      {{{"clips", json::array()}, {"bins", json::array({json::array({"bin-x"})})}}, "invalid length 1"},
      {{{"clips", json::array()}, {"bins", {{{"id", "bin-x"}}}}}, "missing field `name`"},
      {{{"clips", json::array()}, {"mean", json::array({0.5, "x"})}}, "invalid type"},
  };
  for (const auto& r : refusals) {
    auto refused = test::call_command("broll_sort", {{"request", r.request}});
    ASSERT_FALSE(refused) << r.request.dump();
    EXPECT_NE(refused.error().find(r.says), std::string::npos) << refused.error();
  }
  // Arguments without a request are refused too; they do not count as an empty request.
  EXPECT_FALSE(test::call_command("broll_sort", json::object()));
}

TEST_F(BrollCommands, FullSortEmbedsTheVocabularyOnceThenIncrementalPlacesNewClips) {
  std::vector<fs::path> clips;
  // Two groups of three: these lie close to axis 0, the next three close to axis 1. The small
  // tilt, along a different axis for each clip, keeps the vectors of a group near each other but
  // not equal.
  for (int i = 0; i < 3; ++i) clips.push_back(clip_with(fmt::format("a{}.mov", i), {axis(0, 10 + i, 0.05f)}));
  for (int i = 0; i < 3; ++i) clips.push_back(clip_with(fmt::format("b{}.mov", i), {axis(1, 20 + i, 0.05f), axis(1)}));

  // Only spaces: the project was never sorted.
  auto text = raw_answer("broll_sort", sort_request(clips, "  "));
  ASSERT_TRUE(text) << text.error();
  // Checked on the raw text, since the parsed plan below has its keys in alphabetical order.
  EXPECT_EQ(top_keys(*text), (std::vector<std::string>{"bins", "assignments", "mean", "mode", "placed", "missing",
                                                       "model_sha", "recipe", "k"}));
  auto plan = json::parse(*text);
  EXPECT_EQ(plan["mode"], "full");
  // The six clips fall into the two groups built above.
  EXPECT_EQ(plan["k"], 2);
  EXPECT_EQ(plan["placed"], 6);
  EXPECT_EQ(plan["recipe"], 1);
  EXPECT_EQ(plan["mean"].size(), k_broll_vector_values);
  EXPECT_EQ(plan["assignments"][0], json({{"path", clips[0].string()}, {"bin_id", "bin-other"}}));
  ASSERT_TRUE(fs::exists(vocabulary_file()));
  const std::string header = write_broll_vector_header(k_broll_vocabulary_magic, vocabulary_cache_key(read_production_vocabulary()));
  // A vector takes 768 floats of 4 bytes, which is 3072 bytes, and the file holds 230 of them
  // after the header: 706,560 bytes plus the header.
  EXPECT_EQ(fs::file_size(vocabulary_file()), header.size() + 230 * 3072);

  // A second full sort reads the vocabulary file and starts nothing, even without the sorter.
  stop_sorter();
  // With the program gone, a sorter could not be started, so a successful sort proves that the
  // vocabulary vectors came from the file.
  fs::remove(dir / "bin" / "llama-server");
  auto again = test::call_command("broll_sort", sort_request(clips, ""));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["bins"], plan["bins"]);
  EXPECT_FALSE(current_pid());

  // A cut vocabulary file is embedded again: here that needs the sorter, which is gone.
  fs::resize_file(vocabulary_file(), fs::file_size(vocabulary_file()) - 3072);
  // The file is now one vector short, 229 instead of 230. The command must notice this and try to
  // embed again, not sort with what is left.
  auto cut = test::call_command("broll_sort", sort_request(clips, ""));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("Tobrel couldn't start the sorter"), std::string::npos) << cut.error();
  fs::create_symlink(tobrel::test::fixture_program("llama_server"), dir / "bin" / "llama-server");
  ASSERT_TRUE(test::call_command("broll_sort", sort_request(clips, "")));
  EXPECT_EQ(fs::file_size(vocabulary_file()), header.size() + 230 * 3072);
  EXPECT_TRUE(current_pid()) << "embedded again";

  // Incremental: the bins and the mean of the project; a new clip near the a-clips joins them.
  stop_sorter();
  // Removed once more: placing a new clip among existing bins has to work without starting the
  // sorter.
  fs::remove(dir / "bin" / "llama-server");
  const auto near_a = clip_with("near-a.mov", {axis(0, 30, 0.02f)});
  // Bins are passed as arrays of four values here. The mean comes from the full sort, as a project
  // would have stored it.
  json request = sort_request({near_a}, "2026-12-16T09:00:00Z", {{"bin-a", "Harbour", "user", false}, {"bin-b", "Night", "user", false}},
                              plan["mean"]);
  for (int i = 0; i < 3; ++i) {
    // The six sorted clips go along with their bins, decided by the user. They show where each bin
    // lies: the a-clips near axis 0, the b-clips near axis 1.
    request["request"]["clips"].push_back({{"path", clips[i].string()}, {"bin_id", "bin-a"}, {"decided_by", "user"}});
    request["request"]["clips"].push_back({{"path", clips[3 + i].string()}, {"bin_id", "bin-b"}, {"decided_by", "user"}});
  }
  auto incremental = test::call_command("broll_sort", request);
  ASSERT_TRUE(incremental) << incremental.error();
  EXPECT_EQ((*incremental)["mode"], "incremental");
  // Seven clips were sent, but only the one without a bin counts as placed.
  EXPECT_EQ((*incremental)["placed"], 1);
  // An incremental sort hands back the mean it was given, so the new clip does not shift it.
  EXPECT_EQ((*incremental)["mean"], plan["mean"]);
  // The new clip was first in the request, yet its assignment comes last.
  EXPECT_EQ((*incremental)["assignments"].back(), json({{"path", near_a.string()}, {"bin_id", "bin-a"}}));
}

TEST_F(BrollCommands, MeanNumbersReadBackByNumpyFloat32) {
  // Thirds and sevenths need every digit of the shortest form to read back.
  std::vector<BrollVector> frames = {axis(0), axis(1), axis(2), axis(3), axis(4), axis(5), axis(6)};
  // Divided by seven this gives about 1.4e-31, so the text also has to carry a very small number
  // that is not zero.
  frames[0][100] = 1e-30f;
  // Three frames in one clip and four in the other tell two ways of averaging apart. Over frames,
  // axis 0 gets 1/7; an average of the two clip means would give 1/6.
  const auto a = clip_with("thirds.mov", {frames[0], frames[1], frames[2]});
  const auto b = clip_with("sevenths.mov", {frames[3], frames[4], frames[5], frames[6]});
  auto text = raw_answer("broll_sort", sort_request({a, b}, "x", json::array(), json::array()));
  ASSERT_TRUE(text) << text.error();
  // The 8 is the length of the searched text, so start points at the first digit. The numbers hold
  // no bracket, so the next one closes the array.
  const size_t start = text->find("\"mean\":[") + 8;
  const std::string numbers = text->substr(start, text->find(']', start) - start);
  tobrel::test::write_text(dir / "mean.txt", numbers);
  // Reads each number as a float32 straight from its text and prints its bytes in memory order, so
  // the comparison is bit for bit and allows no rounding slack.
  tobrel::test::write_text(dir / "read.py",
                           "import numpy as np, sys\n"
                           "print(' '.join(np.float32(t).tobytes().hex() for t in open(sys.argv[1]).read().split(',')))\n");
  ASSERT_EQ(tobrel::test::sh(fmt::format("/usr/bin/python3 {} {} > {}", (dir / "read.py").string(), (dir / "mean.txt").string(),
                                         (dir / "bits.txt").string())),
            0);
  std::string expected;
  for (size_t i = 0; i < k_broll_vector_values; ++i) {
    // Adds up in double and rounds to float once at the end. Summing in float could differ in the
    // last bit, and the comparison below would show it.
    double sum = 0;
    for (const auto& f : frames) sum += double(f[i]);
    const float m = static_cast<float>(sum / double(frames.size()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&m);
    // The bytes are taken in memory order, as tobytes does on the same machine, with a space
    // before each value but the first, to match the join in the script.
    expected += fmt::format("{}{:02x}{:02x}{:02x}{:02x}", i ? " " : "", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  EXPECT_EQ(tobrel::test::read_text(dir / "bits.txt"), expected + "\n");

  // A value that is not finite has no number form: it is written as null.
  BrollVector odd = axis(0);
  // With a single frame the mean equals that frame, so exactly this slot becomes NaN while slot 0
  // stays 1.
  odd[200] = std::numeric_limits<float>::quiet_NaN();
  auto with_nan = test::call_command("broll_sort", sort_request({clip_with("nan.mov", {odd})}, "x"));
  ASSERT_TRUE(with_nan) << with_nan.error();
  EXPECT_TRUE((*with_nan)["mean"][200].is_null());
  EXPECT_EQ((*with_nan)["mean"][0], 1.0);
}

TEST_F(BrollCommands, TheTestHostAnswersTheSameTextOverHttp) {
  const auto a = clip_with("a.mov", {axis(0), axis(1, 5, 0.5f)});
  const auto b = clip_with("b.mov", {axis(2)});
  // Includes a clip that does not exist, so the missing list is compared over HTTP as well.
  const json request = sort_request({a, b, dir / "gone.mov"}, "2026-12-16");
  const json pair = {{"request", {{"clips", {a.string(), b.string()}}, {"concepts", json::array()}}}};
  // Both answers are first taken inside this process; they are the reference for the bodies the
  // host sends later.
  auto sorted_here = raw_answer("broll_sort", request);
  auto paired_here = raw_answer("broll_pair", pair);
  ASSERT_TRUE(sorted_here && paired_here);

  const int port = test::free_tcp_port();
  const fs::path log = dir / "host.log";
  // Both output streams of the host go to this file. It is read to learn when the host is ready
  // and is printed when a check fails.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto host = process::StartedChild::start({.program = (tobrel::test::build_dir() / "tobrel-testhost").string(),
                                            .args = {"--port", std::to_string(port), "--ui", dir.path().string()},
                                            .stdout_fd = log_fd,
                                            .stderr_fd = log_fd});
  ::close(log_fd);
  ASSERT_TRUE(host) << host.error();
  // The port is open only once the host has said so; a request sent earlier could be refused.
  ASSERT_TRUE(tobrel::test::wait_until(
      [&] { return tobrel::test::read_text(log).find("tobrel-testhost: listening on") != std::string::npos; }))
      << tobrel::test::read_text(log);
  httplib::Client client("127.0.0.1", port);
  auto sorted = client.Post("/ipc/broll_sort", request.dump(), "application/json");
  auto paired = client.Post("/ipc/broll_pair", pair.dump(), "application/json");
  // Stops the host before the checks, because a failing ASSERT leaves the test at once.
  host->kill_and_reap();
  ASSERT_TRUE(sorted && paired) << tobrel::test::read_text(log);
  EXPECT_EQ(sorted->status, 200);
  // Compares the bodies as text, so a different key order or number form would fail even if the
  // JSON meant the same.
  EXPECT_EQ(sorted->body, *sorted_here);
  EXPECT_EQ(paired->body, *paired_here);
  EXPECT_EQ(json::parse(sorted->body)["missing"], json({(dir / "gone.mov").string()}));
}

// Blue clips sampled and embedded by the stand-in; the anchor file gives one label a blue picture.
struct BlueClips : BrollCommands {
  std::vector<fs::path> blue;
  // Held by pointer because the variable can be set only after SetUp has written the anchor file.
  // It then lasts as long as the fixture.
  std::unique_ptr<tobrel::test::ScopedEnv> anchors_env;

  void SetUp() override {
    BrollCommands::SetUp();
    // The shades differ by two steps per colour channel, so the clips are different files with
    // nearly the same picture and should land together.
    const char* shades[] = {"0x1030E0", "0x1232E2", "0x0E2EDE"};
    for (int i = 0; i < 3; ++i) {
      blue.push_back(dir / "clips" / fmt::format("blue{}.mp4", i));
      fs::create_directories(blue.back().parent_path());
      ASSERT_EQ(tobrel::test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i color=c={}:s=320x180:r=10 -t 3 "
                                             "-pix_fmt yuv420p {}",
                                             shades[i], blue.back().string())),
                0);
    }
    ASSERT_EQ(tobrel::test::sh(fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x1030E0:s=896x504 -frames:v 1 {}",
                                           (dir / "anchor.jpg").string())),
              0);
    // Each line holds a label, a tab and a picture. Both labels get the same picture, so they tie
    // for the blue clips and the naming has to choose one.
    tobrel::test::write_text(dir / "anchors.txt", "aerial of a city\t" + (dir / "anchor.jpg").string() + "\n" +
                                                      "harbour at dawn\t" + (dir / "anchor.jpg").string() + "\n");
    // Has to be set before the first clip is embedded, since that starts the sorter and a process
    // takes its environment when it starts.
    anchors_env = std::make_unique<tobrel::test::ScopedEnv>("STANDIN_ANCHORS", (dir / "anchors.txt").string());
    for (const auto& b : blue) {
      auto embedded = classify_broll_clip(b.string(), 3.0);
      ASSERT_TRUE(embedded) << embedded.error();
    }
  }
};

TEST_F(BlueClips, AreNamedAfterTheLabelTiedToThem) {
  auto plan = test::call_command("broll_sort", sort_request(blue, ""));
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ((*plan)["bins"].size(), 1u) << plan->dump();
  // Two labels tie here and this one wins. The bin shows it with a capital first letter.
  EXPECT_EQ((*plan)["bins"][0]["name"], "Aerial of a city");
  EXPECT_EQ((*plan)["bins"][0]["named_by"], "tobrel");
  std::vector<std::string> paths;
  for (const auto& b : blue) paths.push_back(b.string());
  // The id follows from the paths of the clips in the bin, so the test can work it out instead of
  // storing a fixed value.
  EXPECT_EQ((*plan)["bins"][0]["id"], broll_bin_id(paths));
  EXPECT_EQ((*plan)["assignments"].size(), 3u);
}

TEST_F(BlueClips, PairingTitlesTextsAndPaths) {
  // SetUp has already used the sorter for the clips, so only the growth from here on belongs to
  // pairing.
  const size_t before = sorter_requests();
  const std::string gone = (dir / "gone.mov").string();
  // Holds an empty path, one clip twice and one missing clip twice. The answer must name the
  // missing clip once, skip the empty path and give three picks, not four.
  json clips = {blue[0].string(), "", blue[1].string(), gone, blue[0].string(), blue[2].string(), gone};
  // Titles and texts are trimmed. The second Harbour repeats a title and is dropped, the blank
  // title too. Night and Rain have no text, so their titles stand in for it. That leaves three
  // texts to embed: harbour at dawn, Night and Rain.
  json concepts = {{{"title", " Harbour "}, {"text", "harbour at dawn"}},
                   {{"title", "Harbour"}, {"text", "something else"}},
                   json::array({"Port", "  harbour at dawn "}),
                   {{"title", "Night"}, {"text", ""}},
                   {{"title", "  "}, {"text", "harbour at dawn"}},
                   json::array({"Rain"})};
  auto text = raw_answer("broll_pair", {{"request", {{"clips", clips}, {"concepts", concepts}}}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(top_keys(*text), (std::vector<std::string>{"concepts", "missing", "model_sha", "recipe"}));
  EXPECT_NE(text->find(R"({"path":")" + blue[0].string() + R"(","s":)"), std::string::npos) << *text;
  auto plan = json::parse(*text);
  EXPECT_EQ(plan["missing"], json({gone}));
  // Harbour and Port remain, as their text is tied to the blue picture. Night and Rain were
  // embedded but do not appear in the answer.
  ASSERT_EQ(plan["concepts"].size(), 2u) << *text;
  EXPECT_EQ(plan["concepts"][0]["title"], "Harbour");
  EXPECT_EQ(plan["concepts"][1]["title"], "Port");
  EXPECT_EQ(plan["concepts"][0]["picks"], plan["concepts"][1]["picks"]) << "one text, one vector, the same scores";
  ASSERT_EQ(plan["concepts"][0]["picks"].size(), 3u) << *text;
  for (const auto& pick : plan["concepts"][0]["picks"]) {
    EXPECT_GT(pick["s"].get<double>(), 0.9);
    EXPECT_EQ(pick["tier"], "Strong");
    EXPECT_EQ(top_keys(pick.dump()), (std::vector<std::string>{"path", "s", "spec", "tier"}));
  }
  // The distinct texts went in one request: the shared text once, "Night" by its title, "Rain".
  EXPECT_EQ(sorter_requests(), before + 1);
  // The count of three also shows that "something else" was not sent: the repeated title goes
  // before the texts are gathered.
  EXPECT_NE(log_text().find("inputs=3 first=task: search result | query: harbour at dawn"), std::string::npos) << log_text();

  {
    tobrel::test::ScopedEnv wrong_count("STANDIN_MODE", "wrong_count");
    // The running sorter still has the old environment. Stopping it makes the next command start
    // one that sees the new mode.
    stop_sorter();
    auto refused = test::call_command("broll_pair", {{"request", {{"clips", clips}, {"concepts", concepts}}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Tobrel couldn't read the concepts' text for pairing.");
  }

  stop_sorter();
  // Three requests with nothing to compare: no concepts, no clip that exists, and an empty array
  // in place of the object. Each must succeed with an empty list and leave the sorter stopped.
  for (const json& request : {json{{"clips", clips}, {"concepts", json::array()}},
                              json{{"clips", json::array({gone})}, {"concepts", concepts}}, json::array()}) {
    auto empty = test::call_command("broll_pair", {{"request", request}});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ((*empty)["concepts"], json::array());
    EXPECT_FALSE(current_pid()) << request.dump();
  }
}

}  // namespace
}  // namespace tobrel::broll
