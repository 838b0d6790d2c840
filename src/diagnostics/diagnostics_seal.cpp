// Sealing diagnostics texts to the build's age recipient.
#include <mutex>

#include "age/age.hpp"
#include "diagnostics/diagnostics.hpp"
#include "common/build_settings.hpp"
#include "paths/paths.hpp"

namespace tobrel::commands {

// Stages run in a fixed order: parse, create, write, finish. A failure in one of them returns at
// once with that stage's text in front, so no partly sealed data reaches the caller.
Result<std::string> seal_diagnostics_to(std::string_view recipient_text, std::string_view plaintext) {
  auto recipient = age::parse_recipient(recipient_text);
  if (!recipient) return fail("bad diagnostics recipient: " + recipient.error());
  auto enc = age::Encryptor::create(std::span(&*recipient, 1));
  if (!enc) return fail("could not build the encryptor: " + enc.error());
  enc->reserve_plaintext(plaintext.size());
  if (auto w = enc->write(plaintext); !w) return fail("could not seal the diagnostics: " + w.error());
  auto sealed = enc->finish();
  if (!sealed) return fail("could not seal the diagnostics: " + sealed.error());
  return sealed;
}

namespace {

// Guards g_test_recipient, since setting and sealing may happen on different threads.
std::mutex g_test_recipient_mutex;
std::string g_test_recipient;

}  // namespace

void set_diagnostics_recipient_for_tests(std::string recipient_text) {
  std::lock_guard lock(g_test_recipient_mutex);
  g_test_recipient = std::move(recipient_text);
}

Result<std::string> seal_diagnostics(std::string_view plaintext) {
  // Copied under the lock so the sealing itself runs without it and concurrent calls do not wait
  // for each other; a change made meanwhile applies from the next call.
  std::string recipient;
  {
    std::lock_guard lock(g_test_recipient_mutex);
    recipient = g_test_recipient;
  }
  if (recipient.empty()) recipient = build::diagnostics_recipient();
  return seal_diagnostics_to(recipient, plaintext);
}

std::string encode_base64(std::string_view bytes) { return age::base64_encode(bytes, true); }

fs::path diagnostics_dir() { return paths::app_data_dir() / "diagnostics"; }

}  // namespace tobrel::commands
