// post_diagnostics against a loopback HTTPS server: headers, body, answers and redirects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.hpp"
#include "common/build_settings.hpp"
#include "commands/https_server.hpp"

namespace tobrel::commands {
namespace {

using Kind = UploadError::Kind;

// Each test gets its own loopback server and a target that trusts its certificate. Members are
// built in the order declared, so server must stay above target, whose initializer asks it for the
// URL.
class Upload : public ::testing::Test {
 protected:

  test::HttpsServer server;
  UploadTarget target{server.url(), "tok-123", test::shared_ca_file()};
  const std::string device = "3f2b6c1e-8d4a-4b7e-9c2f-1a2b3c4d5e6f";
};

TEST_F(Upload, SendsHeadersAndSortedCompactJson) {
  // Answers are queued before the call, because post_diagnostics returns only once it has one. The
  // second key shows that the receipt is picked out by name.
  server.queue({200, R"({"receipt":"R-1","other":1})"});
  // The keys are given out of order on purpose: nlohmann::json keeps object keys sorted, so the
  // body checked below starts with app_version.
  nlohmann::json record = {{"macos_version", "Debian 12"}, {"mac_model", "X"}, {"kind", "hello"}, {"app_version", "1.2.3"}};
  auto r = post_diagnostics(target, device, record);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "R-1");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/diagnostics");
  EXPECT_EQ(seen[0].header("X-Tobrel-Auth"), "tok-123");
  EXPECT_EQ(seen[0].header("X-Tobrel-Device"), device);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Tobrel-Version"), std::string(build::version()));
  EXPECT_EQ(seen[0].body, R"({"app_version":"1.2.3","kind":"hello","mac_model":"X","macos_version":"Debian 12"})");
}

TEST_F(Upload, MapsEveryAnswer) {
  struct Row {
    int status;
    std::string body;
    std::optional<Kind> kind;  // none: success
    std::string text;          // the receipt, or the rejection text
  };
  // A success needs a receipt that is a non-empty string. For a refusal the text is the body's
  // code if that is a string, else the status number, so 404 with the code 5 gives "404". 401
  // reads "unauthorized" in place of its code, 426 asks for an update only with the matching code,
  // and 429 and the 5xx rows carry no text.
  const Row rows[] = {
      {200, R"({"receipt":"abc"})", std::nullopt, "abc"},
      {201, R"({"receipt":"made"})", std::nullopt, "made"},
      {200, "not json", Kind::rejected, "no_receipt"},
      {200, R"({"receipt":""})", Kind::rejected, "no_receipt"},
      {200, R"({"receipt":7})", Kind::rejected, "no_receipt"},
      {200, R"(["receipt"])", Kind::rejected, "no_receipt"},
      {401, R"({"code":"bad_token"})", Kind::rejected, "unauthorized"},
      {426, R"({"code":"update_required"})", Kind::update_required, ""},
      {426, "update_required", Kind::update_required, ""},
      {426, R"({"code":"old"})", Kind::rejected, "old"},
      {426, "", Kind::rejected, "426"},
      {403, "", Kind::rejected, "403"},
      {403, R"({"code":"banned"})", Kind::rejected, "banned"},
      {404, R"({"code":5})", Kind::rejected, "404"},
      {429, R"({"code":"slow_down"})", Kind::rate_limited, ""},
      {500, "", Kind::server_unavailable, ""},
      {503, R"({"code":"x"})", Kind::server_unavailable, ""},
  };
  // The answers are used up in order, one for each request. Both loops must go through rows alike,
  // and a post that sent a second request would shift the rows after it.
  for (const auto& row : rows) server.queue({row.status, row.body});
  for (const auto& row : rows) {
    auto r = post_diagnostics(target, device, nlohmann::json{{"kind", "hello"}});
    // Names the row in a failure, since the loop reports the same source line for all of them.
    std::string label = std::to_string(row.status) + " " + row.body;
    if (!row.kind) {
      ASSERT_TRUE(r) << label;
      EXPECT_EQ(*r, row.text) << label;
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error().kind, *row.kind) << label;
      EXPECT_EQ(r.error().text, row.text) << label;
    }
  }
}

// A server that answers with an endless body or declares a huge one costs a bounded read: the
// answer is refused as too large, whatever its status says.
TEST_F(Upload, AnEndlessOrHugeAnswerIsRefusedAfterABoundedRead) {
  // Two ways to flood: a body without end, and a declared length of 2^40 bytes (1 TiB). The 307
  // row shows that the size is judged before the redirect is followed.
  struct Row {
    test::Answer answer;
    Kind kind;
    std::string text;
  } rows[] = {
      {{.status = 200, .endless = true}, Kind::rejected, "answer_too_large"},
      {{.status = 200, .declared_length = uint64_t{1} << 40}, Kind::rejected, "answer_too_large"},
      {{.status = 307, .location = "/elsewhere", .endless = true}, Kind::rejected, "answer_too_large"},
      // An error status is still read by its status.
      {{.status = 503, .endless = true}, Kind::server_unavailable, ""},
      {{.status = 403, .declared_length = uint64_t{1} << 40}, Kind::rejected, "403"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer.status);
    server.queue(row.answer);
    // The counter adds up over the server's life, so each row takes the difference. The limit of
    // 64 MiB leaves ample room for buffers yet is tiny beside 1 TiB.
    const uint64_t sent_before = server.flood_bytes_sent();
    auto r = post_diagnostics(target, device, nlohmann::json{{"kind", "hello"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, row.kind);
    EXPECT_EQ(r.error().text, row.text);
    // What the server managed to send before the client hung up: the cap and the socket's buffers.
    EXPECT_LT(server.flood_bytes_sent() - sent_before, uint64_t{64} << 20);
  }
}

TEST_F(Upload, NothingIsSentWithoutTokenAndNoServerIsUnreachable) {
  // The token is checked before a connection is made: the server is up and reachable, yet it sees
  // no request.
  auto no_token = post_diagnostics({server.url(), "", target.ca_file}, device, nlohmann::json::object());
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().kind, Kind::missing_token);
  EXPECT_TRUE(server.seen().empty());

  // An untrusted certificate, a closed port and plain http are all "unreachable".
  for (const auto& t : {UploadTarget{server.url(), "t", ""}, UploadTarget{"https://127.0.0.1:1/api/diagnostics", "t", target.ca_file},
                        UploadTarget{"http://127.0.0.1:" + std::to_string(server.port()) + "/api/diagnostics", "t", ""}}) {
    // Each target spoils one thing. The first drops only the CA file, and the third speaks http to
    // the very port the HTTPS server listens on.
    auto r = post_diagnostics(t, device, nlohmann::json::object());
    ASSERT_FALSE(r) << t.endpoint_url;
    EXPECT_EQ(r.error().kind, Kind::unreachable) << t.endpoint_url;
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(Upload, RedirectsOnlyWithinTheSameHttpsOrigin) {
  test::HttpsServer other;
  // Should a refused redirect be followed after all, it would succeed and show this receipt
  // instead of failing for some other reason.
  other.set_fallback({200, R"({"receipt":"stolen"})"});
  // Same origin: followed, the POST and its headers repeated.
  server.queue({307, "", server.url("127.0.0.1", "/api/v2/diagnostics")});
  // The call uses up two queued answers, the redirect and then this one, asked for at the new
  // path.
  server.queue({200, R"({"receipt":"moved"})"});
  auto same = post_diagnostics(target, device, nlohmann::json{{"kind", "hello"}});
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(*same, "moved");
  ASSERT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(server.seen()[1].path, "/api/v2/diagnostics");
  EXPECT_EQ(server.seen()[1].header("X-Tobrel-Auth"), "tok-123");

  // Another host (same machine under another name), another port, plain http: refused.
  for (const std::string& location : {server.url("localhost"), other.url(),
                                      "http://127.0.0.1:" + std::to_string(server.port()) + "/api/diagnostics"}) {
    // Each location changes one part of the origin: the host name, the port, or the scheme.
    server.queue({302, "", location});
    auto r = post_diagnostics(target, device, nlohmann::json{{"kind", "hello"}});
    ASSERT_FALSE(r) << location;
    EXPECT_EQ(r.error().kind, Kind::rejected) << location;
    EXPECT_EQ(r.error().text, "redirect_refused");
  }
  EXPECT_TRUE(other.seen().empty());
  // Two requests from the followed redirect and one for each of the three refused, 2 + 3 = 5. A
  // sixth would mean that the localhost or http location had been tried on this server.
  EXPECT_EQ(server.seen().size(), 5u);
}

}  // namespace
}  // namespace tobrel::commands
