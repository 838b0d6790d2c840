#pragma once
// The age v1 file format (X25519 recipients), shared by the program and tobrel-diag.
//
// Our own code on OpenSSL 3: the Bech32 key texts, the X25519 recipient stanza (HKDF-SHA-256,
// ChaCha20-Poly1305 key wrap), the header MAC and the STREAM payload in 64 KiB chunks. Files are
// always the binary form; the armoured form is refused on reading. Everything here is pure and
// thread-safe; it depends on nothing of the core so that tobrel-diag links only this library.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::age {

// The first line of every age v1 file, with its line feed (22 bytes).
inline constexpr std::string_view k_version_line = "age-encryption.org/v1\n";
inline constexpr size_t k_chunk_size = 64 * 1024;

using Key32 = std::array<uint8_t, 32>;

struct Recipient {
  Key32 public_key{};
  bool operator==(const Recipient&) const = default;
};

// An X25519 identity. Its secret is overwritten with zeros when the object goes.
class Identity {
 public:
  Identity() = default;
  explicit Identity(const Key32& secret) : secret_(secret) {}
  Identity(const Identity& other) : secret_(other.secret_) {}
  Identity& operator=(const Identity& other);
  ~Identity();

  const Key32& secret() const { return secret_; }
  Recipient recipient() const;

 private:
  Key32 secret_{};
};

// 32 bytes of the operating system's random source; fails only when that source does.
Result<Identity> generate_identity();

// "age1…" (lower or upper case, not mixed). The error names what is wrong.
Result<Recipient> parse_recipient(std::string_view text);
// "AGE-SECRET-KEY-1…".
Result<Identity> parse_identity(std::string_view text);
std::string format_recipient(const Recipient& r);
// The secret text form; wipe it with wipe() once written.
std::string format_identity(const Identity& id);

// Overwrites a string's bytes with zeros (not optimised away) and empties it.
void wipe(std::string& s);

// Standard base64 (RFC 4648 alphabet). Padded with "=" when pad is set; never line-wrapped.
std::string base64_encode(std::string_view bytes, bool pad);

// Where sealed bytes go when they are not kept in memory; false stops the writer.
using Sink = std::function<bool(std::string_view bytes)>;

// A writer that seals: write() any number of times, then finish() once, which seals the last
// chunk. In memory, finish() hands over the whole file; with a sink, the header and each chunk
// go to the sink as they are sealed, through one reused buffer, and finish() answers "".
class Encryptor {
 public:
  static Result<Encryptor> create(std::span<const Recipient> recipients);
  static Result<Encryptor> create(std::span<const Recipient> recipients, Sink sink);
  Encryptor(Encryptor&&) noexcept;
  Encryptor& operator=(Encryptor&&) noexcept;
  ~Encryptor();

  // Reserves room for a plaintext of this many bytes in all, so large inputs are not regrown.
  void reserve_plaintext(size_t total);
  Result<void> write(std::string_view bytes);
  Result<std::string> finish();

 private:
  struct State;
  explicit Encryptor(State* s) : s_(s) {}
  State* s_ = nullptr;
};

// Seals a whole plaintext to the recipients (at least one).
Result<std::string> encrypt(std::string_view plaintext, std::span<const Recipient> recipients);

// Where opening failed: the file could not be read, the header could not be read as age v1,
// no identity unwrapped the file key (or the header failed its MAC), or the payload failed to
// authenticate.
enum class OpenStage { source, header, unwrap, payload };
struct OpenError {
  OpenStage stage;
  std::string text;
};
template <class T>
using OpenResult = tl::expected<T, OpenError>;

// The text of an unwrap failure when no identity matches any stanza.
inline constexpr std::string_view k_no_matching_keys = "No matching keys found";

// Random access to a file of known size: fills out from offset; false (errno set) on failure.
using ReadAt = std::function<bool(uint64_t offset, std::span<char> out)>;

// An opened file: header read, file key unwrapped, MAC checked. run() decrypts the payload
// chunk by chunk into a sink and may be called again (a checking pass, then a writing pass),
// so a record of any size is opened with two 64 KiB buffers.
class Decryptor {
 public:
  static OpenResult<Decryptor> open(uint64_t size, ReadAt read, std::span<const Identity> identities);
  Decryptor(Decryptor&&) noexcept;
  Decryptor& operator=(Decryptor&&) noexcept;
  ~Decryptor();

  // Payload failures are OpenStage::payload; a sink that answers false stops the run early and
  // it answers success.
  OpenResult<void> run(const Sink& sink);

 private:
  struct State;
  explicit Decryptor(State* s) : s_(s) {}
  State* s_ = nullptr;
};

// Opens a whole file held in memory.
OpenResult<std::string> decrypt(std::string_view file, std::span<const Identity> identities);

}  // namespace tobrel::age
