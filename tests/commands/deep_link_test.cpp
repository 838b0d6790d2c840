/*
 * Tests that hand JSON payloads to handle_deep_link and compare the stderr text and the emitted
 * events. Each delivery goes through one helper, which installs an event sink, captures stderr
 * around the call and then removes the sink, so a case sees its own output alone. The launch links
 * are separate state that outlasts a call, and the last test sets and clears them itself.
 */
#include "commands/deep_link.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "lib/events.hpp"

namespace tobrel::deep_link {
namespace {

struct Captured {
  std::string log;
  std::vector<std::pair<std::string, std::string>> events;
};

Captured deliver(std::string_view payload) {
  Captured c;
  // The sink refers to the local c, so it has to be removed before this function returns.
  events::set_sink([&](std::string_view name, const std::string& json) { c.events.emplace_back(name, json); });
  testing::internal::CaptureStderr();
  handle_deep_link(payload);
  c.log = testing::internal::GetCapturedStderr();
  events::set_sink(nullptr);
  return c;
}

TEST(DeepLink, ClassifiesLogsAndPassesOnEveryLink) {
  struct Case {
    const char* url;
    const char* flow;
  };
  // Position matters as well as name: `?code=` and `auth_code=` in the query both count as PKCE,
  // but `#code=abc` in the fragment gives none.
  const Case cases[] = {
      {"tobrel://auth-callback?code=abc", "pkce(?code=)"},
      {"tobrel://auth-callback?state=1&auth_code=abc", "pkce(?code=)"},
      {"tobrel://auth-callback#access_token=x", "implicit(#access_token=)"},
      {"tobrel://auth-callback", "none"},
      {"tobrel://auth-callback#code=abc", "none"},
  };
  for (const auto& c : cases) {
    auto got = deliver(nlohmann::json::array({c.url}).dump());
    EXPECT_EQ(got.log, std::string("[deep-link] auth-callback flow = ") + c.flow + "\n") << c.url;
    ASSERT_EQ(got.events.size(), 1u) << c.url;
    EXPECT_EQ(got.events[0].first, "deep-link-received");
    EXPECT_EQ(got.events[0].second, nlohmann::json(c.url).dump());
  }
}

TEST(DeepLink, BatchIsHandledInOrderAndNeverLogsTheCode) {
  auto got = deliver(R"(["tobrel://auth-callback?code=secret-code","tobrel://auth-callback"])");
  EXPECT_EQ(got.log, "[deep-link] auth-callback flow = pkce(?code=)\n[deep-link] auth-callback flow = none\n");
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0].second, R"("tobrel://auth-callback?code=secret-code")");
  EXPECT_EQ(got.events[1].second, R"("tobrel://auth-callback")");
  EXPECT_EQ(got.log.find("secret-code"), std::string::npos);
}

TEST(DeepLink, MalformedPayloadIsDroppedWhole) {
  // One bad element rejects the whole array. In `[url, 5]` the good first URL must be neither
  // logged nor emitted, so checking has to finish before the first side effect.
  for (const char* payload : {"", "{", R"("tobrel://auth-callback?code=a")", R"(["tobrel://auth-callback?code=a", 5])",
                              R"(["tobrel://auth-callback?code=a", "not a url"])", R"({"url":"tobrel://x"})"}) {
    auto got = deliver(payload);
    EXPECT_TRUE(got.log.empty()) << payload;
    EXPECT_TRUE(got.events.empty()) << payload;
  }
}

TEST(DeepLink, InitialLinkIsTheFirstOfTheLaunch) {
  set_launch_links({});
  EXPECT_EQ(get_initial_deep_link(), std::nullopt);
  set_launch_links({"tobrel://auth-callback?code=first", "tobrel://auth-callback?code=second"});
  EXPECT_EQ(get_initial_deep_link(), "tobrel://auth-callback?code=first");
  // Reading does not use the link up: a second call gives the same answer.
  EXPECT_EQ(get_initial_deep_link(), "tobrel://auth-callback?code=first");
  set_launch_links({});
}

}  // namespace
}  // namespace tobrel::deep_link
