// Sealing, base64, the device identifier and the service's error texts.
#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include "age/age.hpp"
#include "diagnostics/server_errors.hpp"
#include "common/build_settings.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::commands {
namespace {

TEST(SealDiagnostics, RecordsAreBinaryAgeFilesThatAgeOpens) {
  test::TempDir dir;
  // age-keygen writes an identity file, and -y derives its public recipient. The output is cut at
  // the newline because the recipient must stand alone.
  auto gen = process::run({.program = "age-keygen", .args = {"-o", (dir / "id.txt").string()}});
  ASSERT_TRUE(gen.ok());
  auto pub = process::run({.program = "age-keygen", .args = {"-y", (dir / "id.txt").string()}});
  std::string recipient = pub.out.substr(0, pub.out.find('\n'));
  // age splits its payload into chunks of 64 KiB, so 200000 bytes make three full ones (196608)
  // and a last one of 3392. The empty text covers the other end.
  for (std::string plain : {std::string(), std::string("crash report\n"), std::string(200000, 'q')}) {
    auto a = seal_diagnostics_to(recipient, plain);
    auto b = seal_diagnostics_to(recipient, plain);
    ASSERT_TRUE(a && b);
    // 21 characters of version text and its newline; the binary form starts so, while an armored
    // file would open with a BEGIN line.
    EXPECT_EQ(a->substr(0, 22), "age-encryption.org/v1\n");
    EXPECT_NE(*a, *b);  // a fresh file key and share each time
    test::write_text(dir / "r.age", *a);
    auto opened = process::run({.program = "age", .args = {"-d", "-i", (dir / "id.txt").string(), (dir / "r.age").string()}});
    ASSERT_TRUE(opened.ok()) << opened.err;
    // Compared as a plain truth value, so a mismatch does not print 200000 characters.
    EXPECT_TRUE(opened.out == plain);
  }
  // The build's own recipient is a valid one.
  auto built = seal_diagnostics("x");
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(built->starts_with(age::k_version_line));
  // "age1" is 4 characters, a 32-byte key takes 52 in bech32 and the checksum 6, which makes 62.
  EXPECT_EQ(build::diagnostics_recipient().size(), 62u);
}

TEST(SealDiagnostics, BadRecipientSettingFailsEverySeal) {
  for (std::string bad : {"", "age1", "AGE-SECRET-KEY-1QQQQ", "age7lw56ppocs4khrian3kivmq4tcxilbjqkhliikefgf1h18mjx0b7ji221cc"}) {
    auto r = seal_diagnostics_to(bad, "text");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("bad diagnostics recipient: ")) << r.error();
  }
}

TEST(EncodeBase64, StandardPaddedAlphabet) {
  EXPECT_EQ(encode_base64(""), "");
  EXPECT_EQ(encode_base64("a"), "YQ==");
  EXPECT_EQ(encode_base64("ab"), "YWI=");
  EXPECT_EQ(encode_base64("abc"), "YWJj");
  // These bytes split into the six-bit values 62, 63 and 60, which reach + and /, the two
  // characters that differ in the URL-safe alphabet.
  EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
  // 100 bytes fill 34 groups of three, the last one padded, and 34 * 4 = 136.
  EXPECT_EQ(encode_base64(std::string(100, '\0')).size(), 136u);
}

TEST(DeviceId, ReadsTrimmedUuidAndReplacesAnythingElse) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  // With this unset the data folder is found under HOME, which points into the temporary folder.
  test::ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  auto file = home / ".local/share/com.velmora.tobrel/device_id.txt";
  const std::string kept = "3f2b6c1e-8d4a-4b7e-9c2f-1a2b3c4d5e6f";

  test::write_text(file, "  " + kept + "\n");
  auto a = device_id();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, kept);
  EXPECT_EQ(test::read_text(file), "  " + kept + "\n");  // left as it was

  // Empty, blank, or not a UUID (it would go into a header as it stands): a new one.
  for (std::string content : std::vector<std::string>{"", "   \n", "not-a-uuid", kept + "\r\nX-Evil: 1", "3f2b6c1e-8d4a-4b7e-9c2f-1a2b3c4d5e6"}) {
    // The last content is one digit short, 35 characters instead of 36.
    test::write_text(file, content);
    auto fresh = device_id();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(is_well_formed_uuid(*fresh)) << *fresh;
    // In a UUID's text, index 14 holds the version, 4 for a random one, and index 19 the variant.
    EXPECT_EQ((*fresh)[14], '4');
    EXPECT_NE(std::string("89ab").find((*fresh)[19]), std::string::npos);
    EXPECT_EQ(test::read_text(file), *fresh);
  }
  fs::remove(file);
  auto made = device_id();
  ASSERT_TRUE(made);
  EXPECT_EQ(test::read_text(file), *made);
}

TEST(DeviceId, HomeUnsetFailsAndCreatesNothing) {
  test::ScopedEnv h("HOME", std::nullopt);
  auto r = device_id();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "device_id: HOME not set");
}

TEST(ServerErrors, UpdateRequiredAndErrorText) {
  // Both the status 426 and the code are needed, and the code may be the bare body or sit inside
  // an error object.
  EXPECT_TRUE(is_update_required(426, "update_required"));
  EXPECT_TRUE(is_update_required(426, R"({"error":{"code":"update_required"}})"));
  EXPECT_FALSE(is_update_required(426, "too old"));
  EXPECT_FALSE(is_update_required(400, "update_required"));
  EXPECT_EQ(server_error_text(std::nullopt, 403), "403");
  EXPECT_EQ(server_error_text(std::string("banned"), 403), "banned");
}

}  // namespace
}  // namespace tobrel::commands
