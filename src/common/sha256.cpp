/*
 * Wraps an OpenSSL digest context so that bytes can be added in pieces and read out as hexadecimal
 * text. Construction starts a digest, updates feed it, and finishing starts the next one in the
 * same context.
 */
#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace tobrel {

// Owns the OpenSSL context. If starting the digest throws in the constructor, the already built
// member still frees it.
struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

void begin(EVP_MD_CTX* md) {
  // SHA-256 is in OpenSSL's default provider; without it nothing of the program's crypto works.
  if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 is not available");
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  ctx_->md = EVP_MD_CTX_new();
  begin(ctx_->md);
}

// Defaulted here because the unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) {
  if (size) EVP_DigestUpdate(ctx_->md, data, size);
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::final_hex() {
  static const char digits[] = "0123456789abcdef";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx_->md, md, &len);
  // Finalising ends the digest, so the context must be initialised again before another update.
  begin(ctx_->md);
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.final_hex();
}

}  // namespace tobrel
