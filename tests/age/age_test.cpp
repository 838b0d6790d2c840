// The age format against Debian's age and age-keygen, both ways, and damaged files.
#include "age/age.hpp"

#include <gtest/gtest.h>

#include <random>

#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel::age {
namespace {

// The seed fixes the bytes, so a failing size can be run again with the same input.
std::string text_of_size(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());  // any bytes: the format does not care
  return s;
}

// Holds one key in three forms: parsed by our code, as the recipient text age-keygen printed, and
// as the file that age reads with -i. The file lies in the directory the caller passed in.
struct KeyPair {
  Identity identity;
  std::string recipient;
  test::fs::path identity_file;
};

// An identity made by age-keygen, in its own file.
KeyPair age_keygen(const test::TempDir& dir) {
  auto file = dir / "age-keygen.txt";
  auto gen = process::run({.program = "age-keygen", .args = {"-o", file.string()}});
  // EXPECT rather than ASSERT here, because ASSERT returns without a value and cannot be used in a
  // function that returns KeyPair.
  EXPECT_TRUE(gen.ok()) << gen.err;
  std::string text = test::read_text(file);
  // age-keygen writes comment lines ahead of the secret, so the text is cut from the key's prefix
  // to the end of that line.
  std::string secret = text.substr(text.find("AGE-SECRET-KEY-"));
  secret = secret.substr(0, secret.find('\n'));
  auto id = parse_identity(secret);
  EXPECT_TRUE(id) << id.error();
  auto pub = process::run({.program = "age-keygen", .args = {"-y", file.string()}});
  std::string recipient = pub.out.substr(0, pub.out.find('\n'));
  return {*id, recipient, file};
}

class AgeInterop : public ::testing::TestWithParam<size_t> {};

// The parameter is the plaintext size in bytes, and it also serves as the seed.
TEST_P(AgeInterop, OurFilesOpenWithAgeAndTheirsWithUs) {
  test::TempDir dir;
  auto keys = age_keygen(dir);
  // The recipient age-keygen printed is the one we derive from its identity.
  EXPECT_EQ(format_recipient(keys.identity.recipient()), keys.recipient);
  auto recipient = parse_recipient(keys.recipient);
  ASSERT_TRUE(recipient);
  std::string plain = text_of_size(GetParam(), static_cast<unsigned>(GetParam()));

  auto sealed = encrypt(plain, std::span(&*recipient, 1));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(sealed->starts_with(k_version_line));
  test::write_text(dir / "ours.age", *sealed);
  auto theirs_open = process::run({.program = "age", .args = {"-d", "-i", keys.identity_file.string(), (dir / "ours.age").string()}});
  ASSERT_TRUE(theirs_open.ok()) << theirs_open.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary, as
  // EXPECT_EQ would.
  EXPECT_TRUE(theirs_open.out == plain);

  auto theirs = process::run({.program = "age", .args = {"-r", keys.recipient}, .stdin_data = plain});
  ASSERT_TRUE(theirs.ok()) << theirs.err;
  auto opened = decrypt(theirs.out, std::span(&keys.identity, 1));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_TRUE(*opened == plain);
}

// The age format cuts the payload into chunks of 65536 bytes. The sizes cover an empty payload,
// exactly one full chunk, one byte spilling into a second chunk, and 76 full chunks with 19264
// bytes left over.
INSTANTIATE_TEST_SUITE_P(Sizes, AgeInterop, ::testing::Values(0, 65536, 65537, 5'000'000));

// Two encryptions of one text differ in their random keys, so the streams are compared by what
// they decrypt to, not byte by byte.
TEST(AgeEncryptor, ManySmallWritesMakeTheSameStreamAsOneWrite) {
  auto id = generate_identity();
  ASSERT_TRUE(id);
  auto r = id->recipient();
  std::string plain = text_of_size(3 * k_chunk_size + 7, 1);
  // 4093 does not divide the chunk size, so writes straddle chunk borders; the last two sizes fill
  // a chunk exactly and overshoot it by one byte.
  for (size_t piece : {1ul, 4093ul, k_chunk_size, k_chunk_size + 1}) {
    auto enc = Encryptor::create(std::span(&r, 1));
    ASSERT_TRUE(enc);
    for (size_t at = 0; at < plain.size(); at += piece) ASSERT_TRUE(enc->write(std::string_view(plain).substr(at, piece)));
    auto sealed = enc->finish();
    ASSERT_TRUE(sealed);
    auto opened = decrypt(*sealed, std::span(&*id, 1));
    ASSERT_TRUE(opened) << piece << ": " << opened.error().text;
    EXPECT_TRUE(*opened == plain) << piece;
  }
}

TEST(AgeKeys, RejectsMalformedKeyTexts) {
  auto id = generate_identity();
  ASSERT_TRUE(id);
  std::string good = format_recipient(id->recipient());
  // Bech32 of a 32-byte key: "age" and the separator take 4 characters, 256 bits in groups of five
  // take 52, and the checksum takes 6.
  ASSERT_EQ(good.size(), 62u);
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(parse_recipient(upper));  // one case throughout is fine
  std::string flipped = good;
  // Index 10 lies behind the "age1" prefix, and both p and q are valid Bech32 letters, so the
  // checksum is what has to catch the change.
  flipped[10] = flipped[10] == 'q' ? 'p' : 'q';
  struct Row {
    std::string text;
    std::string reason;
  };
  // Each reason must occur in the error text. An empty reason matches any text, so the last row
  // checks just that the key is refused.
  const Row rows[] = {
      {"", "separator"},
      {flipped, "checksum"},
      {good.substr(0, 20) + upper.substr(20), "mixed case"},
      {format_identity(*id), "wrong type"},
      {"age1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq3290gq", ""},
  };
  for (const auto& row : rows) {
    auto r = parse_recipient(row.text);
    ASSERT_FALSE(r) << row.text;
    EXPECT_NE(r.error().find(row.reason), std::string::npos) << r.error();
  }
  EXPECT_FALSE(parse_identity(good));
  auto back = parse_identity(format_identity(*id));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->secret(), id->secret());
}

TEST(AgeDecrypt, DamagedFilesEndInTheirStage) {
  auto id = generate_identity();
  auto other = generate_identity();
  ASSERT_TRUE(id && other);
  auto r = id->recipient();
  auto sealed = *encrypt(text_of_size(2 * k_chunk_size + 100, 2), std::span(&r, 1));
  // The MAC line starts with "---". The first search lands on its first dash and the second on the
  // byte after its newline, which is where the payload begins.
  size_t header_end = sealed.find("\n---") + 1;
  header_end = sealed.find('\n', header_end) + 1;
  auto with = [&](auto edit) {
    std::string s = sealed;
    edit(s);
    return s;
  };
  struct Row {
    std::string name;
    std::string file;
    OpenStage stage;
    std::string text;
  };
  // Offset 22 is just behind the version line, 21 characters and a newline. header_end - 3 is the
  // last but one MAC character; the last one also carries padding bits. The payload is a 16-byte
  // nonce, then chunks that each carry a 16-byte tag. Cutting after two whole chunks leaves valid
  // tags but no final chunk, hence "cut short", while a cut or an extra byte inside the last chunk
  // breaks its tag.
  const Row rows[] = {
      {"empty", "", OpenStage::header, "version line"},
      {"armoured", "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n", OpenStage::header, "armoured"},
      {"other version", "age-encryption.org/v2\n", OpenStage::header, "version"},
      {"header cut", sealed.substr(0, 40), OpenStage::header, "cut short"},
      {"bad line", with([](std::string& s) { s.insert(22, "garbage\n"); }), OpenStage::header, "malformed"},
      {"mac altered", with([&](std::string& s) { s[header_end - 3] = s[header_end - 3] == 'A' ? 'B' : 'A'; }),
       OpenStage::unwrap, "MAC"},
      {"no payload", sealed.substr(0, header_end), OpenStage::payload, "cut short"},
      {"chunk altered", with([&](std::string& s) { s[header_end + 16 + 5] ^= 1; }), OpenStage::payload, "authenticate"},
      {"cut mid chunk", sealed.substr(0, sealed.size() - 50), OpenStage::payload, "authenticate"},
      {"cut at chunk end", sealed.substr(0, header_end + 16 + 2 * (k_chunk_size + 16)), OpenStage::payload, "cut short"},
      {"trailing bytes", sealed + "x", OpenStage::payload, "authenticate"},
  };
  for (const auto& row : rows) {
    auto out = decrypt(row.file, std::span(&*id, 1));
    ASSERT_FALSE(out) << row.name;
    EXPECT_EQ(out.error().stage, row.stage) << row.name << ": " << out.error().text;
    EXPECT_NE(out.error().text.find(row.text), std::string::npos) << row.name << ": " << out.error().text;
  }
  // An undamaged file with a foreign identity also stops at the unwrap stage, so the text is what
  // tells it from an altered MAC.
  auto wrong = decrypt(sealed, std::span(&*other, 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().stage, OpenStage::unwrap);
  EXPECT_EQ(wrong.error().text, k_no_matching_keys);
  // Several identities: the matching one may come anywhere.
  Identity both[] = {*other, *id};
  EXPECT_TRUE(decrypt(sealed, both));
}

TEST(Base64, PadsAndLeavesNoLineBreaks) {
  struct Row {
    std::string in, padded, raw;
  };
  // The last row encodes to slashes, which pins the standard alphabet rather than the URL one.
  const Row rows[] = {{"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
                      {"\xff\xfe\xfd\xfc", "//79/A==", "//79/A"}};
  for (const auto& row : rows) {
    EXPECT_EQ(base64_encode(row.in, true), row.padded);
    EXPECT_EQ(base64_encode(row.in, false), row.raw);
  }
  // 300 bytes become 400 characters, well beyond the 76 at which MIME encoders wrap.
  EXPECT_EQ(base64_encode(std::string(300, 'a'), true).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tobrel::age
