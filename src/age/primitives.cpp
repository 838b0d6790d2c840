/*
 * Wraps OpenSSL's key agreement, key derivation, MAC and cipher calls, and the kernel's random
 * source, in small functions that report failure as false or an empty optional. Sealing and
 * opening go through chacha_seal and chacha_open, which work on a context that already holds its
 * key and takes a fresh nonce on each call. ChunkCipher keeps such a context for many chunks,
 * while aead_seal and aead_open build one for a single message. Its constructor cannot report
 * failure, so ok() has to be checked before seal or open. In sealed data the 16-byte tag directly
 * follows the ciphertext.
 */
#include "age/primitives.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tobrel::age::detail {
namespace {

// Lets unique_ptr release the OpenSSL object on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

constexpr int k_tag_len = 16;

// Sets cipher and key but no nonce; that comes with each chunk. The caller owns the context, and
// null means that allocation or setup failed.
EVP_CIPHER_CTX* new_chacha_ctx(const Key32& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// A nonce must not be used twice under one key, and nothing here checks that; the caller has to
// vary it. n has to fit in an int.
bool chacha_seal(EVP_CIPHER_CTX* ctx, const Nonce12& nonce, const uint8_t* in, size_t n, uint8_t* out) {
  int len = 0;
  // Null cipher and key keep those already set, so only the nonce changes and the message state
  // starts anew.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) != 1) return false;
  // An empty chunk skips the update but still gets a tag, so out receives 16 bytes.
  if (n > 0 && EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1) return false;
  // Finalising adds no bytes for this stream cipher, but the tag can be read only after it.
  if (EVP_EncryptFinal_ex(ctx, out + n, &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, k_tag_len, out + n) == 1;
}

bool chacha_open(EVP_CIPHER_CTX* ctx, const Nonce12& nonce, const uint8_t* in, size_t n, uint8_t* out) {
  int len = 0;
  uint8_t tag[k_tag_len];
  std::memcpy(tag, in + n, k_tag_len);  // in may equal out: keep the tag before it is overwritten
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) != 1) return false;
  // Plaintext reaches out before the tag has been checked, so the caller must discard it when this
  // function answers false.
  if (n > 0 && EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1) return false;
  // The expected tag must be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, k_tag_len, tag) != 1) return false;
  return EVP_DecryptFinal_ex(ctx, out + n, &len) == 1;
}

}  // namespace

bool random_bytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked, so the loop continues from where the last call
    // stopped.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too; otherwise a source that delivers nothing would keep the loop
    // running forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Key32> x25519_public(const Key32& secret) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  if (!key) return std::nullopt;
  Key32 pub{};
  size_t len = pub.size();
  // len goes in as the room available and comes back as the bytes written, hence the second check.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) return std::nullopt;
  return pub;
}

std::optional<Key32> x25519_shared(const Key32& secret, const Key32& peer) {
  Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!mine || !theirs) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return std::nullopt;
  // OpenSSL refuses an all-zero result itself; the caller checks again to be explicit.
  if (EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1) return std::nullopt;
  Key32 out{};
  size_t len = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) return std::nullopt;
  return out;
}

// Extract and expand in one derivation, OpenSSL's default HKDF mode. Different info texts give
// unrelated keys from the same input.
std::optional<Key32> hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                                 std::string_view info) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return std::nullopt;
  if (EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1) return std::nullopt;
  // An empty salt is simply not set.
  if (!salt.empty() && EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) != 1)
    return std::nullopt;
  if (EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) != 1) return std::nullopt;
  if (EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) != 1)
    return std::nullopt;
  Key32 out{};
  // The length asked for decides how much is expanded: 32 bytes, one SHA-256 output.
  size_t len = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) return std::nullopt;
  return out;
}

std::optional<Key32> hmac_sha256(std::span<const uint8_t> key, std::string_view data) {
  Key32 out{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len) ||
      len != out.size())
    return std::nullopt;
  return out;
}

bool aead_seal(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> in, uint8_t* out) {
  ChunkCipher c(key, true);
  // ok() is tested first so that a null context never reaches OpenSSL.
  return c.ok() && c.seal(nonce, in.data(), in.size(), out);
}

bool aead_open(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> in, uint8_t* out) {
  // Without this the subtraction below would wrap around for input shorter than a tag. Exactly 16
  // bytes is allowed and opens to an empty plaintext.
  if (in.size() < static_cast<size_t>(k_tag_len)) return false;
  ChunkCipher c(key, false);
  return c.ok() && c.open(nonce, in.data(), in.size() - k_tag_len, out);
}

// A failed setup leaves ctx_ null, which is what ok() reports.
ChunkCipher::ChunkCipher(const Key32& key, bool encrypt) : ctx_(new_chacha_ctx(key, encrypt)) {}
// The free call accepts null, so a cipher whose setup failed can be destroyed as usual.
ChunkCipher::~ChunkCipher() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

bool ChunkCipher::seal(const Nonce12& nonce, const uint8_t* in, size_t n, uint8_t* out) {
  return chacha_seal(static_cast<EVP_CIPHER_CTX*>(ctx_), nonce, in, n, out);
}

bool ChunkCipher::open(const Nonce12& nonce, const uint8_t* in, size_t n, uint8_t* out) {
  return chacha_open(static_cast<EVP_CIPHER_CTX*>(ctx_), nonce, in, n, out);
}

// Unlike a plain memset, this is not dropped by the optimiser when the memory is not read again.
void cleanse(void* p, size_t n) { OPENSSL_cleanse(p, n); }
// The time taken depends on n alone, not on where the first difference lies, as it may with
// memcmp.
bool equal_constant_time(const void* a, const void* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

}  // namespace tobrel::age::detail
