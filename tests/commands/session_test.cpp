/*
 * Follows a sign-in record from its JSON text to its place in the desktop keyring. The record and
 * settings tests need no outside service. The keychain fixture talks to a real Secret Service, but
 * only where the suite has announced an isolated one, and it uses the secret-tool program as a
 * second view of what the session calls stored. The last test is the reverse case: it is skipped
 * where that service exists and points the bus at a socket that is not there.
 */
#include "commands/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/ipc_call.hpp"
#include "common/test_support.hpp"
#include "lib/ipc.hpp"
#include "process/process.hpp"

namespace tobrel::session {
namespace {

// The text itself is compared because parsing it would hide the key order: a default nlohmann
// object sorts its keys and would put last_refresh_at first.
TEST(SessionRecordText, IsCompactWithTokenFirst) {
  EXPECT_EQ(session_record_text({"r-1\"x", 1700000000}), R"({"refresh_token":"r-1\"x","last_refresh_at":1700000000})");
}

TEST(SessionRecordText, ReadsObjectOrPairAndRejectsTheRest) {
  struct Case {
    const char* text;
    const char* token;  // null: an error starting with `error`
    int64_t at;
    const char* error;
  };
  // An array is read by position, token then time, and a negative time is accepted. Unknown fields
  // are ignored, but a repeated known one is an error. Columns count from 1: in the
  // trailing-characters case the object ends at column 41 and the x stands at 43. In "not json"
  // the n could begin null, so it is the o at column 2 that fails.
  const Case cases[] = {
      {R"({"refresh_token":"a","last_refresh_at":5})", "a", 5, nullptr},
      {R"({"last_refresh_at":5,"refresh_token":"a","extra":[1]})", "a", 5, nullptr},
      {R"( ["a", -7] )", "a", -7, nullptr},
      {R"({"refresh_token":"a"})", nullptr, 0, "missing field `last_refresh_at`"},
      {R"({"refresh_token":"a","last_refresh_at":5,"refresh_token":"b"})", nullptr, 0, "duplicate field `refresh_token`"},
      {R"({"refresh_token":"a","last_refresh_at":"5"})", nullptr, 0, "invalid type: string"},
      {R"({"refresh_token":"a","last_refresh_at":1.5})", nullptr, 0, "invalid type"},
      {R"(["a"])", nullptr, 0, "invalid length 1"},
      {R"({"refresh_token":"a","last_refresh_at":5} x)", nullptr, 0, "trailing characters at line 1 column 43"},
      {"not json", nullptr, 0, "expected ident at line 1 column 2"},
      {"42", nullptr, 0, "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = read_session_record(c.text);
    if (c.token) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->refresh_token, c.token);
      EXPECT_EQ(r->last_refresh_at, c.at);
    } else {
      ASSERT_FALSE(r) << c.text;
      // Errors are matched by their start, so a row can give just the part of the message that
      // matters.
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.text << ": " << r.error();
    }
  }
}

TEST(SessionConfig, AnswersTheBuildSettings) {
  auto r = test::call_command("get_supabase_config", nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["url"].is_string());
  EXPECT_TRUE((*r)["anon_key"].is_string());
  // The values are left unchecked, but the count of two makes any further field in the answer fail
  // the test.
  EXPECT_EQ(r->size(), 2u);
}

// Keychain tests run only inside tests/suites/session.sh: a private bus with its own unlocked
// gnome-keyring. Elsewhere they would read and clear the developer's real sign-in.
bool isolated_keyring() {
  // getenv gives null for an unset variable, so that is tested before a string_view is built from
  // it. Any value other than exactly 1 counts as not isolated.
  const char* v = std::getenv("TOBREL_ISOLATED_KEYRING");
  return v && std::string_view(v) == "1";
}

// Attribute names and values alternate, as secret-tool expects them. They have to match what the
// session code stores under, or the lookups below would miss its item.
const std::vector<std::string> k_item_attributes = {"service", "com.velmora.tobrel", "account", "supabase_refresh_token"};

// The attributes go last, so callers pass just the subcommand and its options. For store,
// secret-tool reads the secret from standard input, which is what input supplies; the time limit
// keeps a stuck call from hanging the suite.
process::Output secret_tool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  args.insert(args.end(), k_item_attributes.begin(), k_item_attributes.end());
  return process::run({.program = "secret-tool", .args = std::move(args),
                       .time_limit = std::chrono::seconds(10), .stdin_data = std::move(input)});
}

class SessionKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and the test body does not run, so the clear below
    // cannot touch a keyring outside the suite. Keep this check first.
    if (!isolated_keyring()) GTEST_SKIP() << "needs the isolated Secret Service of tests/suites/session.sh";
    // Clearing before each test, not after it, gives every test an absent item even when an
    // earlier one stopped halfway.
    auto cleared = clear_session_token();
    ASSERT_TRUE(cleared) << "the Secret Service of the suite is not reachable: " << cleared.error();
  }
};

TEST_F(SessionKeychain, StoringTwiceLeavesOneCompactItem) {
  auto first = set_session_token("token-one");
  ASSERT_TRUE(first) << first.error();
  auto second = set_session_token("token-two ");
  ASSERT_TRUE(second) << second.error();
  // Both stores may fall on the same clock reading, so equal times are allowed.
  EXPECT_GE(*second, *first);

  auto search = secret_tool({"search", "--all"});
  ASSERT_TRUE(search.ok()) << search.describe() << search.err_text();
  auto text = search.out_text() + search.err_text();  // secret-tool writes attributes to stderr
  size_t items = 0;
  // The search output has one "secret = " per item, so a count of 1 shows that the second store
  // replaced the first.
  for (size_t at = text.find("secret = "); at != std::string::npos; at = text.find("secret = ", at + 1)) ++items;
  EXPECT_EQ(items, 1u) << text;

  auto lookup = secret_tool({"lookup"});
  ASSERT_TRUE(lookup.ok()) << lookup.describe();
  // The output is compared whole, which pins the trailing space of the token as well as the
  // compact form of the record.
  EXPECT_EQ(lookup.out, R"({"refresh_token":"token-two ","last_refresh_at":)" + std::to_string(*second) + "}");

  auto got = get_session_token();
  // The result has two layers: the outer one fails on a keychain error, the inner one is empty
  // when there is no record.
  ASSERT_TRUE(got && *got) << (got ? "no record" : got.error());
  EXPECT_EQ((*got)->refresh_token, "token-two ");
  EXPECT_EQ((*got)->last_refresh_at, *second);
}

TEST_F(SessionKeychain, BlankTokenLeavesTheItemAlone) {
  ASSERT_TRUE(set_session_token("kept"));
  EXPECT_EQ(set_session_token("   ").error(), "Empty refresh token");
  auto got = get_session_token();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->refresh_token, "kept");
}

TEST_F(SessionKeychain, CorruptItemIsReportedAndKept) {
  // Storing through secret-tool under the same attributes puts text in the item that the session
  // calls would not write themselves.
  ASSERT_TRUE(secret_tool({"store", "--label=corrupt"}, "not json").ok());
  auto got = get_session_token();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Corrupt session record in keychain: ")) << got.error();
  EXPECT_EQ(secret_tool({"lookup"}).out, "not json");

  // This replaces the corrupt item. Surrounding blanks and the unknown device field do not stop
  // the record from being read.
  ASSERT_TRUE(secret_tool({"store", "--label=extra"}, R"(  {"refresh_token":"t","last_refresh_at":7,"device":"x"} )").ok());
  auto extra = get_session_token();
  ASSERT_TRUE(extra && *extra) << (extra ? "no record" : extra.error());
  EXPECT_EQ((*extra)->refresh_token, "t");
  EXPECT_EQ((*extra)->last_refresh_at, 7);
}

TEST_F(SessionKeychain, CommandsAnswerThroughTheDispatcher) {
  auto absent = test::call_command("get_session_token", nullptr);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->is_null());

  // The argument is named refreshToken, while the answered record uses refresh_token. The integer
  // answered here is the stored time, which the read below must give back.
  auto stored = test::call_command("set_session_token", {{"refreshToken", "via-ipc"}});
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->is_number_integer());

  auto got = test::call_command("get_session_token", nullptr);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (ipc::Json{{"refresh_token", "via-ipc"}, {"last_refresh_at", *stored}}));

  for (int i = 0; i < 2; ++i) {  // the second clear finds nothing and still succeeds
    auto cleared = test::call_command("clear_session_token", nullptr);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared->is_null());
  }
  EXPECT_FALSE(secret_tool({"lookup"}).ok());

  auto missing = test::call_command("set_session_token", ipc::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ipc::invalid_args_text("refreshToken", "set_session_token",
                                                    ipc::missing_key_text("set_session_token", "refreshToken")));
}

// Without a Secret Service the commands fail with their keychain texts and nothing falls back to
// a file. Only meaningful in a process that has not reached a bus yet (each ctest case is one).
TEST(KeychainUnreachable, FailsWithTheKeychainTextsAndWritesNoFile) {
  if (isolated_keyring()) GTEST_SKIP() << "the suite's Secret Service is reachable";
  test::TempDir home;
  // Nothing creates no-bus in the fresh directory, so connecting to the bus has to fail.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
  test::ScopedEnv h("HOME", home.path().string());
  // The data and config directories are placed inside home as well, so a file written to any of
  // the three places would show up in the final emptiness check.
  test::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());

  auto set = set_session_token("secret-refresh-token");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("Failed to store session: ")) << set.error();
  auto get = get_session_token();
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().starts_with("Failed to access keychain: ")) << get.error();
  auto clear = clear_session_token();
  ASSERT_FALSE(clear);
  EXPECT_TRUE(clear.error().starts_with("Failed to access keychain: ")) << clear.error();
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
}  // namespace tobrel::session
