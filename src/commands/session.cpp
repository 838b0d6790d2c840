/*
 * Keeps one sign-in session in the Secret Service as a small JSON text and gives the page commands
 * to store, read and clear it. Storing checks the token, stamps the time, deletes the old item and
 * writes a new one; reading looks the item up, trims it and parses it back. The store, lookup and
 * delete calls share one schema and the same two attributes, which is how they reach the same
 * item. Failures are sorted by the GError's domain, which decides the wording and, when reading,
 * whether an error is reported or answered as no session.
 */
#include "commands/session.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <memory>

#include "common/build_settings.hpp"
#include "json/record.hpp"
#include "lib/command_table.hpp"
#include "lib/ipc.hpp"

namespace tobrel::json {
// These member names are the format of text already stored in users' keyrings, so renaming one
// makes existing records unreadable. Both are required: a stored object without last_refresh_at
// comes back from get_session_token as corrupt.
template <>
struct Describe<session::SessionRecord> {
  static constexpr auto fields = std::make_tuple(required("refresh_token", &session::SessionRecord::refresh_token),
                                                 required("last_refresh_at", &session::SessionRecord::last_refresh_at));
};
template <>
struct Describe<session::SupabaseConfig> {
  static constexpr auto fields = std::make_tuple(required("url", &session::SupabaseConfig::url),
                                                 required("anon_key", &session::SupabaseConfig::anon_key));
};
}  // namespace tobrel::json

namespace tobrel::session {
namespace {

// Matches items by their attributes alone, so an item written by another client (secret-tool)
// with the same service and account is the same session.
const SecretSchema* session_schema() {
  // Static, because callers receive a pointer to it. The entry with the null name ends the
  // attribute list.
  static const SecretSchema schema = {
      "com.velmora.tobrel.Session",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &schema;
}

// Both attribute values are copied into static strings so that c_str() gives the variadic
// libsecret calls a null-terminated text; k_keychain_account is a string_view, which promises
// none.
const std::string& service_attribute() {
  static const std::string s(build::bundle_identifier);
  return s;
}
const std::string& account_attribute() {
  static const std::string s(k_keychain_account);
  return s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The bus or the service could not be reached at all, as opposed to a refusal by the service.
bool unreachable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) return true;
  // A cancelled call shares the I/O domain but says nothing about the connection, so it counts as
  // a refusal, as does an error from any domain other than these two.
  return e->domain == G_IO_ERROR && e->code != G_IO_ERROR_CANCELLED;
}

std::string message(const GError* e) { return e->message ? e->message : "unknown error"; }

// Removes every session item. True when one was removed.
Result<bool> delete_item(ErrorPtr& error) {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(session_schema(), nullptr, &raw, "service", service_attribute().c_str(),
                                                "account", account_attribute().c_str(), nullptr);
  // The caller's pointer takes ownership before the message is read, so raw stays valid below and
  // the caller can still hand the error to unreachable() afterwards.
  error.reset(raw);
  if (raw) return fail(message(raw));
  return removed != FALSE;
}

}  // namespace

SupabaseConfig get_supabase_config() { return {std::string(build::signin_url()), std::string(build::signin_key())}; }

std::string session_record_text(const SessionRecord& record) { return json::write_compact(record); }

Result<SessionRecord> read_session_record(std::string_view text) { return json::read_text<SessionRecord>(text); }

Result<int64_t> set_session_token(const std::string& refresh_token) {
  // An empty token and one of white space only both give npos here and are refused before the old
  // session is touched. Any other token is stored as it came, untrimmed.
  if (refresh_token.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return fail("Empty refresh token");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  SessionRecord record{refresh_token, now.count()};
  std::string text = session_record_text(record);

  ErrorPtr ignored;
  (void)delete_item(ignored);  // the delete always comes first; its outcome does not matter

  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, "Tobrel sign-in session",
                                               text.c_str(), nullptr, &raw, "service", service_attribute().c_str(),
                                               "account", account_attribute().c_str(), nullptr);
  ErrorPtr error(raw);
  // The secret's text is wiped before the memory goes back.
  std::fill(text.begin(), text.end(), '\0');
  if (raw) {
    if (unreachable(raw)) return fail("Failed to store session: " + message(raw));
    return fail("Keychain error: " + message(raw));
  }
  // libsecret can answer FALSE without setting an error, so the result is checked apart from raw.
  if (!stored) return fail("Keychain error: the item was not stored");
  return record.last_refresh_at;
}

Result<std::optional<SessionRecord>> get_session_token() {
  GError* raw = nullptr;
  gchar* secret = secret_password_lookup_sync(session_schema(), nullptr, &raw, "service", service_attribute().c_str(),
                                              "account", account_attribute().c_str(), nullptr);
  ErrorPtr error(raw);
  // The looked-up text belongs to this function and must go back through secret_password_free, not
  // g_free; the unique_ptr does so on each return path.
  std::unique_ptr<gchar, void (*)(gchar*)> owned(secret, secret_password_free);
  if (raw) {
    if (unreachable(raw)) return fail("Failed to access keychain: " + message(raw));
    return std::optional<SessionRecord>{};  // locked or refused: no usable item
  }
  if (!secret) return std::optional<SessionRecord>{};
  std::string_view text(secret);
  auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return std::optional<SessionRecord>{};
  // Cuts the white space at both ends: for " {}\n" first is 1 and the last kept index is 2, so the
  // length is 2 - 1 + 1 = 2 and "{}" remains.
  text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  auto record = read_session_record(text);
  if (!record) return fail("Corrupt session record in keychain: " + record.error());
  return std::optional<SessionRecord>{std::move(*record)};
}

Result<void> clear_session_token() {
  ErrorPtr error;
  auto removed = delete_item(error);
  // delete_item fails only when it has set error, so the pointer is not null here. Finding nothing
  // to remove is a success with the value false, so clearing twice works.
  if (!removed) {
    if (unreachable(error.get())) return fail("Failed to access keychain: " + removed.error());
    return fail("Keychain error clearing session: " + removed.error());
  }
  return {};
}

namespace {

struct SetSessionArgs {
  std::string refresh_token;
};

Result<int64_t> set_session_token_body(const SetSessionArgs& a) { return set_session_token(a.refresh_token); }
Result<SupabaseConfig> config_body() { return get_supabase_config(); }

}  // namespace
}  // namespace tobrel::session

template <>
struct tobrel::json::Describe<tobrel::session::SetSessionArgs> {
  static constexpr auto fields = std::make_tuple(required("refreshToken", &tobrel::session::SetSessionArgs::refresh_token));
};

namespace tobrel::ipc {
namespace {

using namespace tobrel::session;

// The keychain rows run on the blocking pool: a Secret Service call (or its unlock prompt) must
// not hold the window; the page awaits the same answers either way.
const CommandRow k_session_rows[] = {
    {"get_supabase_config", CommandKind::sync, &no_args<config_body>},
    {"set_session_token", CommandKind::async_blocking, &with_args<SetSessionArgs, set_session_token_body>},
    {"get_session_token", CommandKind::async_blocking, &no_args<get_session_token>},
    {"clear_session_token", CommandKind::async_blocking, &no_args<clear_session_token>},
};

}  // namespace

std::span<const CommandRow> session_commands() { return k_session_rows; }

}  // namespace tobrel::ipc
