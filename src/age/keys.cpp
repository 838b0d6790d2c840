// Key texts: Bech32 (BIP 173, without its 90-character limit, as age uses it), identities,
// recipients, and the base64 forms of the header.
#include <optional>
#include <vector>

#include "age/age.hpp"
#include "age/primitives.hpp"

namespace tobrel::age {
namespace {

// A character's position is its 5-bit value: 'q' is 0, 'p' is 1 and 'l' is 31. The encoder indexes
// this string and the decoder searches it, so reordering it would change every key text.
constexpr std::string_view k_charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
// Both prefixes are lower case because the checksum runs over the lower-case form and decode_key
// compares against the lowered prefix.
constexpr std::string_view k_recipient_hrp = "age";
constexpr std::string_view k_identity_hrp = "age-secret-key-";

// The Bech32 checksum as a remainder over 5-bit values, kept in 30 bits. The five bits about to be
// shifted out select which generator constants are folded back in. A text with a valid checksum
// ends at 1.
uint32_t polymod(const std::vector<uint8_t>& values) {
  static constexpr uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

// Spreads the prefix into 5-bit values for the checksum: the high bits of each character, a zero,
// then the low five bits. "age" becomes 3 3 3 0 1 7 5.
std::vector<uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// 8-bit groups to 5-bit groups (padded) or back (strict: no leftover bits set, at most 4).
std::optional<std::vector<uint8_t>> convert_bits(std::span<const uint8_t> in, int from, int to, bool pad) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t maxv = (1u << to) - 1;
  for (uint8_t v : in) {
    // A value wider than its group would spill into bits already gathered in acc.
    if ((v >> from) != 0) return std::nullopt;
    // acc is never cleared. Only its low `bits` bits are still pending; older ones drop off the
    // top of the unsigned value or are masked away on output.
    acc = (acc << from) | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    // A 32-byte key is 256 bits: 51 full groups and one bit over, which is filled up with four
    // zeros to make the 52nd group.
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
    // Going back, 52 groups carry 260 bits, so 32 bytes leave 4 over, and those must be zero. Five
    // or more left over would mean a whole surplus group. Without this check several texts could
    // stand for the same key.
    return std::nullopt;
  }
  return out;
}

std::string bech32_encode(std::string_view hrp, std::span<const uint8_t> data) {
  // The result cannot be empty here: every byte fits in 8 bits, and the padding branch has no
  // failure.
  auto five = *convert_bits(data, 8, 5, true);
  auto values = hrp_expand(hrp);
  values.insert(values.end(), five.begin(), five.end());
  // Six zero values hold the checksum's place. The XOR with 1 then makes the finished text come
  // out of polymod as exactly 1, which is what bech32_decode tests.
  values.insert(values.end(), 6, 0);
  uint32_t mod = polymod(values) ^ 1;
  std::string out(hrp);
  out.push_back('1');
  for (uint8_t v : five) out.push_back(k_charset[v]);
  // The 30-bit checksum is written from the top: the first character takes bits 25 to 29, the last
  // bits 0 to 4.
  for (int i = 0; i < 6; ++i) out.push_back(k_charset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

struct Decoded {
  std::string hrp;  // lower case
  std::vector<uint8_t> data;
};

Result<Decoded> bech32_decode(std::string_view s) {
  bool has_lower = false, has_upper = false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return fail("invalid character in the key text");
    if (c >= 'a' && c <= 'z') has_lower = true;
    if (c >= 'A' && c <= 'Z') has_upper = true;
  }
  if (has_lower && has_upper) return fail("mixed case in the key text");
  // The last '1' is the separator, since a prefix may contain that character but the data alphabet
  // does not.
  size_t pos = s.rfind('1');
  // At least one prefix character and six checksum characters are needed. With "age" the separator
  // is at 3, so the shortest length let through is 10. This also keeps the later removal of six
  // values from going below zero.
  if (pos == std::string_view::npos || pos < 1 || pos + 7 > s.size())
    return fail("not a Bech32 text (separator misplaced)");
  Decoded d;
  for (char c : s.substr(0, pos)) d.hrp.push_back(lower(c));
  std::vector<uint8_t> five;
  for (char c : s.substr(pos + 1)) {
    size_t v = k_charset.find(lower(c));
    if (v == std::string_view::npos) return fail("invalid Bech32 character");
    five.push_back(static_cast<uint8_t>(v));
  }
  auto values = hrp_expand(d.hrp);
  values.insert(values.end(), five.begin(), five.end());
  // The checksum is tested over prefix and data together, so a changed prefix fails here as well.
  if (polymod(values) != 1) return fail("invalid Bech32 checksum");
  five.resize(five.size() - 6);
  auto bytes = convert_bits(five, 5, 8, false);
  if (!bytes) return fail("invalid Bech32 padding");
  d.data = std::move(*bytes);
  return d;
}

// Shared by both key kinds; `what` opens each error text. bech32_decode accepts whatever prefix it
// finds, so the expected one is compared here: a recipient given to parse_identity ends in:
// malformed secret key: wrong type "age".
Result<Key32> decode_key(std::string_view text, std::string_view hrp, std::string_view what) {
  auto d = bech32_decode(text);
  if (!d) return fail(std::string(what) + ": " + d.error());
  if (d->hrp != hrp) return fail(std::string(what) + ": wrong type \"" + d->hrp + "\"");
  // A valid checksum says nothing about length, and the copy below needs exactly 32 bytes to fit
  // k.
  if (d->data.size() != 32)
    return fail(std::string(what) + ": wrong key length (" + std::to_string(d->data.size()) + " bytes)");
  Key32 k{};
  std::copy(d->data.begin(), d->data.end(), k.begin());
  // Freeing a vector does not clear its memory, so the bytes are zeroed once k holds them.
  detail::cleanse(d->data.data(), d->data.size());
  return k;
}

}  // namespace

// The old secret is overwritten in place. With the copy operations and destructor declared, there
// is no implicit move: moving an Identity copies it, and each object zeroes its own array.
Identity& Identity::operator=(const Identity& other) {
  secret_ = other.secret_;
  return *this;
}

Identity::~Identity() { detail::cleanse(secret_.data(), secret_.size()); }

Recipient Identity::recipient() const {
  // A 32-byte X25519 secret always has a public key; OpenSSL fails only on allocation.
  return Recipient{detail::x25519_public(secret_).value_or(Key32{})};
}

Result<Identity> generate_identity() {
  Key32 secret{};
  if (!detail::random_bytes(secret)) return fail("the system's random source failed");
  Identity id(secret);
  // The constructor copied the secret, so this local array has to be cleared separately.
  detail::cleanse(secret.data(), secret.size());
  return id;
}

Result<Recipient> parse_recipient(std::string_view text) {
  auto k = decode_key(text, k_recipient_hrp, "malformed recipient");
  if (!k) return fail(k.error());
  return Recipient{*k};
}

Result<Identity> parse_identity(std::string_view text) {
  auto k = decode_key(text, k_identity_hrp, "malformed secret key");
  if (!k) return fail(k.error());
  Identity id(*k);
  // id has its own copy by now, and the array inside the result would otherwise keep the secret.
  detail::cleanse(k->data(), k->size());
  return id;
}

std::string format_recipient(const Recipient& r) { return bech32_encode(k_recipient_hrp, r.public_key); }

// The checksum is computed over the lower-case form and the whole text is raised afterwards. It
// still decodes, because the decoder lowers each character and refuses only mixed case.
std::string format_identity(const Identity& id) {
  std::string s = bech32_encode(k_identity_hrp, id.secret());
  for (char& c : s) c = upper(c);
  return s;
}

void wipe(std::string& s) {
  // Zeroing comes before clear(), which sets the size to 0 and would leave nothing to overwrite.
  detail::cleanse(s.data(), s.size());
  s.clear();
}

std::string base64_encode(std::string_view bytes, bool pad) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes; without padding this is slightly more
  // than needed.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0, n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One byte left gives two characters, the second carrying its last two bits and four zeros: "M"
  // becomes "TQ", or "TQ==" when padded.
  if (n - i == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (n - i == 2) {
    // Two bytes left give three characters, the last ending in two zero bits: "Ma" becomes "TWE",
    // or "TWE=" when padded.
    uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

namespace detail {

std::optional<std::string> base64_decode_raw(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' lands here too, so padded text is refused, as are spaces and line feeds.
    return -1;
  };
  // A single character beyond full groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The bits left over must be zero: "TQ" and "TR" would both give the byte "M", and only "TQ" is
  // accepted. Each byte string therefore has one accepted text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // not canonical
  return out;
}

}  // namespace detail
}  // namespace tobrel::age
