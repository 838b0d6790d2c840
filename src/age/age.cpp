// The age v1 header (X25519 stanzas, MAC) and the STREAM payload.
#include "age/age.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "age/primitives.hpp"

namespace tobrel::age {
namespace {

using detail::Nonce12;

constexpr std::string_view k_x25519_label = "age-encryption.org/v1/X25519";
constexpr std::string_view k_armor_begin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr size_t k_tag = 16;
// Both sides cut the payload at this stride. A chunk before the last one has exactly this sealed
// size, so the reader can tell the last chunk from how many bytes remain.
constexpr size_t k_sealed_chunk = k_chunk_size + k_tag;
constexpr size_t k_columns = 64;
constexpr size_t k_file_key_len = 16;
constexpr size_t k_payload_nonce_len = 16;

using FileKey = std::array<uint8_t, k_file_key_len>;

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view text_of(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The chunk number sits big-endian in bytes 3 to 10, bytes 0 to 2 stay zero, and byte 11 marks the
// last chunk. Counter 258 with last set gives n[9] = 1, n[10] = 2, n[11] = 1. Writer and reader
// must build it alike, since a chunk opened at another position or with the other flag fails its
// tag.
Nonce12 chunk_nonce(uint64_t counter, bool last) {
  Nonce12 n{};
  for (int i = 0; i < 8; ++i) n[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
  n[11] = last ? 1 : 0;
  return n;
}

// The file key scrubbed on every exit.
struct ScopedKey {
  FileKey key{};
  ~ScopedKey() { detail::cleanse(key.data(), key.size()); }
};
// The 32-byte twin, for the ephemeral secret and the payload key. The wipe sits in the destructor
// so that early error returns are covered too.
struct ScopedKey32 {
  Key32 key{};
  ~ScopedKey32() { detail::cleanse(key.data(), key.size()); }
};

// The MAC key is derived from the file key, so the reader can check the header only after a stanza
// has been unwrapped. The text must end right after the three dashes, without the space that
// follows them in the file.
std::optional<Key32> header_mac(const FileKey& file_key, std::string_view header_to_dashes) {
  auto key = detail::hkdf_sha256(file_key, {}, "header");
  if (!key) return std::nullopt;
  auto mac = detail::hmac_sha256(*key, header_to_dashes);
  detail::cleanse(key->data(), key->size());
  return mac;
}

// "-> X25519 {share}\n{wrapped file key}\n" for one recipient.
Result<std::string> x25519_stanza(const FileKey& file_key, const Recipient& r) {
  // A fresh ephemeral secret is drawn per recipient, so two stanzas of one file have different
  // shares and wrap keys even though they carry the same file key.
  ScopedKey32 eph;
  if (!detail::random_bytes(eph.key)) return fail("the system's random source failed");
  auto share = detail::x25519_public(eph.key);
  auto shared = detail::x25519_shared(eph.key, r.public_key);
  if (!share || !shared) return fail("X25519 failed for the recipient");
  // The salt is the ephemeral share followed by the recipient's public key. unwrap rebuilds it in
  // the same order; swapping the halves on one side would give another wrap key and no stanza
  // would open.
  std::array<uint8_t, 64> salt{};
  std::memcpy(salt.data(), share->data(), 32);
  std::memcpy(salt.data() + 32, r.public_key.data(), 32);
  auto wrap = detail::hkdf_sha256(*shared, salt, k_x25519_label);
  detail::cleanse(shared->data(), shared->size());
  if (!wrap) return fail("HKDF failed");
  std::array<uint8_t, k_file_key_len + k_tag> body{};
  // The all-zero nonce is acceptable because the wrap key comes from this stanza's own ephemeral
  // secret and seals just this one message.
  bool ok = detail::aead_seal(*wrap, Nonce12{}, file_key, body.data());
  detail::cleanse(wrap->data(), wrap->size());
  if (!ok) return fail("ChaCha20-Poly1305 failed");
  std::string out = "-> X25519 " + base64_encode(text_of(*share), false) + "\n";
  // Body lines hold 64 columns; the body ends with a shorter (possibly empty) line.
  std::string b64 = base64_encode(text_of(body), false);
  // The bound is <= so that a text of exactly 64 columns gets an empty closing line: i = 0 writes
  // the full line, i = 64 writes the empty one. The 32-byte body here encodes to 43 characters, so
  // the loop runs once.
  for (size_t i = 0; i <= b64.size(); i += k_columns) out += b64.substr(i, k_columns) + "\n";
  return out;
}

struct Stanza {
  std::vector<std::string_view> args;  // args[0] is the type
  std::string body;
};

// The stanza arguments and mac_input are views into the text given to parse_header, so that buffer
// must outlive the header and stay unmoved. The stanza bodies and the MAC are decoded copies.
struct Header {
  std::vector<Stanza> stanzas;
  std::string_view mac_input;  // from the start up to and including "---"
  std::string mac;
  size_t payload_offset = 0;
};

OpenError header_error(std::string text) { return {OpenStage::header, std::move(text)}; }
// This text is also a signal: Decryptor::open compares against it to decide whether a longer
// prefix could help. Other header errors must therefore not reuse it.
constexpr std::string_view k_header_cut = "the header is cut short";

OpenResult<Header> parse_header(std::string_view file) {
  if (file.substr(0, k_armor_begin.size()) == k_armor_begin)
    return tl::unexpected(header_error("the file is ASCII-armoured; only the binary form is accepted"));
  if (file.substr(0, k_version_line.size()) != k_version_line) {
    if (file.substr(0, 19) == "age-encryption.org/")
      return tl::unexpected(header_error("unsupported age format version"));
    return tl::unexpected(header_error("missing the age v1 version line"));
  }
  Header h;
  size_t pos = k_version_line.size();
  // Yields the line without its newline and moves pos past it. When no newline is left it fails
  // and leaves pos alone, which callers report as a cut header.
  auto next_line = [&](std::string_view& line) -> bool {
    size_t nl = file.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = file.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string_view line;
  for (;;) {
    size_t line_start = pos;
    if (!next_line(line)) return tl::unexpected(header_error(std::string(k_header_cut)));
    if (line.substr(0, 4) == "--- ") {
      auto mac = detail::base64_decode_raw(line.substr(4));
      if (!mac || mac->size() != 32) return tl::unexpected(header_error("malformed header MAC"));
      h.mac = std::move(*mac);
      // line_start + 3 keeps the dashes and drops the space and the MAC, matching what
      // Encryptor::create fed to header_mac.
      h.mac_input = file.substr(0, line_start + 3);
      h.payload_offset = pos;
      return h;
    }
    if (line.substr(0, 3) != "-> ") return tl::unexpected(header_error("malformed header line"));
    Stanza st;
    std::string_view rest = line.substr(3);
    for (;;) {
      size_t sp = rest.find(' ');
      std::string_view arg = rest.substr(0, sp);
      if (arg.empty()) return tl::unexpected(header_error("malformed stanza (empty argument)"));
      // Where char is signed, bytes from 128 up are negative and fall under the first test; where
      // it is unsigned, the second test catches them.
      for (char c : arg)
        if (c < 33 || c > 126) return tl::unexpected(header_error("malformed stanza (invalid character)"));
      st.args.push_back(arg);
      if (sp == std::string_view::npos) break;
      rest = rest.substr(sp + 1);
    }
    for (;;) {
      if (!next_line(line)) return tl::unexpected(header_error(std::string(k_header_cut)));
      if (line.size() > k_columns) return tl::unexpected(header_error("malformed stanza body (line too long)"));
      auto part = detail::base64_decode_raw(line);
      if (!part) return tl::unexpected(header_error("malformed stanza body (invalid base64)"));
      st.body += *part;
      // A line under 64 columns, even an empty one, ends the body. A full line decodes to 48 whole
      // bytes, so the lines can be decoded one by one and joined.
      if (line.size() < k_columns) break;
    }
    h.stanzas.push_back(std::move(st));
  }
}

// Pairs an identity with its public key, worked out once before the stanza loop because the salt
// needs it for each attempt. The pointer refers into the caller's span.
struct KnownIdentity {
  const Identity* identity;
  Key32 public_key;
};

// Tries the identities against the X25519 stanzas in file order and returns the first file key
// that opens. The tag decides the match, as a stanza does not name its recipient. Stanzas of other
// types are skipped, but a malformed X25519 one met before a match fails the whole file. The
// caller must wipe the returned key.
OpenResult<FileKey> unwrap(const Header& h, std::span<const Identity> identities) {
  auto unwrap_error = [](std::string text) { return tl::unexpected(OpenError{OpenStage::unwrap, std::move(text)}); };
  std::vector<KnownIdentity> known;
  for (const auto& id : identities) known.push_back({&id, id.recipient().public_key});
  for (const auto& st : h.stanzas) {
    if (st.args[0] != "X25519") continue;
    if (st.args.size() != 2) return unwrap_error("malformed X25519 stanza (wrong argument count)");
    auto share = detail::base64_decode_raw(st.args[1]);
    if (!share || share->size() != 32) return unwrap_error("malformed X25519 stanza (share)");
    if (st.body.size() != k_file_key_len + k_tag) return unwrap_error("malformed X25519 stanza (body)");
    Key32 share_key{};
    std::memcpy(share_key.data(), share->data(), 32);
    for (const auto& k : known) {
      auto shared = detail::x25519_shared(k.identity->secret(), share_key);
      if (!shared) return unwrap_error("invalid X25519 share");
      std::array<uint8_t, 64> salt{};
      std::memcpy(salt.data(), share_key.data(), 32);
      std::memcpy(salt.data() + 32, k.public_key.data(), 32);
      auto wrap = detail::hkdf_sha256(*shared, salt, k_x25519_label);
      detail::cleanse(shared->data(), shared->size());
      if (!wrap) return unwrap_error("HKDF failed");
      FileKey key{};
      bool ok = detail::aead_open(*wrap, Nonce12{}, bytes_of(st.body), key.data());
      detail::cleanse(wrap->data(), wrap->size());
      if (ok) return key;
    }
  }
  return unwrap_error(std::string(k_no_matching_keys));
}

}  // namespace

struct Encryptor::State {
  std::string out;      // in memory: the whole file so far; with a sink: one sealed chunk
  std::string pending;  // plaintext not sealed yet, at most one chunk
  Sink sink;
  std::optional<detail::ChunkCipher> cipher;
  uint64_t counter = 0;
  bool finished = false;

  // Appends the sealed chunk to out, or with a sink replaces out with it and hands it on. The
  // counter advances even when sealing fails, so a nonce is not used twice under the payload key.
  bool seal_chunk(const char* data, size_t n, bool last) {
    if (sink) out.clear();
    size_t at = out.size();
    out.resize(at + n + k_tag);
    bool ok = cipher->seal(chunk_nonce(counter, last), reinterpret_cast<const uint8_t*>(data), n,
                           reinterpret_cast<uint8_t*>(out.data() + at));
    ++counter;
    return ok && (!sink || sink(out));
  }
};

Result<Encryptor> Encryptor::create(std::span<const Recipient> recipients) { return create(recipients, nullptr); }

// Builds the header, its MAC and the payload nonce in file order, then sets up the chunk cipher.
// The file key lives just for this call; afterwards the encryptor needs nothing but the cipher
// keyed from it.
Result<Encryptor> Encryptor::create(std::span<const Recipient> recipients, Sink sink) {
  if (recipients.empty()) return fail("no recipients");
  ScopedKey file_key;
  if (!detail::random_bytes(file_key.key)) return fail("the system's random source failed");
  std::string header(k_version_line);
  for (const auto& r : recipients) {
    auto st = x25519_stanza(file_key.key, r);
    if (!st) return fail(st.error());
    header += *st;
  }
  header += "---";
  auto mac = header_mac(file_key.key, header);
  if (!mac) return fail("HMAC failed");
  header += " " + base64_encode(text_of(*mac), false) + "\n";

  // This nonce is the HKDF salt for the payload key, not a chunk nonce. It is written in the clear
  // straight after the header, where Decryptor::open reads it back.
  std::array<uint8_t, k_payload_nonce_len> nonce{};
  if (!detail::random_bytes(nonce)) return fail("the system's random source failed");
  ScopedKey32 payload_key;
  auto pk = detail::hkdf_sha256(file_key.key, nonce, "payload");
  if (!pk) return fail("HKDF failed");
  payload_key.key = *pk;
  detail::cleanse(pk->data(), pk->size());

  auto s = std::make_unique<State>();
  s->out = std::move(header);
  s->out.append(text_of(nonce));
  s->cipher.emplace(payload_key.key, true);
  if (!s->cipher->ok()) return fail("could not set up ChaCha20-Poly1305");
  // The header and nonce go out as one block before the sink is stored. out is then emptied,
  // keeping room for one sealed chunk to reuse.
  if (sink) {
    if (!sink(s->out)) return fail("could not write the header");
    s->out.clear();
    s->out.reserve(k_sealed_chunk);
    s->sink = std::move(sink);
  }
  return Encryptor(s.release());
}

// The moved-from object is left with a null state, so its destructor deletes nothing, and write
// and finish on it report a finished writer.
Encryptor::Encryptor(Encryptor&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
Encryptor& Encryptor::operator=(Encryptor&& o) noexcept {
  if (this != &o) {
    delete s_;
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}
Encryptor::~Encryptor() { delete s_; }

void Encryptor::reserve_plaintext(size_t total) {
  if (s_->sink) return;
  // One chunk is added for the remainder, which also covers empty input, as that still yields one
  // sealed chunk. An exact multiple reserves one tag more than needed.
  size_t chunks = total / k_chunk_size + 1;
  s_->out.reserve(s_->out.size() + total + chunks * k_tag);
}

// Seals a chunk once it is known that more data follows, because the last flag is part of the
// nonce and cannot be changed later. Up to one full chunk is therefore held in pending until the
// next write or finish.
Result<void> Encryptor::write(std::string_view bytes) {
  if (!s_ || s_->finished) return fail("the writer is already finished");
  auto& s = *s_;
  while (!bytes.empty()) {
    if (s.pending.size() == k_chunk_size) {
      // More data follows, so the held chunk is not the last one.
      if (!s.seal_chunk(s.pending.data(), s.pending.size(), false)) return fail("could not seal a chunk");
      s.pending.clear();
    }
    // Whole chunks are sealed straight from the caller's bytes. The test is > and not >=: with
    // chunk size C, an input of 2C seals the first C and holds the second for finish. Sealing both
    // here would leave an empty last chunk, which Decryptor::run refuses.
    if (s.pending.empty() && bytes.size() > k_chunk_size) {
      if (!s.seal_chunk(bytes.data(), k_chunk_size, false)) return fail("could not seal a chunk");
      bytes.remove_prefix(k_chunk_size);
      continue;
    }
    size_t take = std::min(k_chunk_size - s.pending.size(), bytes.size());
    s.pending.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  return {};
}

Result<std::string> Encryptor::finish() {
  if (!s_ || s_->finished) return fail("the writer is already finished");
  auto& s = *s_;
  // Set before sealing, so a failed finish cannot be repeated and no further write is accepted.
  s.finished = true;
  bool ok = s.seal_chunk(s.pending.data(), s.pending.size(), true);
  detail::cleanse(s.pending.data(), s.pending.size());
  if (!ok) return fail("could not seal the last chunk");
  if (s.sink) return std::string();
  return std::move(s.out);
}

Result<std::string> encrypt(std::string_view plaintext, std::span<const Recipient> recipients) {
  auto enc = Encryptor::create(recipients);
  if (!enc) return fail(enc.error());
  enc->reserve_plaintext(plaintext.size());
  if (auto w = enc->write(plaintext); !w) return fail(w.error());
  return enc->finish();
}

struct Decryptor::State {
  uint64_t size = 0;
  uint64_t payload_start = 0;  // after the payload nonce
  ReadAt read;
  ScopedKey32 payload_key;
  std::string sealed, plain;  // one chunk each, reused
};

namespace {

// Reads errno, so it must be called straight after the failed read, and a ReadAt is expected to
// set errno when it returns false.
OpenError source_error() { return {OpenStage::source, std::strerror(errno)}; }

}  // namespace

OpenResult<Decryptor> Decryptor::open(uint64_t size, ReadAt read, std::span<const Identity> identities) {
  // The header is read in growing prefixes: it is small, the payload may be huge.
  std::string prefix;
  OpenResult<Header> h = tl::unexpected(header_error(std::string(k_header_cut)));
  // Prefixes grow fourfold, 4096, 16384, 65536 and so on, capped at the file size, and just the
  // new bytes are read. The header is parsed again from the start each time, because resizing may
  // move the text its views point to.
  for (uint64_t want = std::min<uint64_t>(size, 4096);; want = std::min<uint64_t>(size, want * 4)) {
    size_t have = prefix.size();
    prefix.resize(static_cast<size_t>(want));
    if (want > have && !read(have, std::span(prefix.data() + have, want - have))) return tl::unexpected(source_error());
    h = parse_header(prefix);
    if (h || h.error().text != k_header_cut || want == size) break;
  }
  if (!h) return tl::unexpected(std::move(h).error());
  auto key = unwrap(*h, identities);
  if (!key) return tl::unexpected(std::move(key).error());
  ScopedKey file_key{*key};
  detail::cleanse(key->data(), key->size());
  // Checked before any payload is read: it ties all the stanzas and the version line to the file
  // key. The parser has already made sure that the stored MAC is 32 bytes long.
  auto mac = header_mac(file_key.key, h->mac_input);
  if (!mac || !detail::equal_constant_time(mac->data(), h->mac.data(), 32))
    return tl::unexpected(OpenError{OpenStage::unwrap, "header MAC mismatch"});

  auto s = std::make_unique<State>();
  s->size = size;
  s->read = std::move(read);
  // The subtraction cannot wrap, since the offset lies within a prefix no longer than the file.
  if (size - h->payload_offset < k_payload_nonce_len)
    return tl::unexpected(OpenError{OpenStage::payload, "the payload is cut short (no nonce)"});
  std::array<uint8_t, k_payload_nonce_len> nonce{};
  if (!s->read(h->payload_offset, std::span(reinterpret_cast<char*>(nonce.data()), nonce.size())))
    return tl::unexpected(source_error());
  auto pk = detail::hkdf_sha256(file_key.key, nonce, "payload");
  if (!pk) return tl::unexpected(OpenError{OpenStage::payload, "HKDF failed"});
  s->payload_key.key = *pk;
  detail::cleanse(pk->data(), pk->size());
  s->payload_start = h->payload_offset + k_payload_nonce_len;
  return Decryptor(s.release());
}

Decryptor::Decryptor(Decryptor&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
Decryptor& Decryptor::operator=(Decryptor&& o) noexcept {
  if (this != &o) {
    delete s_;
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}
Decryptor::~Decryptor() {
  if (s_) detail::cleanse(s_->plain.data(), s_->plain.size());
  delete s_;
}

// Opens chunks in order and gives the sink a chunk's text after its tag has checked out. Earlier
// chunks have already been delivered when a later one fails, so a caller must treat the output as
// incomplete on error.
OpenResult<void> Decryptor::run(const Sink& sink) {
  auto payload_error = [](std::string text) { return tl::unexpected(OpenError{OpenStage::payload, std::move(text)}); };
  auto& s = *s_;
  if (s.payload_start == s.size) return payload_error("the payload is cut short (no chunks)");
  detail::ChunkCipher cipher(s.payload_key.key, false);
  if (!cipher.ok()) return payload_error("could not set up ChaCha20-Poly1305");
  s.sealed.resize(k_sealed_chunk);
  s.plain.resize(k_chunk_size);
  auto* in = reinterpret_cast<uint8_t*>(s.sealed.data());
  auto* out = reinterpret_cast<uint8_t*>(s.plain.data());
  uint64_t pos = s.payload_start;
  for (uint64_t counter = 0;; ++counter) {
    uint64_t rest = s.size - pos;
    // The last chunk is recognised by size alone, and the nonce flag then confirms it. With sealed
    // size S, a payload of 2S + 20 gives two full chunks and a last one with 4 bytes of text.
    bool last = rest <= k_sealed_chunk;
    if (rest < k_tag) return payload_error("the payload is cut short");
    size_t n = static_cast<size_t>(last ? rest : k_sealed_chunk) - k_tag;
    // An empty chunk is accepted just as the sole chunk of an empty plaintext, so a given text has
    // one way of being split.
    if (last && n == 0 && counter > 0) return payload_error("the last chunk is empty");
    if (!s.read(pos, std::span(s.sealed.data(), n + k_tag))) return tl::unexpected(source_error());
    if (!cipher.open(chunk_nonce(counter, last), in, n, out)) {
      // A full last chunk that opens as a middle one: the file ends where more should follow.
      if (last && n == k_chunk_size && cipher.open(chunk_nonce(counter, false), in, n, out))
        return payload_error("the payload is cut short");
      return payload_error("the payload failed to authenticate (altered or cut short)");
    }
    // A sink that returns false stops the run without an error, so success then says nothing about
    // the chunks after that point.
    if (!sink(std::string_view(s.plain.data(), n))) return {};
    if (last) return {};
    pos += k_sealed_chunk;
  }
}

OpenResult<std::string> decrypt(std::string_view file, std::span<const Identity> identities) {
  auto read = [file](uint64_t offset, std::span<char> out) {
    if (offset + out.size() > file.size()) return errno = EIO, false;
    std::memcpy(out.data(), file.data() + offset, out.size());
    return true;
  };
  auto d = Decryptor::open(file.size(), read, identities);
  if (!d) return tl::unexpected(std::move(d).error());
  std::string plain;
  // The plaintext is shorter than the file, so this one reservation suffices and the string does
  // not move while growing. The wipe on failure thus covers the text gathered so far.
  plain.reserve(file.size());
  auto r = d->run([&](std::string_view chunk) {
    plain.append(chunk);
    return true;
  });
  if (!r) {
    detail::cleanse(plain.data(), plain.size());
    return tl::unexpected(std::move(r).error());
  }
  return plain;
}

}  // namespace tobrel::age
