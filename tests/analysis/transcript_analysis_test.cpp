// analyze_all_transcripts and detect_interviewers against a loopback service: requests, fences,
// position translation, extras, the raw part of a malformed answer, the 529 retries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "analysis/transcript_analysis.hpp"
#include "common/ipc_call.hpp"
#include "json/record.hpp"
#include "../commands/https_server.hpp"

namespace tobrel::analysis {
namespace {

using nlohmann::json;

// The service's envelope around the model's answer text.
std::string envelope(const std::string& text) { return json{{"content", {{{"text", text}}}}}.dump(); }

// Members are built from top to bottom: the environment points into home before the server starts,
// and the service needs the server's port. The one-millisecond duration is the pause before a
// retry, which keeps the retry test from sitting through the 10 s named in its messages.
class Analysis : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv h{"HOME", home.path().string()};
  test::ScopedEnv x{"XDG_DATA_HOME", std::nullopt};
  test::HttpsServer server;
  AnalysisService service{"https://127.0.0.1:" + std::to_string(server.port()), "token", test::shared_ca_file(),
                          std::chrono::milliseconds(1)};

  // Position i in subject_lines stands for transcript line indices[i]. The model answers in
  // positions, and this table is what turns them into transcript lines.
  static json subject(const std::string& key, std::vector<uint64_t> indices) {
    json lines = json::array();
    for (size_t i = 0; i < indices.size(); ++i) lines.push_back("line " + std::to_string(i));
    return {{"subject_key", key}, {"subject_lines", lines}, {"subject_line_indices", indices}, {"speech_map_context", ""}};
  }
  // Leaves the session token and run id unset; tests that need them fill in AnalyzeArgs
  // themselves.
  Result<json> analyze(std::vector<json> subjects) {
    AnalyzeArgs a;
    a.subjects = std::move(subjects);
    return analyze_all_transcripts(service, a);
  }
};

TEST_F(Analysis, SendsTheRequestInItsOrder) {
  server.queue({200, envelope(R"({"subjects":{}})")});
  AnalyzeArgs a;
  // Lines and indices are filtered separately: the number 3 is dropped from the lines and -2 from
  // the indices, leaving two of each. A subject without lines is left out, and one without a key
  // is sent as "UNKNOWN" with an empty index list.
  a.subjects = {json{{"subject_key", "ANA"}, {"subject_lines", {"Hi", 3, "Bye"}}, {"subject_line_indices", {1, -2, 4}}},
                json{{"subject_key", "EMPTY"}, {"subject_lines", json::array()}}, json{{"subject_lines", {"x"}}}};
  a.brief_questions = {"Why?"};
  a.project_brief = "Brief";
  a.session_token = "sess";
  a.run_id = "run-1";
  ASSERT_TRUE(analyze_all_transcripts(service, a));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Compared as text and not as parsed JSON, because the order of the keys is part of what is
  // checked.
  EXPECT_EQ(seen[0].body,
            R"({"task":"analyze","prompt_version":"2026-10-10","inputs":{"subjects":[)"
            R"({"subject_key":"ANA","subject_lines":["Hi","Bye"],"subject_line_indices":[1,4],"speech_map_context":""},)"
            R"({"subject_key":"UNKNOWN","subject_lines":["x"],"subject_line_indices":[],"speech_map_context":""}],)"
            R"("brief_questions":["Why?"],"project_brief":"Brief","thematic_anchors":[]}})");
  EXPECT_EQ(seen[0].header("X-Tobrel-Session"), "sess");
  EXPECT_EQ(seen[0].header("X-Tobrel-Run-ID"), "run-1");

  EXPECT_EQ(analyze({}).error(), "No subjects to analyze");
  // A subject without lines and a value that is not an object both count as nothing to send, which
  // gives a different error from an empty list.
  EXPECT_EQ(analyze({json{{"subject_key", "A"}}, json(5)}).error(), "No subject lines to analyze");
  // Still the one request from above: both refusals happen before the service is contacted.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(Analysis, ReadsFencedAndBareAnswers) {
  const std::string object = R"({"subjects":{"A":{"summary":"s"}}})";
  struct Row {
    std::string text;
    bool ok;
  };
  // An opening fence may carry "json" or nothing, may have spaces around the block, and its
  // closing fence need not start a new line.
  const Row rows[] = {
      {"```json\n" + object + "\n```", true},
      {"  ```\n" + object + "```  ", true},
      {object, true},
      {object + "\n```", false},  // closing fence only: not a fenced block
  };
  for (const auto& row : rows) {
    server.queue({200, envelope(row.text)});
    auto r = analyze({subject("A", {0})});
    ASSERT_EQ(bool(r), row.ok) << row.text;
    if (r) {
      EXPECT_EQ((*r)["A"]["summary"], "s") << row.text;
    } else {
      EXPECT_TRUE(r.error().starts_with("Malformed analysis response: ")) << r.error();
    }
  }
}

TEST_F(Analysis, TheRawPartStopsAtACharacterWithin500Bytes) {
  std::string answer = "x";
  for (int i = 0; i < 400; ++i) answer += "\xC3\xA9";  // é: byte 500 is the second byte of one
  server.queue({200, envelope(answer)});
  auto r = analyze({subject("A", {0})});
  ASSERT_FALSE(r);
  // The 7 skips the marker ". Raw: " itself, leaving just the quoted part.
  auto raw = r.error().substr(r.error().find(". Raw: ") + 7);
  // One byte for "x" and 249 two-byte letters make 499 bytes. The next letter would end at byte
  // 501, so the cut falls back to 499 instead of splitting it.
  EXPECT_EQ(raw, answer.substr(0, 499));
}

TEST_F(Analysis, TranslatesPositionsToTranscriptLines) {
  // The blank name, the blank summary and the number in theme_summaries are there to be dropped.
  // ZZZ was never asked for, and B is not an object.
  const json answer = {
      {"theme_summaries", {{"Family", "  Home first.  "}, {" ", "blank name"}, {"Work", "   "}, {"N", 3}}},
      {"project_brief", "  The brief. "},
      {"subjects",
       {{"A",
         {{"segments",
           {{{"lines", {2, 5}}, {"production_talk", {{3, 4}, {0, 4}, {1, 0}}}, {"quote", "kept"}},
            {{"lines", {1, 9}}, {"production_talk", {{1, 9}, {1, 2}, "bad"}}}}},
          {"project_brief", "replaced"}}},
        {"ZZZ", {{"segments", json::array()}}},
        {"B", "not an object"}}}};
  server.queue({200, envelope(answer.dump())});
  testing::internal::CaptureStdout();
  auto r = analyze({subject("A", {10, 11, 14, 15, 16, 20}), subject("B", {3})});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  const json& a = (*r)["A"];
  EXPECT_EQ(a["segments"][0]["lines"], json({14, 20}));
  // [3, 4] becomes [15, 16]. [0, 4] would be [10, 16], but is clipped to the segment's first line,
  // 14. [1, 0] is dropped.
  EXPECT_EQ(a["segments"][0]["production_talk"], json({{15, 16}, {14, 16}}));
  EXPECT_EQ(a["segments"][0]["quote"], "kept");
  // 9 has no subject line: it stays, the segment has no bounds, pairs using 9 are dropped.
  EXPECT_EQ(a["segments"][1]["lines"], json({11, 9}));
  EXPECT_EQ(a["segments"][1]["production_talk"], json({{11, 14}}));
  // Themes and brief sit at the top level of the answer and are copied, trimmed, into the subject.
  // The top-level brief replaces the one the model put inside A.
  EXPECT_EQ(a["theme_summaries"], json({{"Family", "Home first."}}));
  EXPECT_EQ(a["project_brief"], "The brief.");
  // A value that is not an object is passed through as it is, with no themes or brief added.
  EXPECT_EQ((*r)["B"], "not an object");
  EXPECT_FALSE(r->contains("ZZZ"));
  // The three are [1, 0] from the first segment, and [1, 9] and "bad" from the second.
  EXPECT_EQ(out, "[ANALYSIS] A: dropped 3 production_talk span(s) the line table could not place\n");
}

TEST_F(Analysis, AKeySentTwiceUsesTheFirstSubjectsLines) {
  server.queue({200, envelope(R"({"subjects":{"A":{"segments":[{"lines":[0,1]}]}}})")});
  auto r = analyze({subject("A", {10, 11}), subject("A", {20, 21})});
  ASSERT_TRUE(r) << r.error();
  // Positions 0 and 1 exist in both tables; the second subject's would have given 20 and 21.
  EXPECT_EQ((*r)["A"]["segments"][0]["lines"], json({10, 11}));
}

TEST_F(Analysis, DetectsInterviewerLines) {
  DetectArgs a{{"Q?", "A.", "Q2?"}, 3, "sess", std::nullopt};
  // The spaces around the array are ignored, the repeated 2 is harmless, and 7 lies past the last
  // line, 2, so it is skipped with a message.
  server.queue({200, envelope(" [0, 2, 2, 7] ")});
  testing::internal::CaptureStderr();
  auto r = detect_interviewers(service, a);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->line_flags, (std::vector<bool>{true, false, true}));
  // Counted by flagged lines and not by numbers in the answer, so the second 2 adds nothing. The
  // subject count is the rest: 3 - 2 = 1.
  EXPECT_EQ(r->interviewer_count, 2u);
  EXPECT_EQ(r->subject_count, 1u);
  EXPECT_NE(err.find("[ANALYSIS] Interviewer detection: skipped 1 line number(s) outside this 3-line transcript"),
            std::string::npos) << err;
  EXPECT_EQ(server.seen()[0].body,
            R"({"task":"detect_interviewers","prompt_version":"2026-10-10","inputs":{"transcript_lines":["Q?","A.","Q2?"],"line_count":3}})");

  server.queue({200, envelope("lines 0 and 2")});
  r = detect_interviewers(service, a);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Malformed interviewer detection response: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(". Raw: lines 0 and 2")) << r.error();

  auto none = detect_interviewers(service, DetectArgs{{}, 0, std::nullopt, std::nullopt});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->line_flags.empty());
  // An empty transcript gets an empty result without a request, so the count stays at the two made
  // above.
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(Analysis, RetriesAnOverloadedServiceThreeTimes) {
  const test::Answer overloaded{529, R"({"error":{"message":"overloaded"}})"};
  DetectArgs a{{"Q?", "A."}, 2, std::nullopt, std::nullopt};
  // Three overloaded answers use up all the retries, and the fourth request gets the real answer.
  for (int i = 0; i < 3; ++i) server.queue(overloaded);
  server.queue({200, envelope("[0]")});
  testing::internal::CaptureStderr();
  auto r = detect_interviewers(service, a);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->line_flags, (std::vector<bool>{true, false}));
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(err.find("[ANALYSIS] Interviewer detection 529 — retry " + std::to_string(i) + "/3 in 10s"),
              std::string::npos) << err;

  // A fourth overloaded answer finds no retry left, so its error is returned.
  for (int i = 0; i < 4; ++i) server.queue(overloaded);
  r = detect_interviewers(service, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Analysis failed on the Tobrel server (529): overloaded");
  // Four requests for each of the two calls: one first try and three retries.
  EXPECT_EQ(server.seen().size(), 8u);

  server.queue({500, R"({"error":{"message":"no"}})"});  // other errors are not retried
  EXPECT_EQ(detect_interviewers(service, a).error(), "Tobrel backend rejected request (500): no");
  EXPECT_EQ(server.seen().size(), 9u);
}

TEST_F(Analysis, CommandsDecodeThePagesArguments) {
  // The command is called by name and is given no service, so the test's one has to be installed
  // for it.
  override_analysis_service_for_tests(service);
  server.queue({200, envelope("[1]")});
  auto r = test::call_command("detect_interviewers", {{"transcriptLines", {"a", "b"}}, {"lineCount", 2}, {"sessionToken", "s"}});
  // Lifted before the ASSERT, which returns from the test on failure and would otherwise leave the
  // override in place for later tests.
  override_analysis_service_for_tests(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"line_flags", {false, true}}, {"interviewer_count", 1}, {"subject_count", 1}}));
}

// The model may echo the request: the session token and the client token are redacted from
// every quoted answer, and the quote is cut, however long the answer.
TEST_F(Analysis, MalformedAnswersAreQuotedWithoutSecretsAndInPart) {
  const std::string session = "sess-0123456789abcdef";
  // Both tokens stand at the very front, well inside the part that gets quoted, so shortening
  // alone would not hide them. The 1 MiB of filler tests the cut.
  const std::string echoed = "I was sent " + session + " and " + service.client_token + " " + std::string(1 << 20, 'z');
  struct Row {
    std::string name;
    // Deferred as a function so that the answer can be queued before the request is made.
    std::function<std::string()> run;
    std::string prefix;
  };
  const Row rows[] = {
      {"analyze",
       [&] {
         AnalyzeArgs a;
         a.subjects = {subject("A", {0})};
         // The session token is passed in because the code can only redact a value it has been
         // given.
         a.session_token = session;
         return analyze_all_transcripts(service, a).error();
       },
       "Malformed analysis response: "},
      {"detect",
       [&] { return detect_interviewers(service, DetectArgs{{"Q?", "A."}, 2, session, std::nullopt}).error(); },
       "Malformed interviewer detection response: "},
  };
  for (const auto& row : rows) {
    server.queue({200, envelope(echoed)});
    const std::string error = row.run();
    EXPECT_TRUE(error.starts_with(row.prefix)) << row.name << ": " << error.substr(0, 100);
    EXPECT_EQ(error.find(session), std::string::npos) << row.name;
    EXPECT_EQ(error.find(service.client_token), std::string::npos) << row.name;
    // Checks that the quote is still there with the tokens replaced in place; an error that quoted
    // nothing would pass the two checks before this one.
    EXPECT_NE(error.find("Raw: I was sent [redacted] and [redacted] zzz"), std::string::npos) << row.name;
    // Room for the prefix, the parser's message and the shortened quote, against an answer of over
    // a million bytes.
    EXPECT_LE(error.size(), 1200u) << row.name;
  }
}

TEST_F(Analysis, ACountPastTheTranscriptIsRefusedBeforeAnyRequest) {
  // The count may not exceed the lines sent: 3 for 3 and 2 for 2 pass in the tests above, while
  // this one is stopped before the service is contacted.
  auto r = detect_interviewers(service, DetectArgs{{"Q?", "A."}, 100'000'000'000, std::nullopt, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "lineCount 100000000000 is more than the 2 transcript lines sent.");
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace tobrel::analysis
