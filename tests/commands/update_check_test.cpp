/*
 * Tests the update check in two ways: version parsing and comparison, the update-required marker
 * and the refusal of non-https URLs are plain function calls, while the fetch itself runs against
 * a TLS server on loopback. The fixture starts that server once for the suite, on a port the
 * system picks, with routes that play good, broken, redirecting and slow answers. Tests reach it
 * mostly through check(), which fills in the URL, the time limit and the certificate to trust. The
 * port, the certificate paths and the stop flag are static because the route handlers and the
 * server thread use them too.
 */
#include <httplib.h>

#include "commands/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "diagnostics/server_errors.hpp"
#include "common/test_support.hpp"

namespace tobrel::update {
namespace {

using namespace std::chrono_literals;

TEST(VersionParts, ReadsPiecesAsNumbers) {
  struct Case {
    const char* text;
    std::vector<uint64_t> parts;
  };
  // A piece that is not a number as a whole counts as 0 and leaves its neighbours alone: "v2.0.0"
  // gives {0, 0, 0} and "1..3" gives {1, 0, 3}. A leading plus is accepted, a minus is not. The
  // largest 64-bit value is kept; one past it becomes 0.
  const Case cases[] = {
      {"1.2.10", {1, 2, 10}},    {"+1.+2", {1, 2}},       {"", {0}},
      {"1..3", {1, 0, 3}},       {"3-beta", {0}},         {"v2.0.0", {0, 0, 0}},
      {"-1.2", {0, 2}},          {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.1", {0, 1}},                 {"1.2.", {1, 2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(VersionParts, ComparesNumericallyWithMissingPiecesAsZero) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // Unreadable pieces count as 0 here too. "2.0.0-beta" still beats 1.9.9 because the leading 2
  // decides, but "1.2.3-beta" reads as 1.2.0 and so is not newer than 1.2.3.
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},      {"1.2.9", "1.2.10", false},  {"1.3", "1.3.0", false},
      {"1.3.0", "1.3", false},        {"1.3.0.1", "1.3", true},    {"2.0.0-beta", "1.9.9", true},
      {"1.2.3-beta", "1.2.3", false}, {"v2.0.0", "1.0.0", false},  {"10.0", "9.99.99", true},
      {"1.2.3", "1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(ServerErrors, UpdateRequiredNeedsStatus426AndTheMarker) {
  // The marker counts as bare text or inside a JSON error, but neither it nor the status is enough
  // alone.
  EXPECT_TRUE(commands::is_update_required(426, "update_required"));
  EXPECT_TRUE(commands::is_update_required(426, R"({"error":{"code":"update_required"}})"));
  EXPECT_FALSE(commands::is_update_required(426, "upgrade please"));
  EXPECT_FALSE(commands::is_update_required(400, "update_required"));
  EXPECT_EQ(commands::server_error_text(std::nullopt, 403), "403");
  EXPECT_EQ(commands::server_error_text(std::string("rate_limited"), 429), "rate_limited");
}

TEST(OpenUpdateUrl, RefusesAnythingButHttps) {
  // An upper-case scheme and a leading space are refused as well: the prefix must match exactly,
  // with no trimming or case folding.
  for (const char* url : {"HTTPS://tobrel.app/download", " https://tobrel.app", "http://tobrel.app", "file:///etc/passwd", ""})
    EXPECT_EQ(open_update_url(url).error(), "update: refused to open non-https URL") << url;
}

// A loopback HTTPS server with a certificate made for this run; curl trusts only that.
class UpdateCheckServer : public ::testing::Test {
 protected:
  // The order matters: the certificate files must exist before the server loads them, the routes
  // are registered before it listens, and the port is bound before the thread starts, so port_ is
  // set by the time a request can arrive.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    cert_ = (dir_->path() / "cert.pem").string();
    key_ = (dir_->path() / "key.pem").string();
    int rc = test::sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
                      " -addext subjectAltName=IP:127.0.0.1 -keyout " + key_ + " -out " + cert_ + " 2>/dev/null");
    ASSERT_EQ(rc, 0);
    server_ = new httplib::SSLServer(cert_.c_str(), key_.c_str());
    ASSERT_TRUE(server_->is_valid());
    auto& s = *server_;
    auto json_answer = [](const char* body) {
      return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    // The "current" sent here is a decoy: the answer must carry the caller's own version instead.
    s.Get("/newer", json_answer(R"({"latest":"9.0.0","url":"https://tobrel.app/download","notes":"n","current":"0.0.1"})"));
    s.Get("/same", json_answer(R"({"latest":"1.3"})"));
    s.Get("/number", json_answer(R"({"latest":2})"));
    s.Get("/array", json_answer(R"(["9.0.0"])"));
    s.Get("/malformed", json_answer(R"({"latest":)"));
    // 0xff and 0xfe never occur in UTF-8, so this body must fail as unreadable, not as malformed
    // JSON.
    s.Get("/binary", json_answer("\xff\xfe{}"));
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/old-client", [](const httplib::Request&, httplib::Response& res) {
      res.status = 426;
      res.set_content(R"({"error":"update_required"})", "application/json");
    });
    // The target is built when the request comes, since port_ is still 0 while the routes are
    // being registered.
    s.Get("/to-https", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/newer")); });
    s.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/newer");
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/loop")); });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Up to 150 waits of 20 ms, about 3 s, far past the client's limit in the test; the flag
      // lets teardown end the wait early.
      for (int i = 0; i < 150 && !stopping_; ++i) std::this_thread::sleep_for(20ms);
      res.set_content(R"({"latest":"9.0.0"})", "application/json");
    });
    port_ = s.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }

  static void TearDownTestSuite() {
    // Raised before stop() so that a handler still sleeping in /slow returns soon. The thread is
    // joined before the server it runs on is deleted, and the null checks cover a setup that ended
    // early.
    stopping_ = true;
    if (server_) server_->stop();
    if (thread_) thread_->join();
    delete thread_;
    delete server_;
    delete dir_;
  }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  static Result<nlohmann::json> check(const std::string& path, const std::string& current = "1.2.9",
                                      std::chrono::milliseconds total = 10s) {
    return check_for_update({.url = url(path), .current_version = current, .total_timeout = total, .ca_file = cert_});
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::string cert_, key_;
  static inline httplib::SSLServer* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
  // Atomic because handler threads read it while teardown writes it.
  static inline std::atomic<bool> stopping_{false};
};

TEST_F(UpdateCheckServer, NewerManifestIsAnsweredWithTheRunningVersion) {
  auto r = check("/newer");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["latest"], "9.0.0");
  EXPECT_EQ((*r)["current"], "1.2.9");
  EXPECT_EQ((*r)["url"], "https://tobrel.app/download");
  EXPECT_EQ((*r)["notes"], "n");
}

TEST_F(UpdateCheckServer, FailuresAnswerTheirTexts) {
  struct Case {
    const char* path;
    const char* current;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  // "/same" shows that 1.3 and 1.3.0 are equal as versions, while the message quotes both texts as
  // they were given.
  const Case cases[] = {
      {"/same", "1.3.0", "update: up to date (current 1.3.0, latest 1.3)"},
      {"/newer", "9.0.0", "update: up to date (current 9.0.0, latest 9.0.0)"},
      {"/number", "1.0.0", "update: manifest missing 'latest'"},
      {"/array", "1.0.0", "update: manifest missing 'latest'"},
      {"/gone", "1.0.0", "update: manifest returned HTTP 404"},
      {"/old-client", "1.0.0", "update: manifest returned HTTP 426"},
      {"/malformed", "1.0.0", "update: malformed JSON: …"},
      {"/binary", "1.0.0", "update: unreadable manifest body: …"},
      {"/to-http", "1.0.0", "update: network error: …"},
      {"/loop", "1.0.0", "update: network error: …"},
  };
  for (const auto& c : cases) {
    auto r = check(c.path, c.current);
    ASSERT_FALSE(r) << c.path;
    // The ellipsis is three bytes in UTF-8, so cutting 3 from the size leaves exactly the prefix
    // to compare.
    if (c.error.ends_with("…")) EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    else EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST_F(UpdateCheckServer, RedirectsAreFollowedOnHttpsOnly) {
  auto r = check("/to-https");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["current"], "1.2.9");
  auto plain = check("/to-http");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("http"), std::string::npos) << plain.error();
}

TEST_F(UpdateCheckServer, RefusesPlainHttp) {
  auto r = check_for_update({.url = "http://127.0.0.1:" + std::to_string(port_) + "/newer", .current_version = "1.0.0"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("update: network error: ")) << r.error();
}

TEST_F(UpdateCheckServer, UntrustedCertificateIsANetworkError) {
  // No ca_file is given, so the self-signed certificate has nothing to vouch for it and the
  // handshake must fail.
  auto r = check_for_update({.url = url("/newer"), .current_version = "1.0.0"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("update: network error: ")) << r.error();
}

TEST_F(UpdateCheckServer, SlowServerIsCutAtTheTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  auto r = check("/slow", "1.0.0", 300ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("update: network error: ")) << r.error();
  // The bound lies between the 300 ms limit and the roughly 3 s the handler takes, so passing
  // means the client gave up by itself.
  EXPECT_LT(took, 2s);
}

TEST_F(UpdateCheckServer, Answer426IsRecognisedAsUpdateRequired) {
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(cert_.c_str());
  auto res = client.Get("/old-client");
  // True for an answer with any status, 426 included; false only when the exchange itself failed.
  ASSERT_TRUE(res);
  EXPECT_TRUE(commands::is_update_required(static_cast<uint16_t>(res->status), res->body));
}

}  // namespace
}  // namespace tobrel::update
