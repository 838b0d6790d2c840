#pragma once
// SHA-256 over OpenSSL's EVP interface: one incremental digest for files and streams, and the
// digest of a byte string as 64 lowercase hexadecimal characters.
#include <memory>
#include <string>
#include <string_view>

namespace tobrel {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  void update(const void* data, size_t size);
  // The digest of everything given so far; the object starts afresh afterwards.
  std::string final_hex();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace tobrel
