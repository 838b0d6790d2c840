// post_analysis_request against a loopback HTTPS server: headers, answers, status mapping, redirects.
#include <gtest/gtest.h>

#include "analysis/service_client.hpp"
#include "diagnostics/diagnostics.hpp"
#include "common/build_settings.hpp"
#include "../commands/https_server.hpp"

namespace tobrel::analysis {
namespace {

// The 429 row sends an empty JSON object, so this sentence has to come from the client and not
// from the answer.
constexpr std::string_view k_limit_sentence =
    "Usage limit reached — too many requests right now. Wait a few minutes and run the analysis again.";

// Member order matters: home must exist before HOME points at it, and the server must have its
// port before the service's origin is built. Redirecting HOME and clearing XDG_DATA_HOME keeps the
// tests away from the user's own data directory.
class Client : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv h{"HOME", home.path().string()};
  test::ScopedEnv x{"XDG_DATA_HOME", std::nullopt};
  test::HttpsServer server;
  AnalysisService service{"https://127.0.0.1:" + std::to_string(server.port()),
                          "Q2xpZW50VG9rZW5Gb3JUZXN0c09ubHkxMjM0NTY3OA==", test::shared_ca_file()};
};

TEST_F(Client, SendsHeadersInOrderAndTheBodyUnchanged) {
  const std::vector<std::string> order = {"X-Tobrel-Auth: a", "X-Tobrel-Device: d", "content-type: application/json",
                                          "X-Tobrel-Session: s", "X-Tobrel-Version: 1.0.2", "X-Tobrel-Run-ID: r"};
  AnalysisService a{"https://h", "a", ""};
  EXPECT_EQ(analysis_request_headers(a, "d", "s", "r"), order);
  // An empty run id drops the last header altogether; the other five keep their order.
  EXPECT_EQ(analysis_request_headers(a, "d", "s", ""), std::vector<std::string>(order.begin(), order.end() - 1));

  // Queued answers are handed out in order, one for each request.
  server.queue({200, R"({"content":[{"text":"one"}]})"});
  server.queue({200, R"({"content":[{"text":"two"}]})"});
  const std::string body = R"({"task":"analyze","prompt_version":"2026-10-10","inputs":{}})";
  ASSERT_EQ(post_analysis_request(service, body, "sess-1", "run-9").value(), "one");
  ASSERT_EQ(post_analysis_request(service, body, "sess-1", "").value(), "two");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/analyze");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("X-Tobrel-Auth"), service.client_token);
  // The device id is looked up by the client itself, as no argument carries it.
  EXPECT_EQ(seen[0].header("X-Tobrel-Device"), commands::current_device_id().value());
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Tobrel-Session"), "sess-1");
  EXPECT_EQ(seen[0].header("X-Tobrel-Version"), std::string(build::analysis_client_version()));
  EXPECT_EQ(seen[0].header("X-Tobrel-Run-ID"), "run-9");
  EXPECT_FALSE(seen[1].headers.count("X-Tobrel-Run-ID"));
}

TEST_F(Client, MapsEveryAnswer) {
  // One canned answer and the result expected from it; ok tells whether text is compared with the
  // value or with the error.
  struct Row {
    int status;
    std::string body;
    bool ok;
    std::string text;  // the answer text, or the whole error (a trailing '*' : the error starts so)
  };
  // Only the first content element's text is used, and a null or absent text counts as an empty
  // response. For 400 and 500 the error says the request was rejected; for 503, 529 and a plain
  // 426 it says the analysis failed. The error's message is quoted if there is one, otherwise the
  // body as it came. A 426 asks for an update only when its body says update_required, bare or as
  // the code.
  const Row rows[] = {
      {200, R"({"content":[{"text":"first"},{"text":"second"}],"model":"m"})", true, "first"},
      {200, R"({"content":[]})", false, "Empty response from the Tobrel server"},
      {200, R"({"content":[{"text":null}]})", false, "Empty response from the Tobrel server"},
      {200, R"({"content":[{"type":"text"}]})", false, "Empty response from the Tobrel server"},
      {200, R"({"id":"x"})", false, "Malformed API response: missing field `content`*"},
      {200, R"({"content":[{"text":"a"}],"content":[]})", false, "Malformed API response: duplicate field `content`*"},
      {200, "not json", false, "Malformed API response: *"},
      {500, R"({"error":{"message":"x"}})", false, "Tobrel backend rejected request (500): x"},
      {400, R"({"error":null})", false, "Tobrel backend rejected request (400): {\"error\":null}"},
      {503, "service down", false, "Analysis failed on the Tobrel server (503): service down"},
      {529, R"({"error":{"message":"overloaded"}})", false, "Analysis failed on the Tobrel server (529): overloaded"},
      {426, "update_required", false, "TOBREL_UPDATE_REQUIRED"},
      {426, R"({"code":"update_required"})", false, "TOBREL_UPDATE_REQUIRED"},
      {426, "old", false, "Analysis failed on the Tobrel server (426): old"},
      {429, "{}", false, std::string(k_limit_sentence)},
  };
  // All the answers are queued up front, so a call that sent more than one request would take the
  // next row's answer. This also shows that the client does not retry a 429 or 529 by itself.
  for (const auto& row : rows) server.queue({row.status, row.body});
  for (const auto& row : rows) {
    auto r = post_analysis_request(service, "{}", "session-token-0001", "");
    std::string label = std::to_string(row.status) + " " + row.body;
    ASSERT_EQ(bool(r), row.ok) << label;
    std::string got = r ? *r : r.error();
    // The star marks errors that end in the JSON parser's own wording, so only the part before it
    // is compared.
    if (row.text.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(row.text.substr(0, row.text.size() - 1))) << label << " -> " << got;
    } else {
      EXPECT_EQ(got, row.text) << label;
    }
  }
}

TEST_F(Client, KeepsTokensOnTheServiceOrigin) {
  test::HttpsServer other;
  // Same origin: followed, with the request sent again.
  server.queue({307, "", server.url("127.0.0.1", "/api/analyze2")});
  server.queue({200, R"({"content":[{"text":"moved"}]})"});
  EXPECT_EQ(post_analysis_request(service, "{}", "sess-secret", "").value(), "moved");
  // The redirect target was really requested; the first queued answer alone could not have given
  // "moved".
  EXPECT_EQ(server.seen().back().path, "/api/analyze2");

  // Another origin ("localhost" names the same machine, but not the same origin): refused.
  other.set_fallback({200, R"({"content":[{"text":"stolen"}]})"});
  // The second server would answer successfully, so a followed redirect would show up both as a
  // result and in other.seen().
  server.queue({302, "", other.url("localhost", "/api/analyze")});
  auto r = post_analysis_request(service, "{}", "sess-secret", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not reach Tobrel backend: ")) << r.error();
  EXPECT_TRUE(other.seen().empty());

  // An error text the service made from what it was sent never carries either token.
  server.queue({500, R"({"error":{"message":"bad session sess-secret for )" + service.client_token + R"("}})"});
  r = post_analysis_request(service, "{}", "sess-secret", "");
  ASSERT_FALSE(r);
  // The service's message repeats both tokens, so each has to be removed before the text becomes
  // an error.
  EXPECT_EQ(r.error().find("sess-secret"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find(service.client_token), std::string::npos) << r.error();
}

TEST_F(Client, NoAnswerIsUnreachable) {
  // Nothing is expected to listen on port 1, so the connection itself fails.
  AnalysisService closed{"https://127.0.0.1:1", "t", test::shared_ca_file()};
  auto r = post_analysis_request(closed, "{}", "s", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not reach Tobrel backend: ")) << r.error();
  // A server whose certificate is not trusted gives no answer either.
  AnalysisService untrusted{service.origin, "t", ""};
  r = post_analysis_request(untrusted, "{}", "s", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not reach Tobrel backend: ")) << r.error();
  // The TLS handshake fails before any HTTP is sent, so the server records no request and the
  // token never leaves the client.
  EXPECT_TRUE(server.seen().empty());
}

// Bodies are read up to a limit of their kind and quoted in part: a huge answer costs no more
// memory than its limit and never fills an error text.
TEST_F(Client, BodiesAndTheirQuotesAreBounded) {
  const std::string secret = "sess-secret-0042";
  std::string huge_error = "{\"error\":{\"message\":\"" + secret + " ";
  // Five MiB of filler with no closing quote or braces: the body cannot be parsed, so its raw
  // beginning is quoted, and the secret in it must still be redacted.
  huge_error += std::string(5 << 20, 'x');
  server.queue({500, huge_error});
  auto r = post_analysis_request(service, "{}", secret, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Tobrel backend rejected request (500): {\"error\":{\"message\":\"[redacted] xxx"))
      << r.error().substr(0, 80);
  // Leaves room for the fixed prefix and a short quote, far below the 5 MiB received.
  EXPECT_LE(r.error().size(), 600u);

  // The text alone fills the limit, and the 25 bytes of JSON around it push the body over.
  server.queue({200, R"({"content":[{"text":")" + std::string(k_answer_body_limit, 'a') + R"("}]})"});
  r = post_analysis_request(service, "{}", secret, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read response: the answer is larger than 32 MiB");

  // Just within the limit, an answer is read whole.
  const std::string near(k_answer_body_limit - 64, 'b');
  server.queue({200, R"({"content":[{"text":")" + near + R"("}]})"});
  r = post_analysis_request(service, "{}", secret, "");
  ASSERT_TRUE(r) << r.error().substr(0, 200);
  // Sizes are compared so that a failure does not print some 32 MiB of text.
  EXPECT_EQ(r->size(), near.size());
}

}  // namespace
}  // namespace tobrel::analysis
