#pragma once
// The OpenSSL calls the age format is made of. Internal to src/age.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "age/age.hpp"

namespace tobrel::age::detail {

using Nonce12 = std::array<uint8_t, 12>;

// Fills the span from getrandom(2); false when the source fails.
bool random_bytes(std::span<uint8_t> out);

// X25519 of a secret with the base point (the public key) or with a peer's public key.
std::optional<Key32> x25519_public(const Key32& secret);
std::optional<Key32> x25519_shared(const Key32& secret, const Key32& peer);

// HKDF-SHA-256; an empty salt is the RFC's string of zeros.
std::optional<Key32> hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                                 std::string_view info);
std::optional<Key32> hmac_sha256(std::span<const uint8_t> key, std::string_view data);

// One-shot ChaCha20-Poly1305 (no associated data); out holds in + 16 tag bytes.
bool aead_seal(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> in, uint8_t* out);
// in holds the ciphertext and its 16-byte tag; false when it does not authenticate.
bool aead_open(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> in, uint8_t* out);

// One cipher context reused for every chunk of a STREAM payload (only the nonce changes).
class ChunkCipher {
 public:
  ChunkCipher(const Key32& key, bool encrypt);
  ~ChunkCipher();
  ChunkCipher(const ChunkCipher&) = delete;
  ChunkCipher& operator=(const ChunkCipher&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  // Seals n bytes from in to out and appends the tag at out + n. in may equal out.
  bool seal(const Nonce12& nonce, const uint8_t* in, size_t n, uint8_t* out);
  // Opens n ciphertext bytes followed by their tag; writes n bytes. in may equal out.
  bool open(const Nonce12& nonce, const uint8_t* in, size_t n, uint8_t* out);

 private:
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX
};

void cleanse(void* p, size_t n);
bool equal_constant_time(const void* a, const void* b, size_t n);

}  // namespace tobrel::age::detail

namespace tobrel::age::detail {
// Unpadded standard base64 as the age header writes it; strict: canonical text only.
std::optional<std::string> base64_decode_raw(std::string_view text);
}  // namespace tobrel::age::detail
