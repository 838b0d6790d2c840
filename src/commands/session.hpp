#pragma once
// The account sign-in session kept for the page: the backend's address and publishable key (build
// settings) and the refresh token, stored as one compact SessionRecord in the user's Secret
// Service (the login keyring) through libsecret. The core keeps no sign-in state in memory.
//
// Every keychain call blocks until the Secret Service answers (an unlock prompt may wait for the
// user), so the commands run on the blocking pool, never on the main thread. There is no
// fallback: without a reachable Secret Service the commands fail with their keychain texts.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::session {

struct SessionRecord {
  std::string refresh_token;
  int64_t last_refresh_at = 0;  // seconds since the Unix epoch, when the record was stored
};

// The item's attributes: service = the bundle identifier, account = this name.
inline constexpr std::string_view k_keychain_account = "supabase_refresh_token";

struct SupabaseConfig {
  std::string url;
  std::string anon_key;
};
SupabaseConfig get_supabase_config();

// {"refresh_token":"…","last_refresh_at":N}: the compact text stored as the item's secret.
std::string session_record_text(const SessionRecord& record);
// Reads the stored text: an object with both members (each once, others ignored) or a
// two-element array in the same order; nothing but white space may follow.
Result<SessionRecord> read_session_record(std::string_view text);

// Answers the stored last_refresh_at.
Result<int64_t> set_session_token(const std::string& refresh_token);
Result<std::optional<SessionRecord>> get_session_token();
Result<void> clear_session_token();

}  // namespace tobrel::session
